// Whatever the store keeps from the portal, the page takes: one sync cycle brings every portal
// field at the widest form the store accepts (empty texts, words for ids, 64-bit extremes, times
// with offsets or none the page can read, colours it cannot draw), and every answer the page
// reads afterwards passes the page's own schema.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { z } from "zod";
import {
  allRegistrationListSchema,
  checked,
  desktopBootstrapResponseSchema,
  desktopEventStateSchema,
  desktopMutationResponseSchema,
  desktopQueryCompetitorsResponseSchema,
  parseDateTime,
  paymentGroupListSchema,
  syncStatusSchema,
} from "../src/api/contracts";
import { startPortal } from "../e2e/support/portal.mjs";
import { startHarness, type Answer, type Harness } from "./harness";

const EVENT = "ev-laius";
// The 64-bit extremes go into the answer as JSON text: a JavaScript number cannot hold them.
const MAX = "@max@";
const MIN = "@min@";
const I32_MAX = 2147483647;
const I32_MIN = -2147483648;
const OFFSET_TIME = "2026-12-16t08:00:00.123456789012+02:00";

const registration = (registrationId: string, competitorId: string, courseId: string, createdAtDevice: string, localSeq: number | string) => ({
  registrationId, deviceId: "", eventId: EVENT, competitorId, courseId, competitionGroupName: "",
  priceCents: MIN, paidPriceCents: MAX, paymentMethod: "", createdAtDevice, localSeq,
});

const competitor = (competitorId: string, over: Record<string, unknown> = {}) => ({
  competitorId, kavNumber: "", firstName: "", lastName: "", gender: "M", dob: "kunagi", club: "", siCard: "", ...over,
});

const cycleAnswer = {
  ackSeqInclusive: 0,
  acceptedCount: 0,
  rejected: [],
  events: [
    { eventId: "", name: "", startDate: "kunagi" },
    { eventId: EVENT, name: "", startDate: null },
  ],
  paymentGroups: [
    {
      paymentGroupId: "", name: "", colorHex: "sinine", globalPriceOverride: MIN, sortOrder: I32_MIN, competitorIds: [""],
      competitors: [{ competitorId: "", priceOverrideCents: MAX, compensatedEvents: MIN, eventsAttended: MAX }],
    },
    {
      paymentGroupId: "__proto__", name: "Proto", colorHex: "", globalPriceOverride: MAX, sortOrder: I32_MAX,
      competitorIds: ["__proto__", "constructor"],
      competitors: [{ competitorId: "__proto__", priceOverrideCents: null }, { competitorId: "constructor", priceOverrideCents: MIN, compensatedEvents: null, eventsAttended: null }],
    },
  ],
  mapPreferences: [{ competitorId: "", courseName: "", waterproofMap: false }, { competitorId: "__proto__", courseName: "PIKK", waterproofMap: true }],
  competitionGroups: [
    { name: "", gender: "mixed", minYear: MIN, maxYear: MAX, priceCents: MIN },
    { name: "Kõik", priceCents: MAX },
  ],
  competitorDelta: {
    currentVersion: 3, latestRowVersion: 3, nextSinceRowVersion: 3, nextAfterCompetitorId: "", hasMore: false,
    changes: [
      { rowVersion: 1, competitorId: "", changeType: "upsert", competitor: competitor(""), changedAt: "" },
      { rowVersion: 2, competitorId: "__proto__", changeType: "upsert", competitor: competitor("__proto__"), changedAt: "" },
      { rowVersion: 3, competitorId: "constructor", changeType: "upsert", changedAt: "",
        competitor: competitor("constructor", { kavNumber: "40001", firstName: "Kuno", lastName: "Konstruktor", gender: null, dob: null, club: null, siCard: null }) },
    ],
  },
  eventSnapshots: [
    {
      version: MAX,
      mode: "",
      data: {
        event: { eventId: EVENT, name: "", startDate: null },
        competitors: [],
        classes: [{ classId: "", eventId: EVENT, name: "", shortName: "" }],
        courses: [
          { eventId: EVENT, courseId: "", classId: "", name: "", priceCents: MIN },
          { eventId: EVENT, courseId: "constructor", classId: "", name: "Pikk", priceCents: MAX },
        ],
        filters: [],
        pricing: [],
        registrations: [
          registration("", "", "", "eile", MIN),
          registration("0B6F2C1E-5D7A-4C3B-9E21-7F8A6B5C4D3E", "__proto__", "constructor", OFFSET_TIME, -1),
          registration("teine-laud-3", "toString", "puudub", "2026-12-16T06:00Z", 0),
        ],
      },
    },
  ],
  reservedCodes: [{ code: "", isReserved: true }],
  infoPages: [
    { id: "", title: "", content: "", updatedAt: "eile" },
    { id: "constructor", title: "Teade", content: "<p>x</p>", updatedAt: OFFSET_TIME },
  ],
};

const answerText = JSON.stringify(cycleAnswer).replaceAll(`"${MAX}"`, "9223372036854775807").replaceAll(`"${MIN}"`, "-9223372036854775808");

