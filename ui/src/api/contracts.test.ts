import { describe, expect, it } from "vitest";
import type { z } from "zod";
import {
  allRegistrationListSchema,
  checked,
  ContractError,
  desktopBootstrapResponseSchema,
  desktopMutationResponseSchema,
  parseDateTime,
  paymentGroupListSchema,
  syncStatusSchema,
} from "./contracts";
import { allRegistrationRow, bootstrap, competitor, mutation, queryResult, recentRegistration, syncStatus } from "../test/records";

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

describe("bootstrap answer rules", () => {
  const cases: [string, "passes" | "fails", (string | number)[], unknown][] = [
    ["member without eventsAttended", "passes", [...member, "eventsAttended"], ABSENT],
    ["member with eventsAttended null", "fails", [...member, "eventsAttended"], null],
    ["member without compensatedEvents", "passes", [...member, "compensatedEvents"], ABSENT],
    ["member with compensatedEvents null", "passes", [...member, "compensatedEvents"], null],
    ["member with negative compensatedEvents", "fails", [...member, "compensatedEvents"], -1],
    ["group with sortOrder null", "fails", [...group, "sortOrder"], null],
    ["group with negative sortOrder", "passes", [...group, "sortOrder"], -3],
    ["group with fractional sortOrder", "fails", [...group, "sortOrder"], 1.5],
    ["fractional globalPriceOverride", "passes", [...group, "globalPriceOverride"], 12.5],
    ["negative globalPriceOverride", "fails", [...group, "globalPriceOverride"], -1],
    ["colour of three digits", "fails", [...group, "colorHex"], "#abc"],
    ["empty colour", "fails", [...group, "colorHex"], ""],
    ["colour without #", "fails", [...group, "colorHex"], "1e88e5"],
    ["colour with a trailing blank", "fails", [...group, "colorHex"], "#1e88e5 "],
    ["colour null", "passes", [...group, "colorHex"], null],
    ["colour of mixed-case digits", "passes", [...group, "colorHex"], "#AbCd09"],
    ["status without lastErrorDetail", "passes", ["syncStatus", "lastErrorDetail"], ABSENT],
    ["status without lastError", "fails", ["syncStatus", "lastError"], ABSENT],
    ["status degraded", "fails", ["syncStatus", "status"], "degraded"],
    ["fractional pendingRegistrations", "fails", ["syncStatus", "pendingRegistrations"], 1.5],
    ["negative pendingRegistrations", "fails", ["syncStatus", "pendingRegistrations"], -1],
    ["sync time null", "passes", syncAt, null],
    ["sync time without seconds", "passes", syncAt, "2025-05-10T08:00Z"],
    ["sync time with 7 fraction digits", "passes", syncAt, "2025-05-10T08:00:00.1234567Z"],
    ["sync time with 9 fraction digits", "passes", syncAt, "2025-05-10T08:00:00.123456789Z"],
    ["sync time with a dot and no digits", "fails", syncAt, "2025-05-10T08:00:00.Z"],
    ["sync time with a fraction but no seconds", "fails", syncAt, "2025-05-10T08:00.5Z"],
    ["sync time with an offset", "fails", syncAt, "2025-05-10T08:00:00+00:00"],
    ["sync time without a zone", "fails", syncAt, "2025-05-10T08:00:00"],
    ["sync time in lower case", "fails", syncAt, "2025-05-10t08:00:00z"],
    ["sync time with a blank for T", "fails", syncAt, "2025-05-10 08:00:00Z"],
    ["29 February 1900", "fails", syncAt, "1900-02-29T00:00:00Z"],
    ["29 February 2000", "passes", syncAt, "2000-02-29T00:00:00Z"],
    ["29 February 2023", "fails", syncAt, "2023-02-29T00:00:00Z"],
    ["29 February 2024", "passes", syncAt, "2024-02-29T00:00:00Z"],
    ["31 April", "fails", syncAt, "2025-04-31T00:00:00Z"],
    ["month 13", "fails", syncAt, "2025-13-01T00:00:00Z"],
    ["day 00", "fails", syncAt, "2025-05-00T00:00:00Z"],
    ["hour 24", "fails", syncAt, "2025-05-10T24:00:00Z"],
    ["minute 60", "fails", syncAt, "2025-05-10T08:60:00Z"],
    ["second 60", "fails", syncAt, "2025-05-10T08:00:60Z"],
    ["registration id in upper case", "passes", [...recent, "registrationId"], "0B6F2C1E-5D7A-4C3B-9E21-7F8A6B5C4D3E"],
    ["registration id with version digit 0", "passes", [...recent, "registrationId"], "0b6f2c1e-5d7a-0c3b-0e21-7f8a6b5c4d3e"],
    ["registration id with version digit f", "passes", [...recent, "registrationId"], "0b6f2c1e-5d7a-fc3b-ce21-7f8a6b5c4d3e"],
    ["registration id with misplaced hyphens", "fails", [...recent, "registrationId"], "0b6f2c1e5-d7a-4c3b-9e21-7f8a6b5c4d3e"],
    ["registration id without hyphens", "fails", [...recent, "registrationId"], "0b6f2c1e5d7a4c3b9e217f8a6b5c4d3e"],
    ["registration id with a non-hex digit", "fails", [...recent, "registrationId"], "0b6f2c1e-5d7a-4c3b-9e21-7f8a6b5c4d3g"],
    ["registration time with an offset", "fails", [...recent, "createdAtDevice"], "2025-05-10T08:15:30+03:00"],
    ["registration with an empty group name", "passes", [...recent, "competitionGroupName"], ""],
    ["registration without a group name", "fails", [...recent, "competitionGroupName"], ABSENT],
    ["registration with an empty competitor name", "fails", [...recent, "competitorName"], ""],
    ["no event selected", "passes", ["eventState", "selectedEventId"], ""],
    ["event with an empty start date", "passes", ["events", 0, "startDate"], ""],
    ["event without a start date", "fails", ["events", 0, "startDate"], ABSENT],
    ["empty event name", "fails", ["events", 0, "name"], ""],
    ["course map entry that is not text", "fails", ["eventState", "selectedCoursesByCompetitor", "c9"], 3],
    ["competitor row with empty names", "passes", [...row, "firstName"], ""],
    ["competitor row with an empty KAV number", "fails", [...row, "kavNumber"], ""],
    ["competitor row with gender other", "fails", [...row, "gender"], "other"],
    ["competitor row with gender null", "passes", [...row, "gender"], null],
    ["competitor row without siCard", "fails", [...row, "siCard"], ABSENT],
    ["competitor row with a free-form date of birth", "passes", [...row, "dob"], "1990"],
    ["info page with an offset time", "fails", ["infoPages", 0, "updatedAt"], "2025-05-01T12:00:00-01:00"],
    ["fractional visibleCount", "fails", ["queryResult", "visibleCount"], 2.5],
  ];

  it.each(cases)("%s %s", (_name, expected, path, to) => {
    const value = { ...bootstrap(), eventState: { ...bootstrap().eventState, recentRegistrations: [recentRegistration("c1", "A")] } };
    const result = outcome(desktopBootstrapResponseSchema, change(value, path, to));
    if (expected === "passes") expect(result).toBe("passes");
    else expect(result).toEqual([dotted(path)]);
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

  it("refuses the whole answer for one bad row and names every violation with its path", () => {
    const value = bootstrap({
      queryResult: queryResult([competitor("c1"), competitor("c2", { gender: "x" as never }), competitor("c3", { kavNumber: "" })]),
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
    ["all-registrations row with an empty course name", allRegistrationListSchema, [allRegistrationRow({ courseName: "" })], ["[0].courseName"]],
    ["sync status without lastErrorDetail", syncStatusSchema, change(syncStatus(), ["lastErrorDetail"], ABSENT), "passes"],
  ])("%s", (_name, schema, value, expected) => {
    expect(outcome(schema, value)).toEqual(expected);
  });
});

describe("parseDateTime", () => {
  it.each<[string, string | null]>([
    ["2025-05-10T08:00Z", "2025-05-10T08:00:00.000Z"],
    ["2025-05-10T08:00:07Z", "2025-05-10T08:00:07.000Z"],
    ["2025-05-10T08:00:07.5Z", "2025-05-10T08:00:07.500Z"],
    ["2025-05-10T08:00:07.123456789Z", "2025-05-10T08:00:07.123Z"],
    ["0099-12-31T23:59:59Z", "0099-12-31T23:59:59.000Z"],
    ["2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"],
    ["2023-02-29T00:00:00Z", null],
    ["2025-05-10T08:00:00+00:00", null],
  ])("reads %s as %s", (text, expected) => {
    expect(parseDateTime(text)?.toISOString() ?? null).toBe(expected);
  });
});
