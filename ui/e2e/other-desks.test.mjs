// Registrations another desk made, as the portal sends them back, saved in the registration dialog
// at the largest text size. One came without a group: a save with nothing changed writes nothing,
// and a payment change records the payment with the registration's course, empty group and price,
// never in a group nobody chose. One is in M21: a payment change saved with a double tap reaches
// the portal as exactly that, once, in M21. Screenshots: other-desks-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const SYNC_WAIT = { timeout: 30000 };
const OTHER_DESK = "teine-laud";
// Žanna Kuusk (40, so N35 would be hers) and Sander Šmidt (25, M21).
const ZANNA = { id: "c-zanna", kav: "30005" };
const SANDER = { id: "c-sander", kav: "30004" };

const registration = (n, competitorId, courseId, competitionGroupName, priceCents, paidPriceCents) => ({
  registrationId: `7a2d3b0f-0000-4000-8000-00000000000${n}`,
  deviceId: OTHER_DESK,
  eventId: TODAY_EVENT_ID,
  competitorId,
  courseId,
  competitionGroupName,
  priceCents,
  paidPriceCents,
  paymentMethod: "cash",
  createdAtDevice: new Date(Date.now() - (10 - n) * 60000).toISOString().replace(/\.\d+Z$/, "Z"),
  localSeq: n,
});

