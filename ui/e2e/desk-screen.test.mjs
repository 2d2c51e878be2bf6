// The operator's one screen against the real desk and the loopback portal: find a competitor by
// name, open them, register with group and course, change the payment, remove the registration.
// After each step the store's outbox holds what the step wrote, and the next cycle brings it to
// the portal.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const REGISTERED_TEXT = "rgb(221, 221, 221)";

describe("desk screen", () => {
  const fixture = defaultFixture();
  let portal;
  let desk;
  // The outbox numbers looked at so far.
  let seen = 0;

  before(async () => {
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: portal.settings });
    // With the portal settings complete the picker opens by itself; today's event is chosen.
    await desk.chooseEvent(fixture.events.find((e) => e.eventId === TODAY_EVENT_ID));
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  // The outbox rows written since the last look, once there are `count` of them.
  async function written(count) {
    const rows = await waitUntil(async () => {
      const found = await desk.queryStore("SELECT local_seq, item_type, payload FROM outbox WHERE local_seq > ? ORDER BY local_seq", [seen]);
      return found.length >= count && found;
    }, { message: `${count} new outbox rows` });
    assert.equal(rows.length, count, JSON.stringify(rows));
    seen = rows.at(-1).local_seq;
    return rows.map((row) => ({ localSeq: row.local_seq, type: row.item_type, payload: JSON.parse(row.payload) }));
  }

  // The pushed items of the first cycle that carries every one of `items`.
  async function pushed(items, wait) {
    const cycle = await portal.waitForCycle(
      (r) => items.every((item) => (r.body.pendingRegistrations ?? []).some((p) => p.localSeq === item.localSeq)),
      wait,
    );
    return items.map((item) => cycle.body.pendingRegistrations.find((p) => p.localSeq === item.localSeq));
  }

  const open = async (firstName) => {
    await desk.click(await desk.findByText(firstName));
    return desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
  };
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const closed = () => desk.waitForNoText("Võistleja andmed");
  const rowTextColour = (firstName) =>
    desk.driver.executeScript(
      `const cell = [...document.querySelectorAll(".competitor-row .cell")].find((c) => c.textContent === arguments[0]);
       return cell.closest(".competitor-row").style.color;`,
      firstName,
    );

  it("finds a competitor by name and registers them with group and course", async () => {
    await (await desk.findByRole("searchbox")).sendKeys("Tamm");
    await desk.findByText("Mari");
    await open("Toomas");
    // Nineteen years old: the youth group comes first, the open one is chosen instead.
    await desk.click(await desk.findByRole("combobox", { name: "Võistlusgrupp *" }));
    await desk.click(await desk.findByRole("option", { name: "Avatud" }));
    await press("Keskmine");
    await desk.findByRole("button", { name: "Keskmine", pressed: true });
    await desk.screenshot("desk-screen-dialog");
    await press("Salvesta");
    await closed();

    const [created] = await written(1);
    assert.equal(created.type, "registration_created");
    assert.deepEqual(
      [created.payload.eventId, created.payload.competitorId, created.payload.courseId, created.payload.competitionGroupName],
      [TODAY_EVENT_ID, "c-toomas", "kk-keskmine", "Avatud"],
    );
    assert.deepEqual([created.payload.paidPriceCents, created.payload.paymentMethod], [1000, "cash"]);
    const [item] = await pushed([created]);
    assert.deepEqual([item.type, item.payload], [created.type, created.payload]);
    await waitUntil(async () => (await rowTextColour("Toomas")) === REGISTERED_TEXT, { message: "Toomas shown as registered" });
    assert.notEqual(await rowTextColour("Mari"), REGISTERED_TEXT);
  });

  it("changes the payment of the registration the portal already has", async () => {
    await open("Toomas");
    await press("Ülekanne");
    await press("Salvesta");
    await closed();

    // Sent already, so the portal is told to drop the old report and take the new one.
    const [cleared, created] = await written(2);
    assert.deepEqual([cleared.type, cleared.payload.competitorId, cleared.payload.eventId], ["registration_cleared", "c-toomas", TODAY_EVENT_ID]);
    assert.equal(created.type, "registration_created");
    assert.deepEqual(
      [created.payload.competitorId, created.payload.courseId, created.payload.paidPriceCents, created.payload.paymentMethod],
      ["c-toomas", "kk-keskmine", 1000, "transfer"],
    );
    const items = await pushed([cleared, created]);
    assert.deepEqual(items.map((i) => i.type), ["registration_cleared", "registration_created"]);
    await waitUntil(() => portal.registrations(TODAY_EVENT_ID).some((r) => r.competitorId === "c-toomas" && r.paymentMethod === "transfer"), {
      message: "the portal holding the transfer",
    });
  });

  it("removes the registration", async () => {
    await open("Toomas");
    await press("Eemalda registreerimine");
    await closed();

    const [cleared] = await written(1);
    assert.deepEqual([cleared.type, cleared.payload.competitorId, cleared.payload.eventId], ["registration_cleared", "c-toomas", TODAY_EVENT_ID]);
    // A removal starts no cycle of its own: the loop's next one, within its minute, brings it.
    await pushed([cleared], { timeout: 75000 });
    await waitUntil(() => !portal.registrations(TODAY_EVENT_ID).some((r) => r.competitorId === "c-toomas"), {
      message: "the portal dropping the registration",
    });
    await waitUntil(async () => (await rowTextColour("Toomas")) !== REGISTERED_TEXT, { message: "Toomas shown as not registered" });
  });
});
