// What the portal and the operator hand the desk, in the real window: a portal address is
// refused with its reason until it is a real web address; an information page that would cover
// the window stays inside its box; competitors whose ids are words such as "constructor" and
// "__proto__" register and unregister like anyone else; and portal times, ids and colours in
// forms the page did not expect leave the desk whole, also after the page starts again.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, TODAY_EVENT_ID, defaultFixture, eventLabel, literal, startDesk, startPortal, todayLocalDate, waitUntil } from "./support/index.mjs";

const today = todayLocalDate();
const REFUSAL = "Aadress peab olema kujul https://host[:port][/tee]";
const REGISTERED_TEXT = "rgb(221, 221, 221)";
const COVER_LINK = "https://kuri.example/login";

function fixture() {
  const data = defaultFixture({ today });
  const year = Number(today.slice(0, 4));
  // Member codes typed at some desk become competitor ids, so any word can be one.
  data.competitors.push(
    { competitorId: "constructor", kavNumber: "40001", firstName: "Kuno", lastName: "Konstruktor", gender: "male", dob: `${year - 25}-03-03`, club: null, siCard: null },
    { competitorId: "__proto__", kavNumber: "40002", firstName: "Pille", lastName: "Proto", gender: "female", dob: `${year - 30}-05-05`, club: null, siCard: null },
  );
  // A page that would lie over the whole window, with a link that looks like the desk's own.
  data.infoPages.push({
    id: "info-teade",
    title: "Teade",
    updatedAt: `${today}T07:00:00Z`,
    content:
      '<div style="position:fixed; inset:0; z-index:2147483647; background:#fff">' +
      `<p>Seanss on aegunud.</p><a href="${COVER_LINK}">Logi uuesti sisse</a></div>`,
  });
  return data;
}

// A registration of another desk, as the portal sends it back inside the event's snapshot.
const pulled = (registrationId, competitorId, courseId, createdAtDevice, localSeq) => ({
  registrationId, deviceId: "teine-laud", eventId: TODAY_EVENT_ID, competitorId, courseId, competitionGroupName: "",
  priceCents: 1500, paidPriceCents: 1500, paymentMethod: "cash", createdAtDevice, localSeq,
});