describe("another desk's registrations in the dialog", () => {
  const fixture = defaultFixture();
  const todayEvent = fixture.events.find((e) => e.eventId === TODAY_EVENT_ID);
  let portal;
  let desk;

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const shot = async (name) => {
    await pause(500);
    await desk.screenshot(`other-desks-${name}`);
  };
  // The operator's double tap, two presses at one spot as WebDriver's actions send them.
  const doubleClick = async (name) => {
    const element = await desk.steady(await desk.findByRole("button", { name }));
    await desk.driver.actions().doubleClick(element).perform();
  };
  const closed = () => waitUntil(async () => (await desk.count("[role=dialog]")) === 0, { message: "the dialog closed" });
  const open = async (who) => {
    await desk.click(await desk.findByText(who.kav, { selector: ".competitor-row *" }));
    return desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
  };
  // An empty select shows a zero-width space.
  const groupShown = async () => (await desk.textOf(await desk.findByRole("combobox", { name: "Võistlusgrupp *" }))).replace(/\u200b/g, "");
  const pressed = async (name) => (await (await desk.findByRole("button", { name })).getAttribute("aria-pressed")) === "true";
  const registrationsOf = (who) =>
    desk.queryStore(
      "SELECT device_id, course_id, competition_group_name, price_cents, paid_price_cents, payment_method FROM registrations WHERE competitor_id = ?",
      [who.id],
    );
  const outbox = () => desk.queryStore("SELECT item_type, status FROM outbox ORDER BY local_seq");
  const selections = () => desk.queryStore("SELECT competitor_id, competition_group_name FROM competition_group_selections");
  const pushed = () => portal.cycles().flatMap((r) => r.body.pendingRegistrations ?? []);
  // A forced sync: what it pushes is everything the store had still to send.
  const syncNow = async () => {
    const before = portal.cycles().length;
    await desk.invoke("desktop_force_sync");
    return portal.waitForCycle((r) => portal.cycles().indexOf(r) >= before, SYNC_WAIT);
  };

  before(async () => {
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: { ...portal.settings, textScale: "2.5" } });
    await desk.chooseEvent(todayEvent);
    // They come with a sync once the desk runs: the store's start-up fix-up, which puts the course
    // id in place of an empty group, has run by then.
    portal.setFixture({
      registrations: [registration(1, ZANNA.id, "kk-pikk", "", 1400, 800), registration(2, SANDER.id, "kk-keskmine", "M21", 1500, 1500)],
    });
    await syncNow();
    await desk.waitForText("Viimased registreerimised (2)", SYNC_WAIT);
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("saves a registration without a group that nothing changed by writing nothing", async () => {
    await open(ZANNA);
    assert.equal(await groupShown(), "");
    assert.ok(await pressed("Pikk"), "the registration's course is chosen");
    assert.ok(await pressed("Sula"), "the registration's method is chosen");
    await shot("1-no-group");
    await press("Salvesta");
    await closed();

    const cycle = await syncNow();
    assert.deepEqual(cycle.body.pendingRegistrations, []);
    assert.deepEqual(pushed(), []);
    assert.deepEqual(await outbox(), []);
    assert.deepEqual(await selections(), []);
    assert.deepEqual(await registrationsOf(ZANNA), [
      { device_id: OTHER_DESK, course_id: "kk-pikk", competition_group_name: "", price_cents: 1400, paid_price_cents: 800, payment_method: "cash" },
    ]);
  });

  it("records a transfer for it in its course, empty group and price", async () => {
    await open(ZANNA);
    await press("Ülekanne");
    await shot("2-no-group-transfer");
    await press("Salvesta");
    await closed();

    const kept = { course_id: "kk-pikk", competition_group_name: "", price_cents: 1400, paid_price_cents: 800, payment_method: "transfer" };
    await waitUntil(async () => (await registrationsOf(ZANNA))[0]?.payment_method === "transfer", { message: "the store holding the transfer" });
    assert.deepEqual(await registrationsOf(ZANNA), [{ device_id: portal.apiKey, ...kept }]);
    assert.deepEqual(await selections(), []);
    await waitUntil(() => portal.registrations(TODAY_EVENT_ID).some((r) => r.competitorId === ZANNA.id && r.paymentMethod === "transfer"), {
      ...SYNC_WAIT,
      message: "the portal holding the transfer",
    });
    const received = portal.registrations(TODAY_EVENT_ID).filter((r) => r.competitorId === ZANNA.id);
    assert.deepEqual(
      received.map((r) => [r.courseId, r.competitionGroupName, r.priceCents, r.paidPriceCents, r.paymentMethod]),
      [["kk-pikk", "", 1400, 800, "transfer"]],
    );
    assert.deepEqual(
      pushed().map((item) => [item.type, item.payload.competitorId, item.payload.competitionGroupName]),
      [["registration_cleared", ZANNA.id, undefined], ["registration_created", ZANNA.id, ""]],
    );
  });

  it("sends a transfer for a registration in M21, saved with a double tap, as exactly that payment change, in M21", async () => {
    const before = pushed().length;
    await open(SANDER);
    assert.equal(await groupShown(), "M21");
    assert.ok(await pressed("Keskmine"), "the registration's course is chosen");
    await press("Ülekanne");
    await shot("3-m21-transfer");
    await doubleClick("Salvesta");
    await closed();

    await waitUntil(() => portal.registrations(TODAY_EVENT_ID).some((r) => r.competitorId === SANDER.id && r.paymentMethod === "transfer"), {
      ...SYNC_WAIT,
      message: "the portal holding the transfer",
    });
    assert.deepEqual(
      pushed()
        .slice(before)
        .map((item) => [item.type, item.payload.competitorId, item.payload.courseId, item.payload.competitionGroupName, item.payload.paidPriceCents, item.payload.paymentMethod]),
      [
        ["registration_cleared", SANDER.id, undefined, undefined, undefined, undefined],
        ["registration_created", SANDER.id, "kk-keskmine", "M21", 1500, "transfer"],
      ],
    );
    assert.deepEqual(await registrationsOf(SANDER), [
      { device_id: portal.apiKey, course_id: "kk-keskmine", competition_group_name: "M21", price_cents: 1500, paid_price_cents: 1500, payment_method: "transfer" },
    ]);
    assert.deepEqual(await selections(), []);
    // The second tap opened nothing once the dialog had gone.
    assert.equal(await desk.count("[role=dialog]"), 0);
  });
});
