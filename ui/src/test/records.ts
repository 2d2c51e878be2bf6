// Small valid records as the native side writes them, for tests to start from and change.
import type {
  AllRegistrationRow,
  CompetitionGroupPayload,
  CourseRow,
  DesktopBootstrapResponse,
  DesktopCompetitorRow,
  DesktopEventState,
  DesktopMutationResponse,
  DesktopQueryCompetitorsResponse,
  EventRow,
  PaymentGroupPayload,
  RecentRegistration,
  SyncStatus,
} from "../api/contracts";

// Answers as the native side writes them: a map keyed by competitor id is a JSON object, which the
// page's schema reads into a Map.
type Written<T> = { [K in keyof T]: T[K] extends ReadonlyMap<string, infer V> ? Record<string, V> : T[K] };
export type EventStateAnswer = Written<DesktopEventState>;
export type MutationAnswer = Written<DesktopMutationResponse>;
export type BootstrapAnswer = Omit<DesktopBootstrapResponse, "eventState"> & { eventState: EventStateAnswer };

// An event state answer as the page holds it once checked.
export const withMaps = <T extends EventStateAnswer>(answer: T) => ({
  ...answer,
  selectedCoursesByCompetitor: new Map(Object.entries(answer.selectedCoursesByCompetitor)),
  selectedRegistrationsByCompetitor: new Map(Object.entries(answer.selectedRegistrationsByCompetitor)),
});

export const syncStatus = (over: Partial<SyncStatus> = {}): SyncStatus => ({
  status: "online",
  lastSuccessfulSyncAt: "2025-05-10T08:00:00Z",
  lastError: null,
  lastErrorDetail: null,
  pendingRegistrations: 0,
  ...over,
});

export const event = (eventId: string, over: Partial<EventRow> = {}): EventRow => ({
  eventId,
  name: `Võistlus ${eventId}`,
  startDate: "2025-05-10",
  ...over,
});

export const course = (eventId: string, courseId: string, over: Partial<CourseRow> = {}): CourseRow => ({
  eventId,
  courseId,
  classId: `class-${courseId}`,
  name: `Rada ${courseId}`,
  priceCents: 800,
  ...over,
});

export const competitionGroup = (name: string, over: Partial<CompetitionGroupPayload> = {}): CompetitionGroupPayload => ({
  name,
  gender: null,
  minYear: null,
  maxYear: null,
  priceCents: 800,
  ...over,
});

export const competitor = (competitorId: string, over: Partial<DesktopCompetitorRow> = {}): DesktopCompetitorRow => ({
  competitorId,
  kavNumber: `K${competitorId}`,
  firstName: "Mari",
  lastName: `Tamm-${competitorId}`,
  gender: "female",
  dob: "1990-04-01",
  club: "OK Ilves",
  siCard: "2044001",
  availableCompetitionGroups: [competitionGroup("N21")],
  selectedCompetitionGroupName: null,
  priceCents: 800,
  ...over,
});

export const paymentGroup = (paymentGroupId: string, over: Partial<PaymentGroupPayload> = {}): PaymentGroupPayload => ({
  paymentGroupId,
  name: `Grupp ${paymentGroupId}`,
  colorHex: "#1e88e5",
  globalPriceOverride: null,
  sortOrder: 0,
  competitorIds: ["c1"],
  competitors: [{ competitorId: "c1", priceOverrideCents: null, compensatedEvents: null, eventsAttended: 0 }],
  ...over,
});

export const recentRegistration = (
  competitorId: string,
  courseId: string,
  over: Partial<RecentRegistration> = {},
): RecentRegistration => ({
  registrationId: "0b6f2c1e-5d7a-4c3b-9e21-7f8a6b5c4d3e",
  competitorId,
  competitorName: `Tamm-${competitorId} Mari`,
  courseId,
  courseName: `Rada ${courseId}`,
  competitionGroupName: "N21",
  priceCents: 800,
  paidPriceCents: 800,
  paymentMethod: "cash",
  createdAtDevice: "2025-05-10T08:15:30.123Z",
  ...over,
});

// An event state with the given competitors registered for courses of the event.
export const eventState = (selectedEventId: string, registered: Record<string, string> = {}): EventStateAnswer => ({
  selectedEventId,
  courses: selectedEventId ? [course(selectedEventId, "A"), course(selectedEventId, "B")] : [],
  selectedCoursesByCompetitor: { ...registered },
  selectedRegistrationsByCompetitor: Object.fromEntries(
    Object.entries(registered).map(([id, courseId]) => [id, { courseId, paidPriceCents: 800, paymentMethod: "cash" }]),
  ),
  recentRegistrations: Object.entries(registered).map(([id, courseId]) => recentRegistration(id, courseId)),
});

export const mutation = (selectedEventId: string, registered: Record<string, string> = {}): MutationAnswer => ({
  ...eventState(selectedEventId, registered),
  pushResult: null,
});

export const queryResult = (rows: DesktopCompetitorRow[]): DesktopQueryCompetitorsResponse => ({
  rows,
  groupedCount: 0,
  indexedCount: rows.length,
  visibleCount: rows.length,
});

export const bootstrap = (over: Partial<BootstrapAnswer> = {}): BootstrapAnswer => ({
  events: [event("e1"), event("e2")],
  paymentGroups: [paymentGroup("pg1")],
  mapPreferences: [{ competitorId: "c1", courseName: "Rada A", waterproofMap: true }],
  competitionGroups: [competitionGroup("M21", { gender: "male" }), competitionGroup("N21", { gender: "female" })],
  syncStatus: syncStatus(),
  eventState: eventState(""),
  queryResult: queryResult([competitor("c1")]),
  infoPages: [{ id: "p1", title: "Juhend", content: "<p>Tere</p>", updatedAt: "2025-05-01T12:00:00Z" }],
  ...over,
});

export const allRegistrationRow = (over: Partial<AllRegistrationRow> = {}): AllRegistrationRow => ({
  registrationId: "0b6f2c1e-5d7a-4c3b-9e21-7f8a6b5c4d3e",
  competitorId: "c1",
  kavNumber: "Kc1",
  firstName: "Mari",
  lastName: "Tamm",
  courseId: "A",
  courseName: "Rada A",
  paidPriceCents: 800,
  createdAtDevice: "2025-05-10T08:15:30Z",
  ...over,
});
