// Around the competitor list, in the real window against the loopback portal: the event picker
// and the blinking event bar, the status bar going online and offline with its error details,
// the information pages and their links, and the two registration lists.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Button } from "selenium-webdriver";
import { INFO_LINKS, PAST_EVENT_ID, TODAY_EVENT_ID, defaultFixture, eventLabel as label, literal, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const PAGE_URL = "quillonda://app/index.html";

describe("event bar, status bar, information pages and registration lists", () => {
  const fixture = defaultFixture();
  const eventOf = (id) => fixture.events.find((e) => e.eventId === id);
  let portal;
  let desk;
  let driver;

  const syncStatus = async () => (await desk.invoke("desktop_get_sync_status")).ok;

  before(async () => {
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: portal.settings });
    driver = desk.driver;
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  it("opens the picker by itself, and the bar blinks while the chosen event is not today's", async () => {
    // The first sync brings the events into the picker that opened by itself.
    const picker = await desk.shown(await desk.findByRole("dialog", { name: "Vali võistlus" }));
    const past = eventOf(PAST_EVENT_ID);
    const today = eventOf(TODAY_EVENT_ID);
    await desk.findByRole("button", { name: new RegExp(`^${literal(label(today))}\\s*TÄNA$`) });
    await desk.screenshot("desk-periphery-picker");
    await desk.click(await desk.findByRole("button", { name: label(past) }));
    await desk.gone(picker, "the picker");

    const bar = await desk.findByRole("button", { name: label(past) });
    const look = (element) =>
      driver.executeScript(
        `const s = getComputedStyle(arguments[0]);
         return { name: s.animationName, duration: s.animationDuration, running: arguments[0].getAnimations().map((a) => a.animationName) };`,
        element,
      );
    assert.deepEqual(await look(bar), { name: "titleBarPulse", duration: "2s", running: ["titleBarPulse"] });
    await desk.screenshot("desk-periphery-blinking-bar");

    await desk.click(bar);
    await desk.chooseEvent(today);
    const steady = await desk.findByRole("button", { name: label(today) });
    assert.deepEqual(await look(steady), { name: "none", duration: "0s", running: [] });
  });

  it("shows the last sync time and ühendatud, then võrguta with the portal's answer in the details", async () => {
    await waitUntil(async () => (await syncStatus()).status === "online", { message: "the desk did not go online" });
    const { lastSuccessfulSyncAt } = await syncStatus();
    await desk.waitForText(`Viimane sünkroonimine: ${await desk.timeOfDay(lastSuccessfulSyncAt)}`);
    await desk.waitForText("ühendatud · 0 ootel");

    portal.answerWith(500, "oops");
    try {
      assert.equal((await desk.invoke("desktop_force_sync")).error, "Sync failed with status 500 Internal Server Error");
      await desk.waitForText("võrguta · 0 ootel");
      await desk.click(await desk.findByRole("button", { name: "Sync failed with status 500 Internal Server Error" }));
      const details = await desk.shown(await desk.findByRole("dialog", { name: "Vea üksikasjad" }));
      const pre = await details.findElement({ css: "pre" });
      assert.match(await pre.getText(), new RegExp(`^POST ${literal(portal.url)}/api/sync/device-cycle\\s+Request body:.*Response body:\\s+oops$`, "s"));
      await desk.screenshot("desk-periphery-error-details");
      await desk.click(await desk.findByRole("button", { name: "Sulge" }));
      await desk.gone(details, "the details");
    } finally {
      portal.answerNormally();
    }
    assert.deepEqual(await desk.invoke("desktop_force_sync"), { ok: null });
    await desk.waitForText("ühendatud · 0 ootel");
  });

  it("hands an information page's web links to the desktop's browser while the window stays on the page", async () => {
    await desk.click(await desk.findByRole("button", { name: "Infolehed" }));
    const pages = await desk.shown(await desk.findByRole("dialog", { name: "Infolehed" }));
    await desk.findByRole("tab", { name: "Juhend", selected: true });

    // Colours through the editor's variables, which is why style attributes stay.
    const colours = await driver.executeScript(
      `const dialog = arguments[0];
       const probe = (css) => { const d = document.createElement("div"); d.style.cssText = css; dialog.appendChild(d);
         const s = getComputedStyle(d); const v = [s.color, s.backgroundColor]; d.remove(); return v; };
       const text = [...dialog.querySelectorAll("p")].find((p) => p.textContent.startsWith("Registreerimine"));
       return { text: getComputedStyle(text).color, mark: getComputedStyle(text.querySelector("mark")).backgroundColor,
                blue: probe("color: hsl(202, 54%, 43%)")[0], yellow: probe("background-color: #fef9c3")[1] };`,
      pages,
    );
    assert.deepEqual([colours.text, colours.mark], [colours.blue, colours.yellow]);
    await desk.screenshot("desk-periphery-info-pages");

    await desk.click(await desk.findByRole("link", { name: "Kirjuta korraldajale" }));
    await desk.click(await desk.findByRole("link", { name: "Täielik juhend" }));
    await desk.click(await desk.findByRole("link", { name: "Tulemused" }));
    await desk.waitForOpenedUrl(INFO_LINKS.https);
    const ajakava = await desk.findByRole("link", { name: "Ajakava" });
    await driver.actions({ async: true }).move({ origin: ajakava }).press(Button.MIDDLE).release(Button.MIDDLE).perform();
    await desk.waitForOpenedUrl(INFO_LINKS.http);
    assert.deepEqual(desk.openedUrls(), [INFO_LINKS.https, INFO_LINKS.http]);
    assert.equal(await driver.getCurrentUrl(), PAGE_URL);
    // The page kept every link to itself: the window had nothing to refuse.
    assert.doesNotMatch(desk.log(), /Refused navigation/);

    await desk.click(await desk.findByRole("tab", { name: "Ohutus" }));
    await desk.waitForText("Kontrollaeg on 3 tundi.");
    assert.deepEqual(
      await driver.executeScript("return [window.__infoScriptRan ?? null, arguments[0].querySelectorAll('iframe, script').length]", pages),
      [null, 0],
    );
    // Without its script address it is no link any more.
    await desk.click(await desk.findByText("Ohtlik link"));
    assert.equal(await driver.executeScript("return window.__infoScriptRan ?? null"), null);

    await desk.click(await desk.findByRole("button", { name: "Sulge" }));
    await desk.gone(pages, "the pages");
    assert.equal(await driver.getCurrentUrl(), PAGE_URL);
  });

  it("shows a registration made now in the recent list and in the full list", async () => {
    const made = await desk.invoke("desktop_create_registration", {
      request: { eventId: TODAY_EVENT_ID, competitorId: "c-mari", courseId: "kk-pikk", competitionGroupName: "N21", paidPriceCents: 800, paymentMethod: "cash" },
    });
    assert.ok(made.ok, JSON.stringify(made));
    const [mine] = made.ok.recentRegistrations;
    const time = await desk.timeOfDay(mine.createdAtDevice);
    const amount = await desk.euros(mine.paidPriceCents);

    // The page learns of it with the reload after the sync that the registration started.
    await desk.waitForText("Viimased registreerimised (1)");
    const row = await desk.findByRole("button", { name: new RegExp(`^${literal(time)}\\s*Tamm Mari\\s*Pikk\\s*${literal(amount)}$`) });
    assert.ok(await row.isDisplayed());
    await desk.waitForText(new RegExp(`Viimased 2\\s*${literal(amount)}`));
    await desk.screenshot("desk-periphery-recent");

    await desk.click(await desk.findByRole("button", { name: "Vaata kõiki" }));
    const all = await desk.shown(await desk.findByRole("dialog", { name: "Registreeritud võistlejad (1)" }));
    const cells = await driver.executeScript(
      "return [...arguments[0].querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent))",
      all,
    );
    assert.deepEqual(cells, [["1", time, "30001", "Mari", "Tamm", "Pikk", amount]]);
    await desk.screenshot("desk-periphery-all-registrations");

    await desk.click(await desk.findByRole("cell", { name: "30001" }));
    await desk.gone(all, "the full list");
  });
});
