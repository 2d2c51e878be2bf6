// What the page relies on in every answer of the native side. Each record is described once here:
// the schema checks the answer and its type is what the rest of the page works with. Keys a schema
// does not name are dropped; one broken value anywhere refuses the whole answer.
import { z } from "zod";

// The course value for "course not known"; sent as a course id like any other.
export const UNKNOWN_COURSE_ID = "?";

// The competitor filter with no payment group; every other filter value is a paymentGroupId.
export const ALL_FILTER = "all";

const text = z.string();
const nonEmptyText = z.string().min(1);
const count = z.number().int().nonnegative();
const gender = z.enum(["male", "female"]);
const colour = z.string().regex(/^#[0-9A-Fa-f]{6}$/, "Invalid colour: expected # and six hexadecimal digits");
// 8-4-4-4-12 hexadecimal digits in either case, with no version or variant test.
const registrationId = z.guid();

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):([0-5]\d)(?::([0-5]\d)(?:\.(\d+))?)?Z$/;

function isLeapYear(year: number): boolean {
  return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
}

// UTC in the desk's own form: seconds optional, any fraction after them, upper-case T and Z, and
// a day that exists in the Gregorian calendar. Read here rather than by Date so that every web
// view gives the same point in time.
export function parseDateTime(value: string): Date | null {
  const m = DATE_TIME.exec(value);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map((part) => Number(part ?? 0));
  if (month < 1 || month > 12 || day < 1) return null;
  const days = [31, isLeapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  if (day > days) return null;
  const millis = Number(((m[7] ?? "") + "000").slice(0, 3));
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  return date;
}

const isDateTime = (value: string): boolean => parseDateTime(value) !== null;

const dateTime = z.string().refine(isDateTime, "Invalid date-time: expected YYYY-MM-DDTHH:MM[:SS[.fraction]]Z");

export const eventRowSchema = z.object({
  eventId: nonEmptyText,
  name: nonEmptyText,
  startDate: text.nullable(),
});

export const paymentGroupMemberPayloadSchema = z.object({
  competitorId: nonEmptyText,
  priceOverrideCents: count.nullable(),
  compensatedEvents: count.nullable().optional(),
  eventsAttended: count.optional(),
});

export const paymentGroupPayloadSchema = z.object({
  paymentGroupId: nonEmptyText,
  name: nonEmptyText,
  colorHex: colour.nullable(),
  // Whole currency units; a fraction is allowed.
  globalPriceOverride: z.number().nonnegative().nullable(),
  sortOrder: z.number().int().default(0),
  competitorIds: z.array(nonEmptyText),
  competitors: z.array(paymentGroupMemberPayloadSchema),
});

export const competitionGroupPayloadSchema = z.object({
  name: nonEmptyText,
  gender: gender.nullable(),
  minYear: z.number().int().nullable(),
  maxYear: z.number().int().nullable(),
  priceCents: count,
});

export const mapPreferencePayloadSchema = z.object({
  competitorId: nonEmptyText,
  courseName: text,
  waterproofMap: z.boolean(),
});

export const syncStatusSchema = z.object({
  status: z.enum(["idle", "syncing", "online", "offline"]),
  lastSuccessfulSyncAt: dateTime.nullable(),
  lastError: text.nullable(),
  lastErrorDetail: text.nullable().optional(),
  pendingRegistrations: count,
});

export const courseRowSchema = z.object({
  courseId: nonEmptyText,
  eventId: nonEmptyText,
  classId: nonEmptyText,
  name: nonEmptyText,
  priceCents: count,
});

export const selectedRegistrationSchema = z.object({
  courseId: text,
  paidPriceCents: count,
  paymentMethod: text,
});

export const recentRegistrationSchema = z.object({
  registrationId,
  competitorId: nonEmptyText,
  competitorName: nonEmptyText,
  courseId: nonEmptyText,
  courseName: nonEmptyText,
  // Registrations pulled from the portal may carry no group name; they are real registrations all
  // the same.
  competitionGroupName: text,
  priceCents: count,
  paidPriceCents: count,
  paymentMethod: text,
  createdAtDevice: dateTime,
});

const eventStateShape = {
  selectedEventId: text,
  courses: z.array(courseRowSchema),
  selectedCoursesByCompetitor: z.record(z.string(), text),
  selectedRegistrationsByCompetitor: z.record(z.string(), selectedRegistrationSchema),
  recentRegistrations: z.array(recentRegistrationSchema),
};

export const desktopEventStateSchema = z.object(eventStateShape);

export const rejectedItemSchema = z.object({
  localSeq: count,
  code: nonEmptyText,
});

export const pushResultSchema = z.object({
  ackSeqInclusive: count,
  acceptedCount: count,
  rejected: z.array(rejectedItemSchema),
});

export const desktopMutationResponseSchema = z.object({
  ...eventStateShape,
  pushResult: pushResultSchema.nullable().optional(),
});

export const desktopCompetitorRowSchema = z.object({
  competitorId: nonEmptyText,
  kavNumber: nonEmptyText,
  firstName: text,
  lastName: text,
  gender: gender.nullable(),
  dob: text.nullable(),
  club: text.nullable(),
  siCard: text.nullable(),
  availableCompetitionGroups: z.array(competitionGroupPayloadSchema),
  selectedCompetitionGroupName: text.nullable(),
  priceCents: count.nullable(),
});

export const desktopQueryCompetitorsResponseSchema = z.object({
  rows: z.array(desktopCompetitorRowSchema),
  groupedCount: count,
  indexedCount: count,
  visibleCount: count,
});

export const infoPagePayloadSchema = z.object({
  id: nonEmptyText,
  title: nonEmptyText,
  content: text,
  updatedAt: dateTime,
});

export const desktopBootstrapResponseSchema = z.object({
  events: z.array(eventRowSchema),
  paymentGroups: z.array(paymentGroupPayloadSchema),
  mapPreferences: z.array(mapPreferencePayloadSchema),
  competitionGroups: z.array(competitionGroupPayloadSchema),
  syncStatus: syncStatusSchema,
  eventState: desktopEventStateSchema,
  queryResult: desktopQueryCompetitorsResponseSchema,
  infoPages: z.array(infoPagePayloadSchema),
});

export const allRegistrationRowSchema = z.object({
  registrationId,
  competitorId: nonEmptyText,
  kavNumber: text,
  firstName: text,
  lastName: text,
  courseId: nonEmptyText,
  courseName: nonEmptyText,
  paidPriceCents: count,
  createdAtDevice: dateTime,
});

export const paymentGroupListSchema = z.array(paymentGroupPayloadSchema);
export const allRegistrationListSchema = z.array(allRegistrationRowSchema);

// Checked before sending: the native side would store an empty group choice.
export const desktopSetCompetitionGroupRequestSchema = z.object({
  eventId: nonEmptyText,
  competitorId: nonEmptyText,
  competitionGroupName: nonEmptyText,
});

export type EventRow = z.infer<typeof eventRowSchema>;
export type PaymentGroupMemberPayload = z.infer<typeof paymentGroupMemberPayloadSchema>;
export type PaymentGroupPayload = z.infer<typeof paymentGroupPayloadSchema>;
export type CompetitionGroupPayload = z.infer<typeof competitionGroupPayloadSchema>;
export type MapPreferencePayload = z.infer<typeof mapPreferencePayloadSchema>;
export type SyncStatus = z.infer<typeof syncStatusSchema>;
export type CourseRow = z.infer<typeof courseRowSchema>;
export type SelectedRegistration = z.infer<typeof selectedRegistrationSchema>;
export type RecentRegistration = z.infer<typeof recentRegistrationSchema>;
export type DesktopEventState = z.infer<typeof desktopEventStateSchema>;
export type RejectedItem = z.infer<typeof rejectedItemSchema>;
export type PushResult = z.infer<typeof pushResultSchema>;
export type DesktopMutationResponse = z.infer<typeof desktopMutationResponseSchema>;
export type DesktopCompetitorRow = z.infer<typeof desktopCompetitorRowSchema>;
export type DesktopQueryCompetitorsResponse = z.infer<typeof desktopQueryCompetitorsResponseSchema>;
export type InfoPagePayload = z.infer<typeof infoPagePayloadSchema>;
export type DesktopBootstrapResponse = z.infer<typeof desktopBootstrapResponseSchema>;
export type AllRegistrationRow = z.infer<typeof allRegistrationRowSchema>;
export type Gender = z.infer<typeof gender>;
export type DesktopSetCompetitionGroupRequest = z.infer<typeof desktopSetCompetitionGroupRequestSchema>;

// Requests the page fills; the native side checks them. A key left out is not sent.
export interface DesktopQueryCompetitorsRequest {
  filterId: string;
  query: string;
}

export interface DesktopCreateRegistrationRequest {
  eventId: string;
  competitorId: string;
  courseId: string;
  competitionGroupName: string;
  paidPriceCents: number;
  paymentMethod: string;
}

export interface DesktopClearRegistrationRequest {
  eventId: string;
  competitorId: string;
}

export interface DesktopUpdateRegistrationPaymentRequest {
  eventId: string;
  competitorId: string;
  paidPriceCents: number;
  paymentMethod: string;
}

export interface DesktopUpdateCompetitorDataRequest {
  competitorId: string;
  gender?: string;
  dob?: string;
}

export interface DesktopClaimReservedCodeRequest {
  kavCode: string;
  eventId: string;
  courseId: string;
  competitionGroupName?: string;
  birthYear?: number;
  gender?: string;
}

export interface DesktopAddPaymentGroupMemberRequest {
  paymentGroupId: string;
  competitorId: string;
}

// The device-settings table as the native side reads it: setting key to text.
export type DeviceConfig = Record<string, string>;

// A value that broke its schema: every violation with the key path where it was found.
export class ContractError extends Error {
  readonly issues: readonly { path: string; message: string }[];

  constructor(what: string, error: z.ZodError) {
    const issues = error.issues.map((issue) => ({ path: formatPath(issue.path), message: issue.message }));
    super(`${what}: ${issues.map((i) => (i.path ? `${i.path}: ${i.message}` : i.message)).join("; ")}`);
    this.name = "ContractError";
    this.issues = issues;
  }
}

function formatPath(path: readonly PropertyKey[]): string {
  return path.map((key, i) => (typeof key === "number" ? `[${key}]` : `${i === 0 ? "" : "."}${String(key)}`)).join("");
}

// Gives the checked value, or throws a ContractError naming what was checked.
export function checked<S extends z.ZodType>(schema: S, value: unknown, what: string): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw new ContractError(what, result.error);
  return result.data;
}
