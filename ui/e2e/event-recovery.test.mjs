// The desk's choices as an operator meets them in the real window: the competition group a
// registration dialog opens with, an event whose load failed while another program held the
// store's lock (it loads again when chosen again, or with the next sync), and the error of a
// reload that could not reach the store, which the next good reload ends. Screenshots:
// event-recovery-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { renameSync } from "node:fs";
import { dirname } from "node:path";
import { Key, PAST_EVENT_ID, TODAY_EVENT_ID, defaultFixture, eventLabel, literal, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const EVENT_FAILED = "Võistluse andmete laadimine ebaõnnestus.";
const GROUP = "Võistlusgrupp *";
// Longer than the desk waits for the lock (its busy timeout is 5 s), so its writes meanwhile fail.
const LOCK_MS = 9000;

describe("event recovery in the window", () => {
  const fixture = defaultFixture();
  const todayEvent = fixture.events.find((e) => e.eventId === TODAY_EVENT_ID);
  const pastEvent = fixture.events.find((e) => e.eventId === PAST_EVENT_ID);
  let portal;
  let desk;

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const dialog = async () => desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
  const open = async (firstName) => {
    await desk.click(await desk.findByText(firstName, { selector: ".competitor-row *" }));
    return dialog();
  };
  const closed = () => desk.waitForNoText("Võistleja andmed");
  const cancel = async () => {
    await press("Loobu");
    await closed();
  };
  const chooseGroup = async (name) => {
    await desk.click(await desk.findByRole("combobox", { name: GROUP }));
    const menu = await desk.findByRole("listbox");
    await desk.click(await desk.findByRole("option", { name }));
    await desk.gone(menu, "the group menu");
    await waitUntil(async () => (await groupShown()) === name, { message: `${name} chosen` });
  };
  const groupShown = async () => desk.textOf(await desk.findByRole("combobox", { name: GROUP }));
  const valueOf = (field) => desk.driver.executeScript("return arguments[0].value", field);
  const search = async (text) => {
    const field = await desk.findByRole("searchbox");
    await field.sendKeys(Key.END, ...Array((await valueOf(field)).length).fill(Key.BACK_SPACE), text);
    await waitUntil(async () => (await valueOf(field)) === text, { message: `the search holding ${text}` });
  };
  const statusBar = () => desk.driver.executeScript("return document.body.innerText.trim().split('\\n').slice(-3).join(' ')");
  const storedEvent = async () =>
    (await desk.queryStore("SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'"))[0]?.config_value;
  // The group the store names on the competitor's row: its guess when there is no registration.
  const storeRowGroup = async (text, competitorId) => {
    const answer = await desk.invoke("desktop_query_competitors", { request: { filterId: "all", query: text } });
    return answer.ok.rows.find((r) => r.competitorId === competitorId).selectedCompetitionGroupName;
  };
  // A sync brought about by the test, and the page's reload after it.
  const synced = async () => {
    const done = await desk.invoke("desktop_force_sync");
    assert.ok(!done.error, JSON.stringify(done));
    await desk.waitForText(/ühendatud · 0 ootel/);
    await pause(1000);
  };
  // Each test starts on the screen itself: a dialog left open by a failed one would stand in its way.
  const escapeDialogs = async () => {
    const count = () => desk.count("[role=dialog]");
    for (let left = await count(); left > 0; left = await count()) {
      await desk.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitUntil(async () => (await count()) < left, { message: "a dialog closing on Escape" });
    }
  };
  // The event bar names the selected event; a click on it opens the picker.
  const pickEvent = async (shown, event) => {
    await desk.click(await desk.findByRole("button", { name: new RegExp(`^${literal(eventLabel(shown))}`) }));
    await desk.chooseEvent(event);
  };

  before(async () => {
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: portal.settings });
    await desk.chooseEvent(todayEvent);
    await desk.waitForText("Viimased registreerimised (0)");
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("opens a registration with its group, and anyone else with the page's first group", async () => {
    // Öie is twelve: the store's own first group is Avatud, the page's order puts MN20 first.
    assert.equal(await storeRowGroup("Öie", "c-oie"), "Avatud");
    await open("Öie");
    assert.equal(await groupShown(), "MN20");
    await desk.screenshot("event-recovery-1-group-at-opening");
    await cancel();

    await search("Toomas");
    await open("Toomas");
    assert.equal(await groupShown(), "MN20");
    await chooseGroup("Avatud");
    await press("Keskmine");
    await press("Salvesta");
    await closed();
    await waitUntil(async () => (await desk.queryStore("SELECT competition_group_name AS g FROM registrations WHERE competitor_id = 'c-toomas'"))[0]?.g === "Avatud", {
      message: "Toomas registered in Avatud",
    });
    await desk.waitForText("Viimased registreerimised (1)");
    await open("Toomas");
    assert.equal(await groupShown(), "Avatud");

    await press("Eemalda registreerimine");
    await closed();
    await desk.waitForText("Viimased registreerimised (0)");
    // The choice outlives the registration in the store, and is no longer the form's.
    assert.equal(await storeRowGroup("Toomas", "c-toomas"), "Avatud");
    await open("Toomas");
    assert.equal(await groupShown(), "MN20");
    await cancel();
    await synced();
  });

  // Held by another program while the operator chooses an event.
  let lock;

  it("keeps an event load's failure on show in the form and through a keystroke", async () => {
    await escapeDialogs();
    await search("Toomas");
    await open("Toomas");
    await press("Lühike");
    await press("Salvesta");
    await closed();
    await desk.waitForText("Viimased registreerimised (1)");
    await portal.waitForCycle((r) => (r.body.pendingRegistrations ?? []).some((p) => p.payload?.competitorId === "c-toomas"));
    await synced();

    lock = desk.lockStore(LOCK_MS);
    await lock.held;
    await pickEvent(todayEvent, pastEvent);
    await desk.waitForText(EVENT_FAILED, { timeout: 10000 });
    await desk.findByRole("button", { name: new RegExp(`^${literal(eventLabel(pastEvent))}`) });
    assert.equal(await storedEvent(), TODAY_EVENT_ID);
    await desk.screenshot("event-recovery-2-event-failed");

    // A keystroke's query succeeds, and the event's failure stays on show.
    await search("Tamm");
    await desk.findByText("Mari", { selector: ".competitor-row *" });
    await pause(500);
    assert.match(await statusBar(), new RegExp(literal(EVENT_FAILED)));

    // The form says why it offers no course, and offers no removal of the other event's entry.
    const form = await open("Toomas");
    assert.match(await desk.textOf(form), new RegExp(literal(EVENT_FAILED)));
    assert.equal(await desk.driver.executeScript("return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Lühike')"), false);
    assert.doesNotMatch(await desk.textOf(form), /Eemalda registreerimine/);
    assert.equal(await (await desk.findByRole("button", { name: "Salvesta" })).isEnabled(), false);
    await desk.screenshot("event-recovery-3-form-without-courses");
    await cancel();
  });

  it("loads an event that failed to load once it is chosen again", async () => {
    await escapeDialogs();
    await lock.released;
    await pickEvent(pastEvent, pastEvent);
    await desk.waitForNoText(EVENT_FAILED);
    await desk.waitForText("Viimased registreerimised (0)");
    assert.equal(await storedEvent(), PAST_EVENT_ID);
    await open("Toomas");
    await desk.findByRole("button", { name: "Pikk" });
    assert.equal(await (await desk.findByRole("button", { name: "Salvesta" })).isEnabled(), true);
    await desk.screenshot("event-recovery-4-event-loaded-again");
    await cancel();
  });

  it("loads the selected event with the next sync after its load failed", async () => {
    await escapeDialogs();
    lock = desk.lockStore(LOCK_MS);
    await lock.held;
    await pickEvent(pastEvent, todayEvent);
    await desk.waitForText(EVENT_FAILED, { timeout: 10000 });
    await lock.released;

    await press("Ava seaded");
    const settings = await desk.shown(await desk.findByRole("dialog", { name: "Seaded" }));
    await press("Süsteemi seaded");
    await press("Sünkrooni kohe");
    await desk.findByText("Sünkroonimine õnnestus.");
    await press("Loobu");
    await desk.gone(settings, "the settings");
    await desk.waitForText("Viimased registreerimised (1)");
    await desk.waitForNoText(EVENT_FAILED);
    assert.equal(await storedEvent(), TODAY_EVENT_ID);
    await desk.screenshot("event-recovery-5-loaded-by-sync");
  });

  it("ends a failed reload's error with the next good reload", async () => {
    await escapeDialogs();
    // The page is kept busy while a sync ends and the store's folder is out of reach, so that its
    // reload after that sync cannot open the store. Whichever cycle comes first (the loop's own
    // or the one asked for here) is held until the page is busy.
    const held = portal.hold();
    await desk.invokeLater("desktop_force_sync");
    await held.arrived;
    const busy = desk.driver.executeScript("const end = Date.now() + arguments[0]; while (Date.now() < end) {}", 4000);
    await pause(500);
    const heartbeats = portal.heartbeats().length;
    held.release();
    await waitUntil(() => portal.heartbeats().length > heartbeats, { message: "the sync's heartbeat" });
    const folder = dirname(desk.storePath);
    renameSync(folder, `${folder}.away`);
    try {
      await busy;
      await desk.waitForText("unable to open database file", { timeout: 10000 });
      await desk.screenshot("event-recovery-6-reload-failed");
    } finally {
      renameSync(`${folder}.away`, folder);
    }

    await synced();
    await desk.waitForNoText("unable to open database file");
    assert.match(await statusBar(), /ühendatud · 0 ootel$/);
    await desk.screenshot("event-recovery-7-reload-good");
  });
});
