import { describe, expect, it } from "vitest";
import type { z } from "zod";
import {
  allRegistrationListSchema,
  checked,
  ContractError,
  desktopBootstrapResponseSchema,
  desktopMutationResponseSchema,
  desktopQueryCompetitorsResponseSchema,
  parseDateTime,
  paymentGroupListSchema,
  syncStatusSchema,
} from "./contracts";
import { allRegistrationRow, bootstrap, competitor, eventState, mutation, queryResult, recentRegistration, syncStatus } from "../test/records";

const ABSENT = Symbol("absent");

// A copy of `value` with the key at `path` set to `to`, or removed.
function change(value: unknown, path: (string | number)[], to: unknown): unknown {
  const copy = structuredClone(value) as Record<string | number, unknown>;
  let at = copy;
  for (const key of path.slice(0, -1)) at = at[key] as Record<string | number, unknown>;
  const last = path[path.length - 1];
  if (to === ABSENT) delete at[last];
  else at[last] = to;
  return copy;
}

// Failing paths of the check, or "passes".
function outcome(schema: z.ZodType, value: unknown): string[] | "passes" {
  try {
    checked(schema, value, "answer");
    return "passes";
  } catch (e) {
    expect(e).toBeInstanceOf(ContractError);
    return (e as ContractError).issues.map((i) => i.path);
  }
}

const member = ["paymentGroups", 0, "competitors", 0];
const group = ["paymentGroups", 0];
const syncAt = ["syncStatus", "lastSuccessfulSyncAt"];
const recent = ["eventState", "recentRegistrations", 0];
const row = ["queryResult", "rows", 0];
const dotted = (path: (string | number)[]) => path.map((k, i) => (typeof k === "number" ? `[${k}]` : i ? `.${k}` : k)).join("");

// The store keeps what the portal sends without checking its form (any text, any 64-bit whole
// number), so wherever portal data reaches the page only the kind of value is checked; the desk's
// own values keep their rules.
const BIGGEST = 9223372036854775807;
const SMALLEST = -9223372036854775808;

