// The registration dialog saves what it shows, for a newcomer claimed without gender and birth
// year: the store's row names no group for them (it knows no year), while their registration is
// in M21. A payment change reaches the store and the portal; a gender that leaves no group
// eligible saves nothing. At text size 2.5 the chips grow with their text, and a save held behind
// another program's write shows that it waits, then lands; so does a settings save. Screenshots:
// registration-dialog-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, waitUntil } from "./support/index.mjs";

const GROUP = "Võistlusgrupp *";
const CODE = "99002";
const SYNC_WAIT = { timeout: 30000 };

describe("the registration dialog in the window", () => {
  const fixture = defaultFixture();
  const year = Number(fixture.events[0].startDate.slice(0, 4));
  // Every group has a year bound, and the youngest is for boys only.
  fixture.competitionGroups = [
    { name: "M21", gender: "male", minYear: year - 34, maxYear: year - 21, priceCents: 1500 },
    { name: "N21", gender: "female", minYear: year - 34, maxYear: year - 21, priceCents: 1500 },
    { name: "M12", gender: "male", minYear: year - 12, maxYear: null, priceCents: 500 },
  ];
  const todayEvent = fixture.events.find((e) => e.eventId === TODAY_EVENT_ID);
  let portal;
  let desk;

  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const shot = async (name) => {
    await pause(500);
    await desk.screenshot(`registration-dialog-${name}`);
  };
  const closed = () => waitUntil(async () => (await desk.count("[role=dialog]")) === 0, { message: "the dialog closed" });
  const open = async () => {
    await desk.click(await desk.findByText(CODE, { selector: ".competitor-row *" }));
    return desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
  };
  // A select's menu is still moving in for a moment after it opens.
  const choose = async (label, option) => {
    await desk.click(await desk.findByRole("combobox", { name: label }));
    const menu = await desk.findByRole("listbox");
    await pause(400);
    await desk.click(await desk.findByRole("option", { name: option }));
    await desk.gone(menu, "the menu");
  };
  const groupShown = async () => desk.textOf(await desk.findByRole("combobox", { name: GROUP }));
  const pressed = async (name) => (await (await desk.findByRole("button", { name })).getAttribute("aria-pressed")) === "true";
  const registrations = () =>
    desk.queryStore(
      "SELECT course_id, competition_group_name, paid_price_cents, payment_method FROM registrations WHERE competitor_id = ? ORDER BY local_seq",
      [CODE],
    );
  const newest = async () => (await registrations()).at(-1);
  const waitForMethod = (method) =>
    waitUntil(async () => (await newest())?.payment_method === method, { message: `the store holding ${method}` });
  const storeRowGroup = async () => {
    const answer = await desk.invoke("desktop_query_competitors", { request: { filterId: "all", query: CODE } });
    return answer.ok.rows.find((r) => r.competitorId === CODE).selectedCompetitionGroupName;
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

  it("claims a newcomer without gender and birth year into M21", async () => {
    await press("Lisa võistleja");
    await desk.shown(await desk.findByRole("dialog", { name: "Lisa uus võistleja" }));
    await (await desk.findByRole("textbox", { name: /KAV kood/ })).sendKeys(CODE);
    await choose(/Võistlusgrupp/, "M21");
    await press("Pikk");
    await press("Salvesta");
    await closed();
    await waitUntil(async () => (await registrations()).length === 1, { message: "the newcomer registered" });
    assert.deepEqual(await registrations(), [{ course_id: "kk-pikk", competition_group_name: "M21", paid_price_cents: 1500, payment_method: "cash" }]);
    // Without a year the store finds no group for them.
    assert.equal(await storeRowGroup(), null);
  });

  it("saves a change to debt and then to cash, and the portal receives the cash payment", async () => {
    await open();
    assert.equal(await groupShown(), "M21");
    await press("Võlg");
    await shot("1-debt");
    await press("Salvesta");
    await closed();
    await waitForMethod("debt");

    await open();
    assert.equal(await groupShown(), "M21");
    assert.ok(await pressed("Võlg"), "the dialog opens with the debt");
    await press("Sula");
    await shot("2-cash");
    await press("Salvesta");
    await closed();
    await waitForMethod("cash");
    assert.deepEqual(await newest(), { course_id: "kk-pikk", competition_group_name: "M21", paid_price_cents: 1500, payment_method: "cash" });

    await waitUntil(
      () => {
        const held = portal.registrations(TODAY_EVENT_ID).filter((r) => r.competitorId === CODE);
        return held.length === 1 && held[0].paymentMethod === "cash";
      },
      { ...SYNC_WAIT, message: "the portal holding the cash payment" },
    );
    const [received] = portal.registrations(TODAY_EVENT_ID).filter((r) => r.competitorId === CODE);
    assert.deepEqual([received.courseId, received.competitionGroupName, received.paidPriceCents], ["kk-pikk", "M21", 1500]);
  });

  it("saves no group when the chosen gender leaves none eligible", async () => {
    const before = { registrations: await registrations(), selections: await desk.queryStore("SELECT * FROM competition_group_selections") };
    await open();
    // Ten years old: only the boys' group fits, and it takes the registration's place.
    await (await desk.findByRole("textbox", { name: "Sünniaeg" })).sendKeys(`${year - 10}-05-01`);
    await waitUntil(async () => (await groupShown()) === "M12", { message: "M12 shown" });
    await choose("Sugu", "Naine");
    await waitUntil(async () => (await groupShown()) === "Võistlusgruppe pole", { message: "no group shown" });
    await press("Salvesta");
    await desk.findByText("Võistlusgrupp on kohustuslik");
    await shot("3-no-group");
    assert.deepEqual(await registrations(), before.registrations);
    assert.deepEqual(await desk.queryStore("SELECT * FROM competition_group_selections"), before.selections);
    assert.deepEqual(await desk.queryStore("SELECT gender, dob FROM source_competitors WHERE competitor_id = ?", [CODE]), [{ gender: null, dob: null }]);
    await press("Loobu");
    await closed();
  });

  // Every chip of the dialog against the text it carries, and every text against the boxes that
  // clip it (the content's own scrolling aside): what is cut, by how much.
  const CUT_TEXTS = `
    const [paper] = arguments;
    const cut = [];
    const box = (r) => ({ top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height });
    const textBox = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return range.getBoundingClientRect();
    };
    const chips = [...paper.querySelectorAll(".MuiChip-root")].map((chip) => {
      const label = chip.querySelector(".MuiChip-label");
      const c = chip.getBoundingClientRect();
      const t = textBox(label);
      if (c.top > t.top + 0.5 || c.bottom < t.bottom - 0.5) cut.push("chip " + label.textContent + ": " + c.height + " px tall for a text of " + t.height);
      if (label.scrollWidth > label.clientWidth + 0.5) cut.push("chip " + label.textContent + " cut across");
      return { text: label.textContent, fontSize: getComputedStyle(chip).fontSize, chip: box(c), label: box(t) };
    });
    const scroller = paper.querySelector(".MuiDialogContent-root");
    const walker = document.createTreeWalker(paper, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const t = range.getBoundingClientRect();
      if (t.width === 0) continue;
      for (let e = node.parentElement; e && e !== paper && e !== scroller; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.opacity === "0" || s.visibility === "hidden") break;
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const r = e.getBoundingClientRect();
        if (t.top < r.top - 0.5 || t.bottom > r.bottom + 0.5 || t.left < r.left - 0.5 || t.right > r.right + 0.5) {
          cut.push(JSON.stringify(node.data.trim()) + " cut by its " + e.tagName.toLowerCase() + "." + [...e.classList].join("."));
          break;
        }
      }
    }
    return { cut, chips };`;

  // The text size, as the operator sets it: the settings' slider by keyboard, then Salvesta.
  async function setTextScale(scale) {
    await press("Ava seaded");
    const settings = await desk.shown(await desk.findByRole("dialog", { name: "Seaded" }));
    const slider = await desk.findByRole("slider");
    await slider.sendKeys(Key.HOME, ...Array(Math.round((scale - 1) * 10)).fill(Key.ARROW_RIGHT));
    await desk.waitForText(`Teksti suurus: ${scale.toFixed(1)}x`);
    await press("Salvesta");
    await desk.gone(settings, "the settings");
  }

  it("at text size 2.5 cuts no text, and a save that waits for the store shows it, then lands", async () => {
    await setTextScale(2.5);
    // Mari Tamm wants a waterproof map on Pikk: the course is taken, and N21 is hers.
    await desk.click(await desk.findByText("30001", { selector: ".competitor-row *" }));
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
    const paper = await dialog.findElement({ css: ".MuiDialog-paper" }).catch(() => dialog);
    await desk.findByText("Veekindel kaart");
    assert.ok(await pressed("Pikk"), "the map course is taken");
    const { cut, chips } = await desk.driver.executeScript(CUT_TEXTS, paper);
    assert.deepEqual(chips.map((c) => [c.text, c.fontSize]), [["Veekindel kaart", "30px"]]);
    assert.deepEqual(cut, []);
    await shot("4-text-size-2.5");

    // Another program holds the store's write lock: the save's first command waits for it.
    const lock = desk.lockStore(4000);
    await lock.held;
    await press("Salvesta");
    const save = await desk.findByRole("button", { name: "Salvesta" });
    await waitUntil(async () => (await save.findElements({ css: "[role=progressbar]" })).length === 1, { message: "a spinner on Salvesta" });
    for (const name of ["Salvesta", "Loobu", "Sula", "Pikk"]) {
      assert.equal(await (await desk.findByRole("button", { name })).isEnabled(), false, `${name} disabled while the save waits`);
    }
    assert.equal(await save.getAttribute("textContent"), "Salvesta");
    await desk.screenshot("registration-dialog-5-save-waits");
    lock.release();
    await lock.released;
    await closed();
    assert.deepEqual(
      await desk.queryStore("SELECT course_id, competition_group_name FROM registrations WHERE competitor_id = 'c-mari'"),
      [{ course_id: "kk-pikk", competition_group_name: "N21" }],
    );
  });

  it("waits in the settings with the same waiting button while the store is held", async () => {
    await press("Ava seaded");
    const settings = await desk.shown(await desk.findByRole("dialog", { name: "Seaded" }));
    await (await desk.findByRole("slider")).sendKeys(Key.HOME);
    await desk.waitForText("Teksti suurus: 1.0x");
    const lock = desk.lockStore(4000);
    await lock.held;
    await press("Salvesta");
    const save = await desk.findByRole("button", { name: "Salvesta" });
    await waitUntil(async () => (await save.findElements({ css: "[role=progressbar]" })).length === 1, { message: "a spinner on Salvesta" });
    assert.equal(await save.isEnabled(), false);
    assert.equal(await (await desk.findByRole("button", { name: "Loobu" })).isEnabled(), false);
    assert.equal(await save.getAttribute("textContent"), "Salvesta");
    // The spinner starts as a dot; a moment on, its arc shows as the operator sees it.
    await pause(700);
    await desk.screenshot("registration-dialog-6-settings-save-waits");
    lock.release();
    await lock.released;
    await desk.gone(settings, "the settings");
  });
});
