import { beforeEach, describe, expect, it } from "vitest";
import { desktopApi, SYNC_STATUS_EVENT } from "./desktopApi";
import { ContractError, type SyncStatus } from "./contracts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { allRegistrationRow, bootstrap, competitor, eventState, mutation, paymentGroup, queryResult, syncStatus, withMaps } from "../test/records";

let native: FakeBridge;
beforeEach(() => {
  native = installFakeBridge();
});

// Starts `run`, answers its one command with `answer`, and gives what the wrapper completed with.
async function roundTrip(run: () => Promise<unknown>, answer: unknown) {
  const outcome = run().then((value) => ({ value }), (error: unknown) => ({ error }));
  const [call] = native.pending();
  await call.resolve(answer);
  return { cmd: call.cmd, json: call.json, ...(await outcome) };
}

describe("desktopApi sends exactly the table's arguments and hands on the checked answer", () => {
  const groups = [paymentGroup("pg1"), paymentGroup("pg2", { competitorIds: [], competitors: [] })];
  const cases: [string, () => Promise<unknown>, string, string, unknown, unknown][] = [
    ["bootstrap", () => desktopApi.desktopBootstrap(), "desktop_bootstrap", "{}", { ...bootstrap(), later: 1 }, { ...bootstrap(), eventState: withMaps(bootstrap().eventState) }],
    ["query", () => desktopApi.desktopQueryCompetitors({ filterId: "all", query: "ta " }), "desktop_query_competitors",
      '{"request":{"filterId":"all","query":"ta "}}', queryResult([competitor("c1")]), queryResult([competitor("c1")])],
    ["select event", () => desktopApi.desktopSelectEvent("e1"), "desktop_select_event", '{"eventId":"e1"}',
      eventState("e1", { c1: "A" }), withMaps(eventState("e1", { c1: "A" }))],
    ["create registration", () => desktopApi.desktopCreateRegistration({
      eventId: "e1", competitorId: "c1", courseId: "?", competitionGroupName: "", paidPriceCents: 0, paymentMethod: "cash",
    }), "desktop_create_registration",
      '{"request":{"eventId":"e1","competitorId":"c1","courseId":"?","competitionGroupName":"","paidPriceCents":0,"paymentMethod":"cash"}}',
      mutation("e1", { c1: "?" }), withMaps(mutation("e1", { c1: "?" }))],
    ["create registration answered without pushResult", () => desktopApi.desktopCreateRegistration({
      eventId: "e1", competitorId: "c1", courseId: "A", competitionGroupName: "N21", paidPriceCents: 800, paymentMethod: "debt",
    }), "desktop_create_registration",
      '{"request":{"eventId":"e1","competitorId":"c1","courseId":"A","competitionGroupName":"N21","paidPriceCents":800,"paymentMethod":"debt"}}',
      eventState("e1", { c1: "A" }), withMaps(eventState("e1", { c1: "A" }))],
    ["clear registration", () => desktopApi.desktopClearRegistration({ eventId: "e1", competitorId: "c1" }), "desktop_clear_registration",
      '{"request":{"eventId":"e1","competitorId":"c1"}}', eventState("e1"), withMaps(eventState("e1"))],
    ["update payment", () => desktopApi.desktopUpdateRegistrationPayment({
      eventId: "e1", competitorId: "c1", paidPriceCents: 500, paymentMethod: "other(Klubi)",
    }), "desktop_update_registration_payment",
      '{"request":{"eventId":"e1","competitorId":"c1","paidPriceCents":500,"paymentMethod":"other(Klubi)"}}',
      mutation("e1", { c1: "A" }), withMaps(mutation("e1", { c1: "A" }))],
    ["competitor data with only a gender", () => desktopApi.desktopUpdateCompetitorData({ competitorId: "c1", gender: "male", dob: undefined }),
      "desktop_update_competitor_data", '{"request":{"competitorId":"c1","gender":"male"}}', null, undefined],
    ["competitor data with both", () => desktopApi.desktopUpdateCompetitorData({ competitorId: "c1", gender: "female", dob: "1990-04-01" }),
      "desktop_update_competitor_data", '{"request":{"competitorId":"c1","gender":"female","dob":"1990-04-01"}}', null, undefined],
    ["competition group", () => desktopApi.desktopSetCompetitionGroup({ eventId: "e1", competitorId: "c1", competitionGroupName: "M21" }),
      "desktop_set_competition_group", '{"request":{"eventId":"e1","competitorId":"c1","competitionGroupName":"M21"}}', null, undefined],
    ["claim without group, birth year or gender", () => desktopApi.desktopClaimReservedCode({ kavCode: "R0001", eventId: "e1", courseId: "A" }),
      "desktop_claim_reserved_code", '{"request":{"kavCode":"R0001","eventId":"e1","courseId":"A"}}',
      mutation("e1", { R0001: "A" }), withMaps(mutation("e1", { R0001: "A" }))],
    ["claim with everything", () => desktopApi.desktopClaimReservedCode({
      kavCode: "R0001", eventId: "e1", courseId: "A", competitionGroupName: "M21", birthYear: 1990, gender: "male",
    }), "desktop_claim_reserved_code",
      '{"request":{"kavCode":"R0001","eventId":"e1","courseId":"A","competitionGroupName":"M21","birthYear":1990,"gender":"male"}}',
      mutation("e1"), withMaps(mutation("e1"))],
    ["payment group member", () => desktopApi.desktopAddPaymentGroupMember({ paymentGroupId: "pg2", competitorId: "c1" }),
      "desktop_add_payment_group_member", '{"request":{"paymentGroupId":"pg2","competitorId":"c1"}}', groups, groups],
    ["all registrations", () => desktopApi.desktopGetAllRegistrations("e1"), "desktop_get_all_registrations", '{"eventId":"e1"}',
      [allRegistrationRow()], [allRegistrationRow()]],
    ["no registrations", () => desktopApi.desktopGetAllRegistrations(""), "desktop_get_all_registrations", '{"eventId":""}', [], []],
    ["force sync", () => desktopApi.desktopForceSync(), "desktop_force_sync", "{}", null, undefined],
    ["refresh competitors", () => desktopApi.desktopRefreshCompetitors(), "desktop_refresh_competitors", "{}", null, undefined],
    ["open a web address", () => desktopApi.openExternalUrl("https://example.org/a b"), "open_external_url",
      '{"url":"https://example.org/a b"}', null, undefined],
  ];

  it.each(cases)("%s", async (_name, run, cmd, json, answer, value) => {
    expect(await roundTrip(run, answer)).toEqual({ cmd, json, value });
  });
});

