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
// Whole numbers as the store keeps them from the portal: any 64-bit value, so also beyond what a
// double holds exactly (those arrive rounded, and whole).
const integer = z.number().refine(Number.isInteger, "Invalid input: expected an integer");
const gender = z.enum(["male", "female"]);

const COLOUR = /^#[0-9A-Fa-f]{6}$/;
// The store keeps any text the portal sends as a colour; one that rows and buttons cannot be
// drawn in counts as none.
const colour = text.nullable().transform((value) => (value !== null && COLOUR.test(value) ? value : null));

// A competitor's gender the page does not know counts as none, so the registration dialog asks for it.
const competitorGender = text.nullable().transform((value) => (value === "male" || value === "female" ? value : null));

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;

function isLeapYear(year: number): boolean {
  return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
}

// The moment a date-time names, in every form the store's own reader takes (any fraction, "Z" or
// an offset, either letter case) and without seconds, as the desk always read it; a day that does
// not exist names none. Read here rather than by Date so that every web view gives the same moment.
export function parseDateTime(value: string): Date | null {
  const m = DATE_TIME.exec(value);
  if (!m) return null;
  const [year, month, day, hour, minute, second, , , offsetHours, offsetMinutes] = m
    .slice(1)
    .map((part) => Number(part ?? 0));
  if (month < 1 || month > 12 || day < 1) return null;
  const days = [31, isLeapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
  // A leap second (60) is the first second of the next minute, as the store counts it.
  if (day > days || hour > 23 || minute > 59 || second > 60 || offsetHours > 23 || offsetMinutes > 59) return null;
  const millis = Number(((m[7] ?? "") + "000").slice(0, 3));
  const offset = (m[8] === "-" ? -1 : 1) * (offsetHours * 60 + offsetMinutes);
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute - offset, second, millis);
  return date;
}

// The desk's own times (the sync status) are always readable.
const dateTime = text.refine(
  (value) => parseDateTime(value) !== null,
  "Invalid date-time: expected YYYY-MM-DDTHH:MM[:SS[.fraction]] and Z or an offset",
);
// A time from the portal is taken as the text it is; where it is shown, one that names no moment
// shows as a dash.
const portalTime = text;

// A JSON object keyed by competitor ids, read into a Map: an id is data, and a plain object would
// give an id such as "constructor" an inherited value or drop "__proto__".
function byCompetitor<V extends z.ZodType>(value: V) {
  return z.preprocess(
    (input) => (Object.prototype.toString.call(input) === "[object Object]" ? new Map(Object.entries(input as object)) : input),
    z.map(text, value, { error: "Invalid input: expected an object" }),
  );
}

// What the portal sends the store keeps without checking its form: its texts may be empty, its
// numbers any whole number.
export const eventRowSchema = z.object({
  eventId: text,
  name: text,
  startDate: text.nullable(),
});

export const paymentGroupMemberPayloadSchema = z.object({
  competitorId: text,
  priceOverrideCents: integer.nullable(),
  compensatedEvents: integer.nullable().optional(),
  eventsAttended: integer.optional(),
});

export const paymentGroupPayloadSchema = z.object({
  paymentGroupId: text,
  name: text,
  colorHex: colour,
  // Whole currency units; a fraction is allowed.
  globalPriceOverride: z.number().nullable(),
  sortOrder: z.number().int().default(0),
  competitorIds: z.array(text),
  competitors: z.array(paymentGroupMemberPayloadSchema),
});

export const competitionGroupPayloadSchema = z.object({
  name: text,
  // Kept as sent: only a competitor of exactly that gender matches one the page does not know.
  gender: text.nullable(),
  minYear: integer.nullable(),
  maxYear: integer.nullable(),
  priceCents: integer,
});

// Every competitor row carries the groups it may start in, and a long answer names the same few
// groups in row after row: a group is checked once, and one copy serves every row that names it
// with the same values (the schema reads nothing else of it).
const GROUP_FIELDS = ["name", "gender", "minYear", "maxYear", "priceCents"] as const;
type GroupSource = Record<(typeof GROUP_FIELDS)[number], unknown>;
const checkedGroups = new Map<unknown, { source: GroupSource; group: CompetitionGroupPayload }[]>();
const MAX_CHECKED_NAMES = 1000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function knownGroup(raw: Record<string, unknown>): CompetitionGroupPayload | undefined {
  return checkedGroups.get(raw.name)?.find(({ source }) => GROUP_FIELDS.every((field) => source[field] === raw[field]))?.group;
}

function rememberGroup(raw: Record<string, unknown>, group: CompetitionGroupPayload) {
  if (checkedGroups.size >= MAX_CHECKED_NAMES) checkedGroups.clear();
  const source = Object.fromEntries(GROUP_FIELDS.map((field) => [field, raw[field]])) as GroupSource;
  checkedGroups.set(raw.name, [...(checkedGroups.get(raw.name) ?? []), { source, group }]);
}

const rowGroupsSchema = z.array(z.unknown()).transform((list, ctx) =>
  list.map((raw, index): CompetitionGroupPayload => {
    const known = isRecord(raw) ? knownGroup(raw) : undefined;
    if (known) return known;
    const result = competitionGroupPayloadSchema.safeParse(raw);
    if (!result.success) {
      for (const issue of result.error.issues) {
        ctx.addIssue({ code: "custom", message: issue.message, path: [index, ...issue.path], input: raw });
      }
      return z.NEVER;
    }
    if (isRecord(raw)) rememberGroup(raw, result.data);
    return result.data;
  }),
);

export const mapPreferencePayloadSchema = z.object({
  competitorId: text,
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
  courseId: text,
  eventId: text,
  classId: text,
  name: text,
  priceCents: integer,
});

export const selectedRegistrationSchema = z.object({
  courseId: text,
  paidPriceCents: integer,
  paymentMethod: text,
});

// Registrations of other desks come from the portal as it holds them: any id, no group name,
// any amount, any time.
export const recentRegistrationSchema = z.object({
  registrationId: text,
  competitorId: text,
  competitorName: text,
  courseId: text,
  courseName: text,
  competitionGroupName: text,
  priceCents: integer,
  paidPriceCents: integer,
  paymentMethod: text,
  createdAtDevice: portalTime,
});

const eventStateShape = {
  selectedEventId: text,
  courses: z.array(courseRowSchema),
  selectedCoursesByCompetitor: byCompetitor(text),
  selectedRegistrationsByCompetitor: byCompetitor(selectedRegistrationSchema),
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
  competitorId: text,
  kavNumber: text,
  firstName: text,
  lastName: text,
  gender: competitorGender,
  dob: text.nullable(),
  club: text.nullable(),
  siCard: text.nullable(),
  availableCompetitionGroups: rowGroupsSchema,
  selectedCompetitionGroupName: text.nullable(),
  priceCents: integer.nullable(),
});

export const desktopQueryCompetitorsResponseSchema = z.object({
  rows: z.array(desktopCompetitorRowSchema),
  groupedCount: count,
  indexedCount: count,
  visibleCount: count,
});

export const infoPagePayloadSchema = z.object({
  id: text,
  title: text,
  content: text,
  updatedAt: portalTime,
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
  registrationId: text,
  competitorId: text,
  kavNumber: text,
  firstName: text,
  lastName: text,
  courseId: text,
  courseName: text,
  paidPriceCents: integer,
  createdAtDevice: portalTime,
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