describe("bootstrap answer rules", () => {
  const cases: [string, "passes" | "fails", (string | number)[], unknown][] = [
    ["member without eventsAttended", "passes", [...member, "eventsAttended"], ABSENT],
    ["member with eventsAttended null", "fails", [...member, "eventsAttended"], null],
    ["member without compensatedEvents", "passes", [...member, "compensatedEvents"], ABSENT],
    ["member with compensatedEvents null", "passes", [...member, "compensatedEvents"], null],
    ["member with negative compensatedEvents", "passes", [...member, "compensatedEvents"], -1],
    ["member with fractional eventsAttended", "fails", [...member, "eventsAttended"], 1.5],
    ["member with the largest priceOverrideCents", "passes", [...member, "priceOverrideCents"], BIGGEST],
    ["member with an empty competitor id", "passes", [...member, "competitorId"], ""],
    ["group with sortOrder null", "fails", [...group, "sortOrder"], null],
    ["group with negative sortOrder", "passes", [...group, "sortOrder"], -3],
    ["group with fractional sortOrder", "fails", [...group, "sortOrder"], 1.5],
    ["fractional globalPriceOverride", "passes", [...group, "globalPriceOverride"], 12.5],
    ["negative globalPriceOverride", "passes", [...group, "globalPriceOverride"], SMALLEST],
    ["globalPriceOverride as text", "fails", [...group, "globalPriceOverride"], "12"],
    ["colour null", "passes", [...group, "colorHex"], null],
    ["colour that no row can be drawn in", "passes", [...group, "colorHex"], "sinine"],
    ["colour that is no text", "fails", [...group, "colorHex"], 0x1e88e5],
    ["group with an empty id", "passes", [...group, "paymentGroupId"], ""],
    ["status without lastErrorDetail", "passes", ["syncStatus", "lastErrorDetail"], ABSENT],
    ["status without lastError", "fails", ["syncStatus", "lastError"], ABSENT],
    ["status degraded", "fails", ["syncStatus", "status"], "degraded"],
    ["fractional pendingRegistrations", "fails", ["syncStatus", "pendingRegistrations"], 1.5],
    ["negative pendingRegistrations", "fails", ["syncStatus", "pendingRegistrations"], -1],
    ["sync time null", "passes", syncAt, null],
    ["sync time with an offset", "passes", syncAt, "2025-05-10T10:00:00+02:00"],
    ["sync time in lower case", "passes", syncAt, "2025-05-10t08:00:00z"],
    ["sync time the page cannot read", "fails", syncAt, "2025-05-10T08:00:00"],
    ["registration id that is no UUID", "passes", [...recent, "registrationId"], "teine-laud-17"],
    ["registration time with an offset", "passes", [...recent, "createdAtDevice"], "2025-05-10T08:15:30+03:00"],
    ["registration time the page cannot read", "passes", [...recent, "createdAtDevice"], "kell kümme"],
    ["registration time that is no text", "fails", [...recent, "createdAtDevice"], null],
    ["registration with an empty group name", "passes", [...recent, "competitionGroupName"], ""],
    ["registration without a group name", "fails", [...recent, "competitionGroupName"], ABSENT],
    ["registration with an empty competitor name", "passes", [...recent, "competitorName"], ""],
    ["registration with the smallest price", "passes", [...recent, "priceCents"], SMALLEST],
    ["registration with a fractional paid price", "fails", [...recent, "paidPriceCents"], 2.5],
    ["no event selected", "passes", ["eventState", "selectedEventId"], ""],
    ["course with an empty id", "passes", ["eventState", "courses", 0, "courseId"], ""],
    ["course with a negative price", "passes", ["eventState", "courses", 0, "priceCents"], -800],
    ["event with an empty start date", "passes", ["events", 0, "startDate"], ""],
    ["event without a start date", "fails", ["events", 0, "startDate"], ABSENT],
    ["empty event id", "passes", ["events", 0, "eventId"], ""],
    ["empty event name", "passes", ["events", 0, "name"], ""],
    ["course map entry that is not text", "fails", ["eventState", "selectedCoursesByCompetitor", "c9"], 3],
    ["course map that is a list", "fails", ["eventState", "selectedCoursesByCompetitor"], ["A"]],
    ["registration map entry of a negative payment", "passes", ["eventState", "selectedRegistrationsByCompetitor", "c9"], { courseId: "A", paidPriceCents: -5, paymentMethod: "" }],
    ["competitor row with empty names", "passes", [...row, "firstName"], ""],
    ["competitor row with an empty KAV number", "passes", [...row, "kavNumber"], ""],
    ["competitor row with gender other", "passes", [...row, "gender"], "other"],
    ["competitor row with gender null", "passes", [...row, "gender"], null],
    ["competitor row with gender that is no text", "fails", [...row, "gender"], 1],
    ["competitor row without siCard", "fails", [...row, "siCard"], ABSENT],
    ["competitor row with a free-form date of birth", "passes", [...row, "dob"], "1990"],
    ["competitor row with the largest price", "passes", [...row, "priceCents"], BIGGEST],
    ["competition group with gender other", "passes", ["competitionGroups", 0, "gender"], "mixed"],
    ["competition group with the smallest birth year", "passes", ["competitionGroups", 0, "minYear"], SMALLEST],
    ["competition group with a negative price", "passes", ["competitionGroups", 0, "priceCents"], -1],
    ["map preference of an empty competitor id", "passes", ["mapPreferences", 0, "competitorId"], ""],
    ["info page with an offset time", "passes", ["infoPages", 0, "updatedAt"], "2026-12-16T08:00:00+02:00"],
    ["info page with a time the page cannot read", "passes", ["infoPages", 0, "updatedAt"], "eile"],
    ["info page with an empty title", "passes", ["infoPages", 0, "title"], ""],
    ["fractional visibleCount", "fails", ["queryResult", "visibleCount"], 2.5],
  ];

  it.each(cases)("%s %s", (_name, expected, path, to) => {
    const value = bootstrap({ eventState: { ...eventState("e1"), recentRegistrations: [recentRegistration("c1", "A")] } });
    const result = outcome(desktopBootstrapResponseSchema, change(value, path, to));
    if (expected === "passes") expect(result).toBe("passes");
    else expect(result).toEqual([dotted(path)]);
  });
});

