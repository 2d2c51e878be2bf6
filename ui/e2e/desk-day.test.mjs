// A whole desk day as a new operator meets it: a desk with empty settings is pointed at its
// portal, picks today's event, registers a competitor found by name, reads a competitor's card
// from a SportIdent station, adds a newcomer under a reserved code, and loses the station again.
// Each stage leaves a screenshot under the build folder (desk-day-*.png).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, startStation, waitUntil } from "./support/index.mjs";

// What the station hears from the desk and says to it.
const SET_MASTER = "ff02f0014d6d0a03";
const BEEP = "ff02f90101170a03";
// A card inserted: card 212345 (series 2), Jüri Õunapuu's.
const CARD_212345 = "ffff02e50600010002303974df03";

const SYNC_WAIT = { timeout: 30000 };

describe("a desk day", () => {
  const fixture = defaultFixture();
  const year = Number(fixture.events[0].startDate.slice(0, 4));
  let portal;
  let station;
  let desk;

  const button = (name) => desk.findByRole("button", { name });
  const click = async (name) => desk.click(await button(name));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The window draws a moment after the page changes: transitions end before a picture is taken.
  const shot = async (name) => {
    await pause(500);
    await desk.screenshot(`desk-day-${name}`);
  };
  const dialog = () => desk.findByRole("dialog");
  const dialogGone = () => waitUntil(async () => (await desk.count("[role=dialog]")) === 0, { message: "the dialog did not close" });
  // Chooses an option of a select found by its label, once its menu has opened and closed again.
  const choose = async (label, option) => {
    await desk.click(await desk.findByRole("combobox", { name: label }));
    await desk.findByRole("listbox");
    await desk.click(await desk.findByRole("option", { name: option }));
    await waitUntil(async () => (await desk.count("[role=listbox]")) === 0, { message: "the menu did not close" });
  };
  // The page's own currency form, as the desk shows euros.
  const euros = async (cents) =>
    (await desk.inPage("(q, cents) => new Intl.NumberFormat(undefined, { style: 'currency', currency: 'EUR' }).format(cents / 100)", cents)).ok;
  const searchField = () => desk.findByRole("searchbox");
  const rowNames = () =>
    desk.driver.executeScript("return [...document.querySelectorAll('.competitor-row')].map((row) => row.innerText.replace(/\\s+/g, ' '))");

  before(async () => {
    portal = await startPortal({ fixture });
    station = await startStation();
    desk = await startDesk({ env: { QUILLONDA_TEST_SERIAL_PORT: station.path } });
  });

  after(async () => {
    await desk?.stop();
    await station?.hangUp();
    await portal?.close();
  });

  it("is pointed at its portal from the settings, and the picker opens with the portal's events", async () => {
    await button("Ava seaded");
    await shot("1-new-desk");
    assert.equal(portal.cycles().length, 0);

    await click("Ava seaded");
    await click("Süsteemi seaded");
    const address = await desk.findByRole("textbox", { name: "Portaali URL" });
    await address.sendKeys(portal.url);
    await (await desk.findByLabelText("API võti")).sendKeys(portal.apiKey);
    await desk.findByText("Build: #", { exact: false });
    await shot("2-settings-entered");
    await click("Salvesta");

    // The picker opens at once; the events arrive with the sync the save asked for.
    await desk.findByRole("dialog", { name: "Vali võistlus" });
    const picked = await desk.waitForText("Kevadkross Nõmmel", SYNC_WAIT);
    assert.match(picked, /Õhtusari Pirital/);
    assert.match(picked, /TÄNA/);
    const stored = await desk.queryStore("SELECT config_key, config_value FROM device_config WHERE config_key IN ('portalBaseUrl', 'apiKey') ORDER BY config_key");
    assert.deepEqual(stored, [
      { config_key: "apiKey", config_value: portal.apiKey },
      { config_key: "portalBaseUrl", config_value: portal.url },
    ]);
    assert.equal(portal.cycles()[0].headers["x-device-key"], portal.apiKey);
    await shot("3-picker");

    await desk.click(await desk.findByText("Kevadkross Nõmmel", { exact: false }));
    await dialogGone();
    await desk.waitForText("Kevadkross Nõmmel");
  });

  it("registers a competitor found by name with group, course and payment", async () => {
    await (await searchField()).sendKeys("Toomas");
    await waitUntil(async () => {
      const names = await rowNames();
      return names.length === 1 && names[0].includes("Tamm");
    }, { message: "the search did not find Toomas Tamm alone" });
    await desk.click(await desk.findByText("Toomas", { exact: false, selector: ".competitor-row *" }));
    await dialog();
    await choose(/Võistlusgrupp/, "MN20");
    await click("Keskmine");
    await click("Sula");
    await shot("4-registration");
    await click("Salvesta");
    await dialogGone();

    await desk.waitForText("Viimased registreerimised (1)");
    const [row] = await desk.queryStore("SELECT competitor_id, course_id, competition_group_name, paid_price_cents, payment_method FROM registrations");
    assert.deepEqual(row, { competitor_id: "c-toomas", course_id: "kk-keskmine", competition_group_name: "MN20", paid_price_cents: 500, payment_method: "cash" });
  });

  it("reads a card from the station connected in the settings into the search", async () => {
    await click("Ava seaded");
    await click("Ühenda SI lugejaga");
    await station.waitFor(SET_MASTER);
    await desk.findByText("SI lugeja ühendatud");
    assert.equal(await (await button("Ühenda SI lugejaga")).isEnabled(), false);
    await shot("5-reader-connected");
    await click("Loobu");
    await dialogGone();

    const cardButton = await button("SI");
    assert.equal(await cardButton.isEnabled(), false);
    await station.send(CARD_212345);
    await waitUntil(() => cardButton.isEnabled(), { message: "the card button did not take the card" });
    await station.waitFor(BEEP);
    await shot("6-card-read");

    await desk.click(cardButton);
    assert.equal(await (await searchField()).getAttribute("value"), "212345");
    await waitUntil(async () => {
      const names = await rowNames();
      return names.length === 1 && names[0].includes("Õunapuu");
    }, { message: "the card's owner did not appear alone" });
    assert.equal(await cardButton.isEnabled(), false);
    await shot("7-card-owner");
  });

  it("claims a reserved code for a newcomer and registers them", async () => {
    await click("Lisa võistleja");
    await dialog();
    await (await desk.findByRole("textbox", { name: /KAV kood/ })).sendKeys("99001");
    await choose(/Sünniaasta/, String(year - 25));
    await click("Mees");
    await desk.waitForText("Hind: 15.00");
    await click("Pikk");
    await shot("8-newcomer");
    await click("Salvesta");
    await dialogGone();

    await desk.waitForText("Viimased registreerimised (2)");
    const rows = await desk.queryStore(
      "SELECT c.kav_number, r.course_id, r.competition_group_name, r.paid_price_cents FROM registrations r JOIN source_competitors c USING (competitor_id) WHERE c.kav_number = '99001'",
    );
    assert.deepEqual(rows, [{ kav_number: "99001", course_id: "kk-pikk", competition_group_name: "M21", paid_price_cents: 1500 }]);
  });

  it("shows both registrations with their totals, and the portal receives both", async () => {
    await (await searchField()).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    const shown = await desk.waitForText("Viimased registreerimised (2)");
    assert.match(shown, /Toomas/);
    assert.match(shown, /Keskmine/);
    assert.match(shown, /Pikk/);
    // Newest first: 15 € and 5 €; the last 2, 3 and 4 all sum to 20 €.
    const total = await euros(2000);
    for (const count of [2, 3, 4]) assert.ok(shown.includes(`Viimased ${count}\n${total}`) || shown.includes(`Viimased ${count}\t${total}`), `total of the last ${count} is ${total}:\n${shown}`);
    await shot("9-recent-list");

    await waitUntil(() => portal.registrations(TODAY_EVENT_ID).length === 2, { ...SYNC_WAIT, message: "the portal did not receive both registrations" });
    const received = portal.registrations(TODAY_EVENT_ID).map((r) => [r.courseId, r.competitionGroupName, r.paidPriceCents, r.paymentMethod]);
    assert.deepEqual(received.sort(), [
      ["kk-keskmine", "MN20", 500, "cash"],
      ["kk-pikk", "M21", 1500, "cash"],
    ]);
    const newcomer = portal.fixture().competitors.find((c) => c.kavNumber === "99001");
    assert.ok(newcomer, "the portal knows the newcomer");
    assert.equal(portal.fixture().reservedCodes.find((c) => c.code === "99001").isReserved, false);
  });

  it("takes the card button away when the station is unplugged, and offers the connection again", async () => {
    await station.hangUp();
    await waitUntil(async () => !(await desk.driver.executeScript("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'SI')")), {
      message: "the card button stayed",
    });
    await click("Ava seaded");
    const connect = await button("Ühenda SI lugejaga");
    await waitUntil(() => connect.isEnabled(), { message: "the connect button stayed disabled" });
    await desk.findByText("OK");
    await shot("10-reader-lost");
    await click("Loobu");
  });
});