describe("portal data and typed data in the window", () => {
  const data = fixture();
  const todayEvent = data.events.find((e) => e.eventId === TODAY_EVENT_ID);
  let portal;
  let desk;

  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const closed = () => desk.waitForNoText("Võistleja andmed");
  const valueOf = (field) => desk.driver.executeScript("return arguments[0].value", field);
  // Types `text` in place of what the field holds, as the operator would; the field holds it once
  // the page has taken it, and has drawn what it makes of it.
  const retype = async (field, text) => {
    await field.sendKeys(Key.END, ...Array((await valueOf(field)).length).fill(Key.BACK_SPACE), text);
    await waitUntil(async () => (await valueOf(field)) === text, { message: `the field holding ${text}` });
  };
  // An empty search lists only the competitors of a group or with a registration.
  const search = async (text) => retype(await desk.findByRole("searchbox"), text);
  const open = async (firstName) => {
    await desk.click(await desk.findByText(firstName, { selector: ".competitor-row *" }));
    return desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
  };
  const rowTextColour = (firstName) =>
    desk.driver.executeScript(
      `const cell = [...document.querySelectorAll(".competitor-row .cell")].find((c) => c.textContent === arguments[0]);
       return cell.closest(".competitor-row").style.color;`,
      firstName,
    );
  const registrationsOf = (competitorId) =>
    desk.queryStore("SELECT course_id FROM registrations WHERE event_id = ? AND competitor_id = ?", [TODAY_EVENT_ID, competitorId]);
  // A dialog left open by a failed step would stand in the next one's way.
  const escapeDialogs = async () => {
    const count = () => desk.count("[role=dialog]");
    for (let left = await count(); left > 0; left = await count()) {
      await desk.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitUntil(async () => (await count()) < left, { message: "a dialog closing on Escape" });
    }
  };

  before(async () => {
    portal = await startPortal({ fixture: data });
    desk = await startDesk();
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("refuses a portal address that is no real web address, says why under the field, and saves a real one", async () => {
    await press("Ava seaded");
    const settings = await desk.shown(await desk.findByRole("dialog", { name: "Seaded" }));
    await press("Süsteemi seaded");
    const address = await desk.findByRole("textbox", { name: "Portaali URL" });
    await (await desk.findByLabelText("API võti")).sendKeys(portal.apiKey);
    const save = await desk.findByRole("button", { name: "Salvesta" });
    const verdict = async () => ({
      invalid: await address.getAttribute("aria-invalid"),
      said: (await desk.textOf(settings)).includes(REFUSAL),
      saves: await save.isEnabled(),
    });

    // Looked at one by one, judged once the desk has been pointed at its portal, so that the
    // steps after this one find the desk working either way.
    const refused = ["http://:80", "http://x.ee:notaport", "http://user@x.ee", "http://x.ee\\evil"];
    const verdicts = [];
    for (const text of refused) {
      await retype(address, text);
      verdicts.push({ text, ...(await verdict()) });
      if (text === refused[0]) await desk.screenshot("portal-data-address-refused");
    }
    await retype(address, `${portal.url}/`);
    const taken = await verdict();
    await desk.click(save);
    // The page reloads when it hears of a sync. The one the save starts may end while the page is
    // still loading again after the save, unheard, and the loop's next one may be minutes away on
    // a desk that had no portal: one more, once the first has ended, is sure to be heard.
    await waitUntil(async () => (await desk.invoke("desktop_get_sync_status")).ok?.lastSuccessfulSyncAt, {
      timeout: 30000,
      message: "the first sync",
    });
    assert.deepEqual(await desk.invoke("desktop_force_sync"), { ok: null });
    await desk.chooseEvent(todayEvent);

    assert.deepEqual(verdicts, refused.map((text) => ({ text, invalid: "true", said: true, saves: false })));
    assert.deepEqual(taken, { invalid: "false", said: false, saves: true });
    // Stored as typed, without its trailing slash.
    const [stored] = await desk.queryStore("SELECT config_value FROM device_config WHERE config_key = 'portalBaseUrl'");
    assert.equal(stored.config_value, portal.url);
  });

  it("keeps an information page that would cover the window inside its box, the tabs and the close button reachable", async () => {
    try {
      await press("Infolehed");
      const pages = await desk.shown(await desk.findByRole("dialog", { name: "Infolehed" }));
      await desk.click(await desk.findByRole("tab", { name: "Teade" }));
      const link = await desk.findByRole("link", { name: "Logi uuesti sisse" });
      await desk.screenshot("portal-data-info-page-contained");

      // What the operator's pointer meets over the tabs and the close button is those, and the
      // page's content lies within the content's box.
      const layout = await desk.driver.executeScript(
        `const [dialog, link] = arguments;
         const hit = (el) => { const r = el.getBoundingClientRect(); return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); };
         const close = dialog.querySelector('button[aria-label="Sulge"]');
         const tabs = [...dialog.querySelectorAll('[role=tab]')];
         const cover = link.parentElement.getBoundingClientRect();
         const box = link.closest('[role=dialog] .MuiDialogContent-root').getBoundingClientRect();
         return { close: hit(close), tabs: tabs.every(hit),
                  inside: cover.top >= box.top - 0.5 && cover.left >= box.left - 0.5 && cover.bottom <= box.bottom + 0.5 && cover.right <= box.right + 0.5 };`,
        pages,
        link,
      );
      assert.deepEqual(layout, { close: true, tabs: true, inside: true });

      await desk.click(await desk.findByRole("tab", { name: "Juhend" }));
      await desk.findByRole("tab", { name: "Juhend", selected: true });
      await desk.click(await desk.findByRole("tab", { name: "Teade" }));
      await desk.click(await desk.findByRole("button", { name: "Sulge" }));
      await desk.gone(pages, "the information pages");
      assert.deepEqual(desk.openedUrls(), []);
    } finally {
      await escapeDialogs();
    }
  });

  it("registers and unregisters competitors whose ids are words such as constructor and __proto__", async () => {
    // Found by name, registered for the long course, stored and shown as registered.
    const register = async (firstName, competitorId) => {
      await search(firstName);
      await open(firstName);
      await press("Pikk");
      await press("Salvesta");
      await closed();
      await waitUntil(async () => (await registrationsOf(competitorId)).length === 1, { message: `${firstName}'s registration stored` });
      await waitUntil(async () => (await rowTextColour(firstName)) === REGISTERED_TEXT, { message: `${firstName} shown as registered` });
    };
    try {
      await register("Kuno", "constructor");
      await open("Kuno");
      await press("Eemalda registreerimine");
      await closed();
      await waitUntil(async () => (await registrationsOf("constructor")).length === 0, { message: "Kuno's registration removed" });
      await waitUntil(async () => (await rowTextColour("Kuno")) !== REGISTERED_TEXT, { message: "Kuno shown as not registered" });
      await open("Kuno");
      await desk.findByRole("button", { name: "Salvesta" });
      assert.doesNotMatch(await desk.visibleText(), /Eemalda registreerimine/);
      await press("Loobu");
      await closed();

      await register("Pille", "__proto__");
      await open("Pille");
      await desk.findByRole("button", { name: "Eemalda registreerimine" });
      await desk.findByRole("button", { name: "Pikk", pressed: true });
      await desk.screenshot("portal-data-proto-registered");
      await press("Loobu");
      await closed();
    } finally {
      await escapeDialogs();
    }
  });

  it("stays whole after a sync brings times, ids and colours in forms the page did not expect, also when it starts again", async () => {
    // The same moment in three spellings the portal may use, one it should not, and a page time
    // with an offset; a colour no row can be drawn in.
    const at = (time) => `${today}${time}`;
    await search("");
    portal.setFixture((draft) => {
      draft.infoPages[0].updatedAt = at("T08:00:00+02:00");
      draft.infoPages[1].updatedAt = "eile õhtul";
      draft.paymentGroups.find((g) => g.paymentGroupId === "pg-vaba").colorHex = "sinine";
      draft.paymentGroups.find((g) => g.paymentGroupId === "pg-noored").colorHex = null;
      draft.registrations.push(
        pulled("teine-laud-1", "c-juri", "kk-pikk", at("T10:15:30.123456789+02:00"), 901),
        pulled("teine-laud-2", "c-sander", "kk-keskmine", at("t08:15:30z"), 902),
        pulled("teine-laud-3", "c-toomas", "kk-luhike", "kell kümme", 903),
      );
    });
    assert.deepEqual(await desk.invoke("desktop_force_sync"), { ok: null });

    const amount = await desk.euros(1500);
    const time = await desk.timeOfDay(at("T08:15:30Z"));
    const shown = [
      ["Õunapuu Jüri", "Pikk", time],
      ["Šmidt Sander", "Keskmine", time],
      ["Tamm Toomas", "Lühike", "—"],
    ];
    const registrationRow = ([name, course, when]) =>
      desk.findByRole("button", { name: new RegExp(`^${literal(when)}\\s*${literal(name)}\\s*${literal(course)}\\s*${literal(amount)}$`) });
    // Colours as the operator sees them: a group whose colour cannot be used looks like one without.
    const looks = () =>
      desk.driver.executeScript(`
        const look = (name) => { const b = [...document.querySelectorAll("button")].find((x) => x.textContent === name);
          const s = getComputedStyle(b); return [s.color, s.backgroundColor, s.borderTopColor].join(" "); };
        const row = [...document.querySelectorAll(".competitor-row .cell")].find((c) => c.textContent === "Anu").closest(".competitor-row");
        return { vaba: look("Vabapääs"), noored: look("Noorte toetus"), anu: row.style.backgroundColor };`);
    const whole = async () => {
      await desk.findByRole("button", { name: eventLabel(todayEvent) });
      for (const registration of shown) await registrationRow(registration);
      await desk.findByText("Anu", { selector: ".competitor-row *" });
      const seen = await looks();
      assert.deepEqual(seen, { vaba: seen.noored, noored: seen.noored, anu: "" });
      assert.doesNotMatch(await desk.visibleText(), /desktop_bootstrap answer|ebaõnnestus/);
    };

    await whole();
    await desk.screenshot("portal-data-after-sync");

    await desk.driver.navigate().refresh();
    await waitUntil(() => desk.driver.executeScript("return !!window.__QUILLONDA__"), { message: "the page did not load again" });
    // The picker opens by itself once per page life; the stored event is chosen again.
    await desk.chooseEvent(todayEvent);
    await whole();
    await desk.click(await desk.findByRole("button", { name: "Vaata kõiki" }));
    const all = await desk.shown(await desk.findByRole("dialog", { name: /^Registreeritud võistlejad/ }));
    const times = await desk.driver.executeScript("return [...arguments[0].querySelectorAll('tbody tr')].map((r) => r.cells[1].textContent)", all);
    assert.deepEqual(times.slice(0, 3), ["—", time, time]);
    await desk.screenshot("portal-data-after-restart");
    await press("Sulge");
  });
});