describe("portal values the page cannot use", () => {
  const read = (path: (string | number)[], to: unknown) => {
    const result = checked(desktopBootstrapResponseSchema, change(bootstrap(), path, to), "answer") as unknown as Record<string, unknown>;
    return path.reduce<unknown>((at, key) => (at as Record<string | number, unknown>)[key], result);
  };

  it.each<[unknown, string | null]>([
    ["#AbCd09", "#AbCd09"],
    [null, null],
    ["#abc", null],
    ["", null],
    ["1e88e5", null],
    ["#1e88e5 ", null],
    ["sinine", null],
  ])("a payment group's colour %j is drawn as %j", (colour, drawn) => {
    expect(read([...group, "colorHex"], colour)).toBe(drawn);
  });

  it.each<[unknown, string | null]>([
    ["male", "male"],
    ["female", "female"],
    ["M", null],
    ["", null],
  ])("a competitor's gender %j counts as %j", (gender, counted) => {
    expect(read([...row, "gender"], gender)).toBe(counted);
  });

  it("keeps a competition group's gender as sent, which only a competitor of that gender matches", () => {
    expect(read(["competitionGroups", 0, "gender"], "mixed")).toBe("mixed");
  });
});

describe("maps keyed by competitor id", () => {
  const IDS = ["constructor", "__proto__", "toString", "hasOwnProperty"];

  it("are read into Maps with every id, also those that name an object's members", () => {
    const answer = JSON.parse(JSON.stringify(mutation("e1", Object.fromEntries(IDS.map((id, i) => [id, `course-${i}`])))));
    const result = checked(desktopMutationResponseSchema, answer, "answer");
    expect([...result.selectedCoursesByCompetitor]).toEqual(IDS.map((id, i) => [id, `course-${i}`]));
    expect([...result.selectedRegistrationsByCompetitor.keys()]).toEqual(IDS);
    expect(result.selectedCoursesByCompetitor.get("valueOf")).toBeUndefined();
  });
});

describe("checking a whole answer", () => {
  it("fills sortOrder with 0 and drops keys it does not name, at any depth", () => {
    const value = change(change(bootstrap({ surprise: 1 } as never), ["paymentGroups", 0, "sortOrder"], ABSENT), [...row, "extra"], "x");
    const result = checked(desktopBootstrapResponseSchema, value, "answer");
    expect(result.paymentGroups[0].sortOrder).toBe(0);
    expect(result).not.toHaveProperty("surprise");
    expect(result.queryResult.rows[0]).not.toHaveProperty("extra");
    expect(result.queryResult.rows[0]).toEqual(competitor("c1"));
  });

  it("gives rows that name a group alike one checked copy, and still refuses a group that breaks its schema", () => {
    const m21 = { name: "M21", gender: "male", minYear: null, maxYear: 1990, priceCents: 1500 };
    const rows = [
      competitor("c1", { availableCompetitionGroups: [m21, { ...m21, extra: 1 } as never] }),
      competitor("c2", { availableCompetitionGroups: [{ ...m21 }, { ...m21, priceCents: 1600 }] }),
    ];
    const result = checked(desktopQueryCompetitorsResponseSchema, structuredClone(queryResult(rows)), "answer");
    const [first, second] = result.rows.map((r) => r.availableCompetitionGroups);
    expect(first[0]).toBe(first[1]);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toEqual({ ...m21, priceCents: 1600 });
    expect(first[1]).not.toHaveProperty("extra");

    const broken = change(queryResult(rows), ["rows", 1, "availableCompetitionGroups", 1, "priceCents"], "1600");
    expect(outcome(desktopQueryCompetitorsResponseSchema, broken)).toEqual(["rows[1].availableCompetitionGroups[1].priceCents"]);
    expect(outcome(desktopQueryCompetitorsResponseSchema, change(queryResult(rows), ["rows", 0, "availableCompetitionGroups"], {}))).toEqual([
      "rows[0].availableCompetitionGroups",
    ]);
  });

  it("refuses the whole answer for one bad row and names every violation with its path", () => {
    const value = bootstrap({
      queryResult: queryResult([competitor("c1"), competitor("c2", { gender: 1 as never }), competitor("c3", { kavNumber: null as never })]),
      syncStatus: syncStatus({ status: "degraded" as never }),
    });
    const failure = (() => {
      try {
        checked(desktopBootstrapResponseSchema, value, "desktop_bootstrap answer");
      } catch (e) {
        return e as ContractError;
      }
    })();
    expect(failure).toBeInstanceOf(Error);
    expect(failure!.issues.map((i) => i.path)).toEqual(["syncStatus.status", "queryResult.rows[1].gender", "queryResult.rows[2].kavNumber"]);
    expect(failure!.message).toMatch(/^desktop_bootstrap answer: syncStatus\.status: .+; queryResult\.rows\[1\]\.gender: .+; queryResult\.rows\[2\]\.kavNumber: .+$/);
  });

  it.each<[string, z.ZodType, unknown, "passes" | string[]]>([
    ["mutation with pushResult null", desktopMutationResponseSchema, mutation("e1"), "passes"],
    ["mutation without pushResult", desktopMutationResponseSchema, change(mutation("e1"), ["pushResult"], ABSENT), "passes"],
    ["mutation with a rejected item without code", desktopMutationResponseSchema,
      { ...mutation("e1"), pushResult: { ackSeqInclusive: 3, acceptedCount: 2, rejected: [{ localSeq: 3, code: "" }] } }, ["pushResult.rejected[0].code"]],
    ["empty list of payment groups", paymentGroupListSchema, [], "passes"],
    ["list answer that is not a list", paymentGroupListSchema, null, [""]],
    ["all-registrations row with an empty KAV number", allRegistrationListSchema, [allRegistrationRow({ kavNumber: "", firstName: "", lastName: "" })], "passes"],
    ["all-registrations row with an empty course name and a time the page cannot read", allRegistrationListSchema,
      [allRegistrationRow({ courseName: "", createdAtDevice: "" })], "passes"],
    ["all-registrations row with a fractional paid price", allRegistrationListSchema, [allRegistrationRow({ paidPriceCents: 0.5 })], ["[0].paidPriceCents"]],
    ["sync status without lastErrorDetail", syncStatusSchema, change(syncStatus(), ["lastErrorDetail"], ABSENT), "passes"],
  ])("%s", (_name, schema, value, expected) => {
    expect(outcome(schema, value)).toEqual(expected);
  });
});