describe("failures", () => {
  it("hands on a native failure as the plain text it came as", async () => {
    const outcome = await roundTripFailure(() => desktopApi.desktopCreateRegistration({
      eventId: "e1", competitorId: "c1", courseId: "A", competitionGroupName: "X", paidPriceCents: 0, paymentMethod: "cash",
    }), "Competition group not found.");
    expect(outcome).toBe("Competition group not found.");
  });

  it("refuses a whole answer with one bad row as an Error naming the path", async () => {
    const answer = bootstrap({ queryResult: queryResult([competitor("c1"), competitor("c2", { gender: 1 as never })]) });
    const { error } = (await roundTrip(() => desktopApi.desktopBootstrap(), answer)) as { error: unknown };
    expect(error).toBeInstanceOf(ContractError);
    expect((error as Error).message).toContain("queryResult.rows[1].gender");
  });

  it("refuses a competition-group request with an empty field before sending anything", async () => {
    const error = await desktopApi
      .desktopSetCompetitionGroup({ eventId: "e1", competitorId: "c1", competitionGroupName: "" })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ContractError);
    expect((error as Error).message).toContain("competitionGroupName");
    expect(native.calls).toEqual([]);
  });

  it("ignores the answer of a command whose answer it does not use", async () => {
    expect(await roundTrip(() => desktopApi.desktopForceSync(), { anything: [1] })).toMatchObject({ value: undefined });
  });

  async function roundTripFailure(run: () => Promise<unknown>, text: string) {
    const outcome = run().catch((e: unknown) => e);
    await native.fail(native.pending()[0].cmd, text);
    return outcome;
  }
});

describe("listenSyncStatus", () => {
  it("delivers checked payloads, drops broken ones and stops when unsubscribed", async () => {
    const seen: SyncStatus[] = [];
    const stop = await desktopApi.listenSyncStatus((s) => seen.push(s));
    expect(native.sent("event.listen").map((c) => c.json)).toEqual(['{"event":"desktop://sync-status"}']);

    await native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "degraded" as never }));
    await native.emit(SYNC_STATUS_EVENT, { ...syncStatus({ status: "syncing", pendingRegistrations: 2 }), extra: true });
    expect(seen).toEqual([syncStatus({ status: "syncing", pendingRegistrations: 2 })]);

    const [subscription] = native.live(SYNC_STATUS_EVENT);
    stop();
    expect(native.sent("event.unlisten").map((c) => c.json)).toEqual([`{"event":"desktop://sync-status","eventId":${subscription.id}}`]);
    await native.emit(SYNC_STATUS_EVENT, syncStatus());
    expect(seen).toHaveLength(1);
  });

  it("fails with the plain text when the subscription is refused", async () => {
    native = installFakeBridge({ holdListen: true });
    const outcome = desktopApi.listenSyncStatus(() => {}).catch((e: unknown) => e);
    await native.fail("event.listen", "Command event.listen not allowed by ACL");
    expect(await outcome).toBe("Command event.listen not allowed by ACL");
  });
});
