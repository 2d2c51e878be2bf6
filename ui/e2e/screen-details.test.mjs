// The screen's details as a busy operator meets them, in the real window against the loopback
// portal: a double click that opens a dialog leaves it open, every closed dialog hands the focus
// back to the search, a competitor opened from the registration lists is scrolled to under "Kõik",
// and the layout holds at the text sizes 1.0, 1.5 and 2.5. Screenshots: screen-details-*.png.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { TODAY_EVENT_ID, defaultFixture, eventLabel, largeRegister, literal, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const LONG_EVENT_NAME = "Eesti orienteerumise meistrivõistlused lühirajal, Nõmme mets";
const LONG_KAV = "EST2026000123456789";
const HIGHLIGHT = "rgb(255, 243, 224)";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Another desk's registration, as the portal hands it back.
const registration = (n, competitorId, courseId, competitionGroupName, cents) => ({
  registrationId: `6f1c2a9e-0000-4000-8000-00000000000${n}`,
  deviceId: "teine-laud",
  eventId: TODAY_EVENT_ID,
  competitorId,
  courseId,
  competitionGroupName,
  priceCents: cents,
  paidPriceCents: cents,
  paymentMethod: "cash",
  createdAtDevice: new Date(Date.now() - (10 - n) * 60000).toISOString().replace(/\.\d+Z$/, "Z"),
  localSeq: n,
});