// Every form the store's own reader takes (a fraction of any length, "Z" or an offset, either
// letter case), and the minutes-only form the desk has always read.
describe("parseDateTime", () => {
  it.each<[string, string | null]>([
    ["2025-05-10T08:00Z", "2025-05-10T08:00:00.000Z"],
    ["2025-05-10T08:00:07Z", "2025-05-10T08:00:07.000Z"],
    ["2025-05-10T08:00:07.5Z", "2025-05-10T08:00:07.500Z"],
    ["2025-05-10T08:00:07.123456789012Z", "2025-05-10T08:00:07.123Z"],
    ["2025-05-10t08:00:07z", "2025-05-10T08:00:07.000Z"],
    ["2026-12-16T08:00:00+02:00", "2026-12-16T06:00:00.000Z"],
    ["2025-05-10T05:30:07.25-02:30", "2025-05-10T08:00:07.250Z"],
    ["2025-05-10T08:00:07+00:00", "2025-05-10T08:00:07.000Z"],
    ["2025-05-10T08:00:07-00:00", "2025-05-10T08:00:07.000Z"],
    ["2025-05-10T23:30:00-01:00", "2025-05-11T00:30:00.000Z"],
    ["2025-01-01T00:30:00+23:59", "2024-12-31T00:31:00.000Z"],
    ["2025-05-10T10:00+02:00", "2025-05-10T08:00:00.000Z"],
    // A leap second is the first second of the next minute, as the store counts it.
    ["2016-12-31T23:59:60Z", "2017-01-01T00:00:00.000Z"],
    ["0099-12-31T23:59:59Z", "0099-12-31T23:59:59.000Z"],
    ["2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"],
    ["2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"],
    ["1900-02-29T00:00:00Z", null],
    ["2023-02-29T00:00:00Z", null],
    ["2025-04-31T00:00:00Z", null],
    ["2025-13-01T00:00:00Z", null],
    ["2025-05-00T00:00:00Z", null],
    ["2025-05-10T24:00:00Z", null],
    ["2025-05-10T08:60:00Z", null],
    ["2025-05-10T08:00:61Z", null],
    ["2025-05-10T08:00:00.Z", null],
    ["2025-05-10T08:00.5Z", null],
    ["2025-05-10T08:00:00", null],
    ["2025-05-10 08:00:00Z", null],
    ["2025-05-10T08:00:00+0200", null],
    ["2025-05-10T08:00:00+24:00", null],
    ["2025-05-10T08:00:00+02:60", null],
    ["2025-05-10T08:00:00Z+02:00", null],
    ["2025-05-10T08:00:00 Z", null],
    ["25-05-10T08:00:00Z", null],
    ["kell kümme", null],
    ["", null],
  ])("reads %j as %s", (text, expected) => {
    expect(parseDateTime(text)?.toISOString() ?? null).toBe(expected);
  });
});
