// A desk with its portal settings stored before start, against the loopback portal: the pull of
// the fixture, the push of a registration, a held answer with a fixture change, and a failing portal.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, waitUntil } from "./support/index.mjs";

describe("desk and portal", () => {
  const fixture = defaultFixture();
  let portal;
  let desk;

  before(async () => {
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: portal.settings });
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("pulls the portal's events, groups and register with the device key", async () => {
    assert.deepEqual(await desk.invoke("desktop_force_sync"), { ok: null });

    const first = portal.cycles()[0];
    assert.equal(first.headers["x-device-key"], portal.apiKey);
    assert.equal(first.headers["content-type"], "application/json");
    assert.equal(first.body.sinceCompetitorVersion, 0);
    const beat = await portal.waitForHeartbeat();
    assert.equal(beat.body.status, "online");

    const { ok: boot } = await desk.invoke("desktop_bootstrap");
    const byId = (a, b) => a.eventId.localeCompare(b.eventId);
    assert.deepEqual(boot.events.sort(byId), fixture.events.sort(byId));
    assert.deepEqual(boot.competitionGroups.map((g) => g.name).sort(), fixture.competitionGroups.map((g) => g.name).sort());
    assert.deepEqual(boot.paymentGroups.map((g) => g.paymentGroupId), ["pg-ilves", "pg-vaba", "pg-noored"]);
    assert.deepEqual(boot.infoPages.map((p) => p.title), ["Juhend", "Ohutus"]);
    assert.equal(boot.syncStatus.status, "online");
    assert.equal(boot.queryResult.indexedCount, fixture.competitors.length);

    const { ok: found } = await desk.invoke("desktop_query_competitors", { request: { filterId: "all", query: "Tamm" } });
    assert.deepEqual(found.rows.map((r) => `${r.firstName} ${r.lastName}`), ["Mari Tamm", "Toomas Tamm"]);
    const { ok: courses } = await desk.invoke("desktop_select_event", { eventId: TODAY_EVENT_ID });
    assert.deepEqual(courses.courses.map((c) => c.name), ["Keskmine", "Lühike", "Pikk"]);
  });

  it("pushes a registration on the next cycle and keeps it after the portal's answer", async () => {
    const made = await desk.invoke("desktop_create_registration", {
      request: { eventId: TODAY_EVENT_ID, competitorId: "c-mari", courseId: "kk-pikk", competitionGroupName: "N21", paidPriceCents: 800, paymentMethod: "cash" },
    });
    assert.ok(made.ok, JSON.stringify(made));
    const [mine] = made.ok.recentRegistrations;

    const pushed = await portal.waitForCycle((r) => r.body.pendingRegistrations.some((i) => i.payload.registrationId === mine.registrationId));
    assert.equal(pushed.headers["x-device-key"], portal.apiKey);
    const [item] = pushed.body.pendingRegistrations;
    assert.equal(item.type, "registration_created");
    // The device id of a configured desk is its key; the price is the payment group's.
    assert.deepEqual(
      [item.payload.deviceId, item.payload.competitorId, item.payload.priceCents, item.payload.paidPriceCents],
      [portal.apiKey, "c-mari", 800, 800],
    );
    await waitUntil(async () => (await desk.queryStore("SELECT status FROM outbox WHERE local_seq = ?", [item.localSeq]))[0]?.status === "synced",
      { message: "the outbox row was not acknowledged" });
    assert.deepEqual(portal.registrations(TODAY_EVENT_ID).map((r) => r.registrationId), [mine.registrationId]);
    assert.deepEqual(await desk.queryStore("SELECT registration_id, paid_price_cents FROM registrations"),
      [{ registration_id: mine.registrationId, paid_price_cents: 800 }]);
  });

  it("answers a held cycle from the fixture as it is when released", async () => {
    const statuses = await desk.listen("desktop://sync-status");
    const held = portal.hold();
    try {
      const forced = await desk.invokeLater("desktop_force_sync");
      await held.arrived;
      assert.equal((await statuses()).at(-1).status, "syncing");
      portal.setFixture((f) => {
        f.competitors.push({ competitorId: "c-uus", kavNumber: "30009", firstName: "Õnne", lastName: "Uustalu", gender: "female", dob: null, club: null, siCard: null });
      });
      held.release();
      assert.deepEqual(await forced(), { ok: null });
    } finally {
      held.release();
    }
    assert.equal((await statuses()).at(-1).status, "online");
    const { ok: found } = await desk.invoke("desktop_query_competitors", { request: { filterId: "all", query: "Uustalu" } });
    assert.deepEqual(found.rows.map((r) => r.competitorId), ["c-uus"]);
  });

  it("goes offline when the portal answers 500, with the portal's body in the details", async () => {
    portal.answerWith(500, "oops");
    try {
      assert.deepEqual(await desk.invoke("desktop_force_sync"), { error: "Sync failed with status 500 Internal Server Error", type: "string" });
      const { ok: status } = await desk.invoke("desktop_get_sync_status");
      assert.equal(status.status, "offline");
      assert.equal(status.lastError, "Sync failed with status 500 Internal Server Error");
      assert.match(status.lastErrorDetail, new RegExp(`^POST ${portal.url}/api/sync/device-cycle\n\nRequest body:\n.*\n\nResponse body:\noops$`, "s"));
      const beat = await portal.waitForHeartbeat((r) => r.body.status === "degraded");
      assert.equal(beat.body.metadata.lastError, "Sync failed with status 500 Internal Server Error");
    } finally {
      portal.answerNormally();
    }
  });
});