describe("screen details", () => {
  const fixture = defaultFixture();
  const today = fixture.events.find((e) => e.eventId === TODAY_EVENT_ID);
  today.name = LONG_EVENT_NAME;
  const year = Number(today.startDate.slice(0, 4));
  fixture.competitors.push({
    competitorId: "c-pikk",
    kavNumber: LONG_KAV,
    firstName: "Kristjan",
    lastName: "Pikkkood",
    gender: "male",
    dob: `${year - 40}-05-05`,
    club: "OK Ilves",
    siCard: null,
  });
  // Three hundred members of the free-entry group fill "Kõik" before Tamm and Šmidt, who are
  // registered by another desk and so listed there too.
  const bulk = largeRegister(300, { prefix: "Saar" });
  fixture.competitors.push(...bulk);
  fixture.paymentGroups.find((g) => g.paymentGroupId === "pg-vaba").competitors.push(
    ...bulk.map((c) => ({ competitorId: c.competitorId, priceOverrideCents: null, compensatedEvents: null, eventsAttended: 0 })),
  );
  fixture.registrations = [
    registration(1, "c-toomas", "kk-keskmine", "Avatud", 1000),
    registration(2, "c-sander", "kk-pikk", "M21", 1500),
    registration(3, "c-pikk", "kk-luhike", "M35", 1200),
  ];
  // A reader that is listed but cannot be opened: its failure names the long path.
  const readerPath = join(mkdtempSync(join(tmpdir(), "quillonda-lugeja-")), "usb-SPORTident-main-station-ammu-lahti-uhendatud-port0");

  let portal;
  let desk;
  let driver;

  before(async () => {
    assert.equal(LONG_EVENT_NAME.length, 60);
    portal = await startPortal({ fixture });
    desk = await startDesk({ settings: portal.settings, env: { QUILLONDA_TEST_SERIAL_PORT: readerPath } });
    driver = desk.driver;
    await desk.chooseEvent(today);
    await desk.findByRole("button", { name: /Tamm Toomas/ });
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const dialog = async (name) => desk.shown(await desk.findByRole("dialog", { name }));
  const search = () => desk.findByRole("searchbox");
  const firstNames = () => driver.executeScript(`return [...document.querySelectorAll(".competitor-row .cell:nth-child(2)")].map((c) => c.textContent)`);
  // Types into the search and waits for its answer: the rows of exactly these first names.
  const searchFor = async (text, names) => {
    const field = await search();
    // The whole text replaced, as typed over a selection.
    await driver.executeScript("arguments[0].focus(); arguments[0].select();", field);
    await field.sendKeys(text);
    const wanted = JSON.stringify([...names].sort());
    await waitUntil(async () => JSON.stringify((await firstNames()).sort()) === wanted, {
      message: `the rows of ${names.join(", ")} found by ${text}`,
    }).catch(async (e) => {
      throw new Error(`${e.message}; the search holds ${await field.getAttribute("value")}, the rows ${(await firstNames()).slice(0, 10).join(", ")}`);
    });
  };
  const rowCell = (text) => desk.findByText(text, { selector: ".competitor-row .cell" });

  // The operator's double click: two presses at one spot, as WebDriver's actions send them.
  const doubleClick = (element) =>
    waitUntil(
      async () => {
        await desk.steady(element);
        return driver
          .actions()
          .doubleClick(element)
          .perform()
          .then(
            () => true,
            (e) => (e.name === "ElementClickInterceptedError" ? false : Promise.reject(e)),
          );
      },
      { timeout: 5000, interval: 100, message: "a double click that reached its element" },
    );

  const escape = () => driver.actions().sendKeys(Key.ESCAPE).perform();

  // A screenshot once every fade and ripple has ended (a blinking bar's endless pulse aside).
  const still = async (name) => {
    await waitUntil(
      () =>
        driver.executeScript(
          "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)",
        ),
      { message: "the window at rest" },
    );
    return desk.screenshot(name);
  };

  // Each step starts on the bare screen, whatever the step before it left open.
  beforeEach(async () => {
    for (let tries = 0; tries < 5 && (await driver.executeScript("return !!document.querySelector('[role=dialog]')")); tries++) {
      await escape();
      await sleep(400);
    }
  });

  it("keeps open the dialog that a double click opened", async () => {
    // A sync error, so that the status bar offers its details too.
    portal.answerWith(500, "oops");
    await desk.invoke("desktop_force_sync");
    const errorLink = await desk.findByRole("button", { name: /Sync failed with status 500/ });
    portal.answerNormally();

    await searchFor("Mari", ["Mari"]);
    const openers = [
      ["a list row", () => rowCell("Mari"), "Võistleja andmed"],
      ["the gear button", () => desk.findByRole("button", { name: "Ava seaded" }), "Seaded"],
      ["the newcomer button", () => desk.findByRole("button", { name: "Lisa võistleja" }), "Lisa uus võistleja"],
      ["the event bar", () => desk.findByRole("button", { name: new RegExp(`^${literal(eventLabel(today))}`) }), "Vali võistlus"],
      ["Vaata kõiki", () => desk.findByRole("button", { name: "Vaata kõiki" }), /^Registreeritud võistlejad/],
      ["the information button", () => desk.findByRole("button", { name: "Infolehed" }), "Infolehed"],
      ["the sync error", async () => errorLink, "Vea üksikasjad"],
    ];
    const closedAgain = [];
    for (const [what, opener, name] of openers) {
      await doubleClick(await opener());
      // A busy machine can take seconds to show a dialog.
      const opened = await desk.find("Role", "dialog", { name }).catch(() => null);
      // Far longer than the 18 ms in which the second click used to close it again.
      await sleep(700);
      if (!opened || !(await opened.isDisplayed().catch(() => false))) closedAgain.push(what);
      else {
        if (what === "a list row") await still("screen-details-double-click");
        await escape();
        await desk.gone(opened, `the dialog of ${what}`);
      }
    }
    assert.deepEqual(closedAgain, []);
  });

  // The search holds the focus with its text selected: typing replaces it at once.
  async function typedIntoSearch(text) {
    await waitUntil(
      () =>
        driver.executeScript(
          `const a = document.activeElement;
           return a?.type === "search" && a.value !== "" && a.selectionStart === 0 && a.selectionEnd === a.value.length;`,
        ),
      { timeout: 3000, message: "the search focused with its text selected" },
    );
    await driver.actions().sendKeys(text).perform();
    assert.equal(await (await search()).getAttribute("value"), text);
  }

  it("gives the focus back to the search whenever a dialog closes and none opens in its place", async () => {
    await searchFor("Tamm", ["Mari", "Toomas"]);
    const closings = [
      ["registration, Loobu", async () => desk.click(await rowCell("Mari")), "Võistleja andmed", () => press("Loobu")],
      ["registration, Escape", async () => desk.click(await rowCell("Mari")), "Võistleja andmed", escape],
      [
        "registration, Salvesta",
        async () => desk.click(await rowCell("Mari")),
        "Võistleja andmed",
        // Her map preference has chosen her course already.
        () => press("Salvesta"),
      ],
      ["newcomer, Loobu", () => press("Lisa võistleja"), "Lisa uus võistleja", () => press("Loobu")],
      ["settings, Loobu", () => press("Ava seaded"), "Seaded", () => press("Loobu")],
      ["picker, Loobu", () => press(new RegExp(`^${literal(eventLabel(today))}`)), "Vali võistlus", () => press("Loobu")],
      ["information pages, close", () => press("Infolehed"), "Infolehed", () => press("Sulge")],
      ["all registrations, close", () => press("Vaata kõiki"), /^Registreeritud võistlejad/, () => press("Sulge")],
    ];
    const unfocused = [];
    for (const [what, open, name, close] of closings) {
      await open();
      const shown = await dialog(name);
      await close();
      await desk.gone(shown, `the dialog of ${what}`);
      try {
        await typedIntoSearch("Tamm");
      } catch (e) {
        unfocused.push(`${what}: ${e.message}`);
        await searchFor("Tamm", ["Mari", "Toomas"]);
      }
    }
    assert.deepEqual(unfocused, []);

    // A row of the full list closes it and opens the competitor in its place: the focus goes
    // into that dialog, and to the search once it closes.
    await press("Vaata kõiki");
    await dialog(/^Registreeritud võistlejad/);
    await desk.click(await desk.findByText("Toomas", { selector: "td" }));
    const competitor = await dialog("Võistleja andmed");
    assert.equal(await driver.executeScript("return !!document.activeElement?.closest('[role=dialog]')"), true);
    await press("Loobu");
    await desk.gone(competitor, "the registration dialog");
    await typedIntoSearch("Tamm");
  });

  // Where the competitor's row stands in the list's scrolling body, and how it is drawn.
  const rowLook = (competitorId) =>
    driver.executeScript(
      `const row = document.querySelector('.competitor-row[data-competitor-id="' + arguments[0] + '"]');
       if (!row) return null;
       const body = document.querySelector(".competitor-body").getBoundingClientRect();
       const r = row.getBoundingClientRect();
       return { inView: r.top >= body.top && r.bottom <= body.bottom, background: row.style.backgroundColor };`,
      competitorId,
    );
  const shownAndHighlighted = (competitorId) =>
    waitUntil(
      async () => {
        const look = await rowLook(competitorId);
        return look?.inView && look.background === HIGHLIGHT;
      },
      { timeout: 2000, interval: 50, message: `the row of ${competitorId} in view and highlighted` },
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await rowLook(competitorId))}`);
    });

  // The list's own count of its rows: rows far from the view are not drawn, so a row's absence
  // from the page does not tell whether it is listed.
  const listCount = () => driver.executeScript(`return document.querySelector(".competitor-footer")?.textContent ?? ""`);
  const coveredMembers = (paymentGroupId) =>
    fixture.paymentGroups
      .find((g) => g.paymentGroupId === paymentGroupId)
      .competitors.filter((m) => m.compensatedEvents == null || (m.eventsAttended ?? 0) < m.compensatedEvents).length;
  const groupAlone = (paymentGroupId) =>
    waitUntil(async () => (await listCount()) === `${coveredMembers(paymentGroupId)} näidatud`, { message: "the group's rows alone" });

  it("scrolls to the competitor opened from the registration lists while a group filter hid them", async () => {
    if ((await (await search()).getAttribute("value")) !== "") await press("Tühjenda otsing");
    await desk.findByRole("button", { name: "Kõik", pressed: true });
    await waitUntil(async () => Number.parseInt(await listCount(), 10) > coveredMembers("pg-vaba"), { message: "the rows of Kõik" });
    await press("OK Ilves");
    await groupAlone("pg-ilves");
    assert.ok(await rowLook("c-mari"), "Mari listed under OK Ilves");
    await desk.click(await desk.findByRole("button", { name: /Tamm Toomas/ }));
    const fromRecent = await dialog("Võistleja andmed");
    // Behind the open dialog, so out of the operator's reach for now.
    await desk.findByRole("button", { name: "Kõik", pressed: true, hidden: true });
    await shownAndHighlighted("c-toomas");
    await still("screen-details-opened-from-recent");
    await press("Loobu");
    await desk.gone(fromRecent, "the registration dialog");

    await press("Vabapääs");
    await groupAlone("pg-vaba");
    await press("Vaata kõiki");
    await dialog(/^Registreeritud võistlejad/);
    await desk.click(await desk.findByText("Šmidt", { selector: "td" }));
    const fromAll = await dialog("Võistleja andmed");
    await shownAndHighlighted("c-sander");
    await press("Loobu");
    await desk.gone(fromAll, "the registration dialog");
  });

  // The text size, as the operator sets it: the settings' slider by keyboard, then Salvesta.
  async function setTextScale(scale) {
    await press("Ava seaded");
    const settings = await dialog("Seaded");
    const slider = await desk.findByRole("slider");
    await slider.sendKeys(Key.HOME, ...Array(Math.round((scale - 1) * 10)).fill(Key.ARROW_RIGHT));
    await desk.waitForText(`Teksti suurus: ${scale.toFixed(1)}x`);
    await press("Salvesta");
    await desk.gone(settings, "the settings");
  }

  // Measured facts of the layout in the window; each list names what went wrong.
  const SCREEN_FACTS = `
    const [bar, label] = arguments;
    const wrong = [];
    const r = bar.getBoundingClientRect();
    if (r.left < -0.5 || r.right > innerWidth + 0.5) wrong.push("event bar spills past the window: " + r.left + ".." + r.right);
    if (bar.title !== label) wrong.push("event bar title: " + JSON.stringify(bar.title));
    const text = [...bar.querySelectorAll("*")].find((e) => e.textContent === label && e.children.length === 0);
    if (!text) wrong.push("event bar text not found");
    else {
      const t = text.getBoundingClientRect();
      if (t.left < -0.5 || t.right > innerWidth + 0.5) wrong.push("event bar text spills: " + t.left + ".." + t.right);
      if (text.scrollWidth > text.clientWidth && getComputedStyle(text).textOverflow !== "ellipsis") wrong.push("event bar text cut without an ellipsis");
    }
    const kav = [...document.querySelectorAll(".competitor-row .cell")].find((c) => c.textContent === arguments[2]);
    if (!kav) wrong.push("no KAV cell");
    else {
      const range = document.createRange();
      range.selectNodeContents(kav);
      const tops = new Set([...range.getClientRects()].map((q) => Math.round(q.top)));
      if (tops.size !== 1) wrong.push("KAV number on " + tops.size + " lines");
      const s = getComputedStyle(kav);
      if (kav.scrollWidth > kav.clientWidth && s.textOverflow !== "ellipsis") wrong.push("KAV number cut without an ellipsis");
      if (kav.scrollWidth > kav.clientWidth && s.overflowX === "visible") wrong.push("KAV number spills out of its column");
    }
    return wrong;`;

  // Lines a text stands on, and whether any word of it is broken across lines.
  const TEXT_LINES = `
    // Lines of the text itself (an icon beside it is no line).
    const lines = (element) => {
      const tops = new Set();
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const q of range.getClientRects()) if (q.width > 0) tops.add(Math.round(q.top));
      }
      return tops.size;
    };
    const brokenWords = (element) => {
      const broken = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(/\\S+/g)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
          if (tops.size > 1) broken.push(m[0]);
        }
      }
      return broken;
    };
    const inside = (inner, outer) => {
      const a = inner.getBoundingClientRect();
      const b = outer.getBoundingClientRect();
      return a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
    };`;

  const DIALOG_FACTS = `${TEXT_LINES}
    const [paper] = arguments;
    const wrong = [];
    const remove = [...paper.querySelectorAll("button")].find((b) => b.textContent === "Eemalda registreerimine");
    if (!remove) wrong.push("no remove button");
    else {
      if (!inside(remove, paper)) wrong.push("remove button outside the dialog");
      if (remove.scrollWidth > remove.clientWidth + 0.5) wrong.push("remove label spills out of its button");
      const broken = brokenWords(remove);
      if (broken.length) wrong.push("remove label broken inside " + broken.join(", "));
      const actions = remove.parentElement;
      if (actions.scrollWidth > actions.clientWidth + 0.5) wrong.push("action row wider than the dialog");
    }
    const group = paper.querySelector('[role="group"][aria-labelledby]');
    const courses = [...paper.querySelectorAll("button")].filter((b) => ["Pikk", "Keskmine", "Lühike", "?"].includes(b.textContent));
    if (courses.length !== 4) wrong.push(courses.length + " course buttons");
    for (const b of courses) {
      const s = getComputedStyle(b);
      for (const side of ["Top", "Right", "Bottom", "Left"]) {
        if (parseFloat(s["border" + side + "Width"]) < 1 || s["border" + side + "Color"] === "rgba(0, 0, 0, 0)" || s["border" + side + "Style"] === "none") {
          wrong.push("course " + b.textContent + " without its " + side.toLowerCase() + " border");
        }
      }
      for (const corner of ["TopLeft", "TopRight", "BottomRight", "BottomLeft"]) {
        if (parseFloat(s["border" + corner + "Radius"]) < 4) wrong.push("course " + b.textContent + " with a square " + corner + " corner");
      }
      if (!inside(b, paper)) wrong.push("course " + b.textContent + " outside the dialog");
    }
    const rows = new Set(courses.map((b) => Math.round(b.getBoundingClientRect().top))).size;
    return { wrong, courseRows: rows };`;

  const SETTINGS_FACTS = `${TEXT_LINES}
    const [paper, failure] = arguments;
    const wrong = [];
    for (const label of ["Ühenda SI lugejaga", "Sünkrooni kohe", "Värskenda võistlejaid"]) {
      const button = [...paper.querySelectorAll("button")].find((b) => b.textContent === label);
      if (!button) { wrong.push("no button " + label); continue; }
      if (lines(button) !== 1) wrong.push(label + " on " + lines(button) + " lines");
      if (!inside(button, paper)) wrong.push(label + " outside the dialog");
    }
    const text = [...paper.querySelectorAll("p, span")].find((e) => e.textContent === failure);
    if (!text) wrong.push("no reader failure text");
    else {
      if (!inside(text, paper)) wrong.push("reader failure outside the dialog");
      if (text.scrollWidth > text.clientWidth + 0.5) wrong.push("reader failure spills out of its box");
    }
    if (paper.scrollWidth > paper.clientWidth + 0.5) wrong.push("dialog scrolls sideways");
    return wrong;`;

  it("keeps its layout at every text size", async () => {
    const label = eventLabel(today);
    // The reader's failure stays beside its button from one opening to the next.
    await press("Ava seaded");
    let settings = await dialog("Seaded");
    await press("Ühenda SI lugejaga");
    const failure = `Failed to open serial port ${readerPath}: No such file or directory`;
    await desk.waitForText(failure);
    await press("Loobu");
    await desk.gone(settings, "the settings");

    const problems = [];
    for (const scale of [1.0, 1.5, 2.5]) {
      const at = `${scale.toFixed(1)}x`;
      await setTextScale(scale);
      // From other rows, so that the wait sees this search's own answer.
      await searchFor("Tamm", ["Mari", "Toomas"]);
      const cutCodes = await driver.executeScript(
        `return [...document.querySelectorAll(".competitor-row .cell.kav")].filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent)`,
      );
      problems.push(...cutCodes.map((code) => `${at} screen: the ordinary code ${code} cut`));
      await searchFor(LONG_KAV.slice(0, 7), ["Kristjan"]);
      const kav = await rowCell(LONG_KAV);
      const bar = await desk.findByRole("button", { name: new RegExp(`^${literal(label)}`) });
      problems.push(...(await driver.executeScript(SCREEN_FACTS, bar, label, LONG_KAV)).map((p) => `${at} screen: ${p}`));
      await still(`screen-details-screen-${at}`);

      await desk.click(kav);
      const registration = await dialog("Võistleja andmed");
      const paper = await registration.findElement({ css: ".MuiDialog-paper" }).catch(() => registration);
      const facts = await driver.executeScript(DIALOG_FACTS, paper);
      problems.push(...facts.wrong.map((p) => `${at} registration dialog: ${p}`));
      if (scale === 2.5 && facts.courseRows < 2) problems.push("2.5x registration dialog: the course buttons did not wrap");
      await still(`screen-details-registration-${at}`);
      await press("Loobu");
      await desk.gone(registration, "the registration dialog");

      await press("Ava seaded");
      settings = await dialog("Seaded");
      await press("Süsteemi seaded");
      await desk.findByRole("button", { name: "Värskenda võistlejaid" });
      await desk.waitForText(failure);
      await desk.painted();
      problems.push(...(await driver.executeScript(SETTINGS_FACTS, settings, failure)).map((p) => `${at} settings: ${p}`));
      await still(`screen-details-settings-${at}`);
      await press("Loobu");
      await desk.gone(settings, "the settings");
    }

    // A name far wider than the window: cut in the bar, whole in its title.
    const longer = `${LONG_EVENT_NAME} – ${LONG_EVENT_NAME}`;
    portal.setFixture((draft) => {
      draft.events.find((e) => e.eventId === TODAY_EVENT_ID).name = longer;
    });
    await desk.invoke("desktop_force_sync");
    const longerLabel = eventLabel({ ...today, name: longer });
    const bar = await desk.findByRole("button", { name: new RegExp(`^${literal(longerLabel)}`) });
    problems.push(...(await driver.executeScript(SCREEN_FACTS, bar, longerLabel, LONG_KAV)).map((p) => `longer name: ${p}`));
    await still("screen-details-screen-longer-name");
    if (problems.length) console.log(problems.join("\n"));
    assert.deepEqual(problems, []);
  });
});