describe("the native side's answers after a cycle of the widest portal data", () => {
  let portal: Awaited<ReturnType<typeof startPortal>>;
  let desk: Harness;

  const ok = async (cmd: string, args?: Record<string, unknown>) => {
    const answer: Answer = await desk.call(cmd, args);
    if (!("ok" in answer)) throw new Error(`${cmd} failed: ${answer.error}`);
    return answer.ok;
  };
  const passes = async <S extends z.ZodType>(schema: S, cmd: string, args?: Record<string, unknown>): Promise<z.output<S>> =>
    checked(schema, await ok(cmd, args), `${cmd} answer`);

  beforeAll(async () => {
    portal = await startPortal();
    portal.answerWith(200, answerText);
    desk = startHarness();
    await ok("set_device_config", { key: "portalBaseUrl", value: portal.url });
    await ok("set_device_config", { key: "apiKey", value: portal.apiKey });
    await ok("desktop_force_sync");
  });

  afterAll(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("stored the whole cycle", async () => {
    const status = checked(syncStatusSchema, await ok("desktop_get_sync_status"), "status");
    expect(status).toMatchObject({ status: "online", lastError: null });
    for (const payload of desk.events()) checked(syncStatusSchema, payload, "status event");
  });

  it("gives a bootstrap the page takes whole, its times read and its colours drawn as far as they can be", async () => {
    const answer = await passes(desktopBootstrapResponseSchema, "desktop_bootstrap");
    expect(answer.events.map((e) => e.eventId)).toEqual([EVENT, ""]);
    expect(answer.paymentGroups.map((g) => [g.paymentGroupId, g.colorHex, g.sortOrder])).toEqual([
      ["__proto__", null, I32_MAX],
      ["", null, I32_MIN],
    ]);
    expect(answer.paymentGroups[1].globalPriceOverride).toBe(-9223372036854775808);
    expect(answer.competitionGroups.map((g) => [g.name, g.gender, g.maxYear])).toEqual([
      ["", "mixed", 9223372036854775807],
      ["Kõik", null, null],
    ]);
    expect(answer.infoPages.map((p) => [p.id, parseDateTime(p.updatedAt)?.toISOString() ?? null])).toEqual([
      ["", null],
      ["constructor", "2026-12-16T06:00:00.123Z"],
    ]);
  });

  it("gives the event's lists, keyed by every competitor id, in each answer that carries them", async () => {
    const state = await passes(desktopEventStateSchema, "desktop_select_event", { eventId: EVENT });
    expect([...state.selectedCoursesByCompetitor].sort()).toEqual([["", ""], ["__proto__", "constructor"], ["toString", "puudub"]]);
    expect(state.selectedRegistrationsByCompetitor.get("__proto__")).toEqual({ courseId: "constructor", paidPriceCents: 9223372036854775807, paymentMethod: "" });
    expect(state.recentRegistrations.map((r) => [r.registrationId, r.courseName, parseDateTime(r.createdAtDevice)?.toISOString() ?? null])).toEqual([
      ["teine-laud-3", "puudub", "2026-12-16T06:00:00.000Z"],
      ["0B6F2C1E-5D7A-4C3B-9E21-7F8A6B5C4D3E", "Pikk", "2026-12-16T06:00:00.123Z"],
      ["", "", null],
    ]);

    const rows = await passes(desktopQueryCompetitorsResponseSchema, "desktop_query_competitors", { request: { filterId: "all", query: "" } });
    // Without words the covered members: "M" is no gender the page knows.
    expect(rows.rows.map((r) => [r.competitorId, r.gender])).toEqual([["__proto__", null], ["constructor", null]]);
    await passes(desktopQueryCompetitorsResponseSchema, "desktop_query_competitors", { request: { filterId: "", query: "" } });
    await passes(desktopQueryCompetitorsResponseSchema, "desktop_query_competitors", { request: { filterId: "__proto__", query: "kuno" } });

    const all = await passes(allRegistrationListSchema, "desktop_get_all_registrations", { eventId: EVENT });
    expect(all).toHaveLength(3);

    const created = await passes(desktopMutationResponseSchema, "desktop_create_registration", {
      request: { eventId: EVENT, competitorId: "constructor", courseId: "constructor", competitionGroupName: "Kõik", paidPriceCents: 0, paymentMethod: "cash" },
    });
    expect(created.selectedCoursesByCompetitor.get("constructor")).toBe("constructor");
    await passes(desktopMutationResponseSchema, "desktop_update_registration_payment", {
      request: { eventId: EVENT, competitorId: "constructor", paidPriceCents: 500, paymentMethod: "other(Proto)" },
    });
    const claimed = await passes(desktopMutationResponseSchema, "desktop_claim_reserved_code", {
      request: { kavCode: "hasOwnProperty", eventId: EVENT, courseId: "" },
    });
    expect(claimed.selectedCoursesByCompetitor.get("hasOwnProperty")).toBe("");
    const cleared = await passes(desktopEventStateSchema, "desktop_clear_registration", { request: { eventId: EVENT, competitorId: "constructor" } });
    expect(cleared.selectedCoursesByCompetitor.has("constructor")).toBe(false);
    const groups = await passes(paymentGroupListSchema, "desktop_add_payment_group_member", { request: { paymentGroupId: "", competitorId: "toString" } });
    expect(groups.find((g) => g.paymentGroupId === "")?.competitors.map((m) => m.competitorId)).toEqual(["", "toString"]);
    await passes(desktopBootstrapResponseSchema, "desktop_bootstrap");
  });
});
