// Long lists at the largest text size, in the real window: a register of 100,000 competitors
// (long names that wrap at 2.5) with 1,500 registrations, written straight into the store
// (quillonda-make-store), no portal. A jump, an open from the recent registrations and a save
// leave their row in the middle of the view; a new search shows its first row, also from far down
// a long list; a letter pressed while a search is on its way ends where the bar says; a
// registration whose competitor the search hides opens nothing, then or later; the start shows no
// "Võistlejaid ei leitud." before the first rows. Screenshots: long-lists-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { env, startDesk, todayLocalDate, waitUntil } from "./support/index.mjs";
import { writeStore } from "./support/store.mjs";

const ROUNDS = 5;
const EMPTY = "Võistlejaid ei leitud.";
const LOADING = "Võistlejate laadimine...";

// Runs in the page: resolves once `measure` has given the same value over ten frames in a row
// (the list at rest), with that value.
const AT_REST = `
  const atRest = (measure) => new Promise((resolve) => {
    let last = null;
    let same = 0;
    const frame = () => {
      const now = JSON.stringify(measure());
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 10) resolve(JSON.parse(now));
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const body = () => document.querySelector(".competitor-body");
  // The row's middle from the view's middle, and the row's height.
  const placeOf = (row) => {
    if (!row) return null;
    const view = body().getBoundingClientRect();
    const place = row.getBoundingClientRect();
    return { off: Math.round(place.top + place.height / 2 - (view.top + view.height / 2)), height: Math.round(place.height), text: row.textContent };
  };
`;

describe("long lists at text size 2.5", () => {
  const scratch = mkdtempSync(join(tmpdir(), "quillonda-long-lists-"));
  let desk;
  let defaultFooter;
  let mFooter;

  const page = (body, ...args) =>
    desk.inPage(`async (q, ...args) => { ${AT_REST} return (${body})(...args); }`, ...args).then((r) => {
      if (r.error) throw new Error(JSON.stringify(r.error));
      return r.ok;
    });
  const footer = () => page(`() => document.querySelector(".competitor-footer")?.textContent ?? null`);
  // Typed as the field receives it, and waited for: the rows of `shows` (a footer text), or any
  // answer other than `other`.
  const search = async (text, { shows, other } = {}) => {
    await page(`(text) => {
      const input = document.querySelector("input[type=search]");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }`, text);
    let shown;
    await waitUntil(async () => {
      shown = await footer();
      return shows ? shown === shows : shown !== null && shown !== other;
    }, { timeout: 60000, message: `the rows of "${text}"` });
    return shown;
  };
  const clearSearch = () => search("", { shows: defaultFooter });
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  // The first row that carries the prefix mark: the jump's target, its rows above holding none.
  const target = () => page(`() => atRest(() => placeOf(document.querySelector(".competitor-row .prefix-mark")?.closest(".competitor-row")))`);
  const rowOf = (competitorId) =>
    page(`(id) => atRest(() => placeOf(document.querySelector('.competitor-row[data-competitor-id="' + id + '"]')))`, competitorId);
  const centred = (place, what) => {
    assert.ok(place, `${what}: the row is drawn`);
    assert.ok(Math.abs(place.off) <= place.height, `${what}: ${place.off} px from the middle, the row ${place.height} px high (${place.text})`);
  };
  const dialogShown = () => page(`() => !!document.querySelector('[role=dialog]')`);
  const closeDialog = async () => {
    await press("Loobu");
    await waitUntil(async () => !(await dialogShown()), { message: "the dialog closed" });
  };
  // The recent registrations in the panel, newest first: competitor and name.
  const recent = () =>
    page(`() => [...document.querySelectorAll(".recent-row")].map((row) => row.querySelector(".recent-name").textContent)`);
  const clickRecent = (n) => page(`(n) => document.querySelectorAll(".recent-row")[n].click()`, n);

  before(async () => {
    // One store for the whole scenario, its event today so that a save asks nothing more.
    const store = join(scratch, "big.sqlite");
    execFileSync(join(dirname(env("QUILLONDA_DESK")), "quillonda-make-store"), [store, "--competitors", "100000", "--registrations", "1500"]);
    await writeStore(store, [
      { sql: "UPDATE events SET start_date = ? WHERE event_id = 'e1'", params: [todayLocalDate()] },
      { sql: "INSERT OR REPLACE INTO device_config(config_key, config_value) VALUES ('textScale', '2.5')", params: [] },
    ]);
    const home = join(scratch, "home");
    mkdirSync(join(home, "data", "quillonda.desktop"), { recursive: true });
    copyFileSync(store, join(home, "data", "quillonda.desktop", "quillonda.sqlite"));

    // The page's first drawings, watched from as early as a script gets in; a start whose rows
    // came before the watch is tried again.
    for (let start = 0; ; start++) {
      desk = await startDesk({ home });
      const watch = await page(`() => {
        const log = (window.__startLog = []);
        const note = () => {
          const lines = [...document.querySelectorAll(".competitor-status")].map((line) => line.textContent);
          if (lines.join("|") !== log.at(-1)) log.push(lines.join("|"));
        };
        note();
        new MutationObserver(note).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
        return log.slice();
      }`);
      const early = watch.length === 0 || watch[0] === "" || watch[0] === LOADING;
      if (early || start === 2) {
        defaultFooter = await search("", { other: null });
        const log = await page(`() => window.__startLog`);
        assert.ok(early, `the watch never came before the first rows: ${JSON.stringify(watch)}`);
        assert.deepEqual(log.filter((lines) => lines.includes(EMPTY)), [], `the start showed: ${JSON.stringify(log)}`);
        break;
      }
      await desk.stop({ keepHome: true });
    }
    await desk.screenshot("long-lists-start");
  });

  after(async () => {
    await desk?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it(`puts the first Ä in "m" in the middle of the view at the first jump, ${ROUNDS} of ${ROUNDS}`, async () => {
    for (let round = 0; round < ROUNDS; round++) {
      await clearSearch();
      mFooter = await search("m", mFooter ? { shows: mFooter } : { other: defaultFooter });
      await press("Ä");
      const place = await target();
      centred(place, `jump ${round + 1}`);
      assert.match(place.text, /Ä/i);
      // Once the blocks around it are drawn, still there.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      centred(await target(), `jump ${round + 1}, a second later`);
      if (round === 0) await desk.screenshot("long-lists-jump");
      await press("Close");
    }
  });

  it(`puts a competitor opened from the recent registrations in the middle, and keeps them there through a save, ${ROUNDS} of ${ROUNDS}`, async () => {
    await clearSearch();
    const ids = await page(`() => [...document.querySelectorAll(".recent-row")].length`);
    assert.ok(ids >= ROUNDS);
    for (let round = 0; round < ROUNDS; round++) {
      // Older entries lie further apart in the list.
      const names = await recent();
      // The row it highlights, seen as it comes.
      const highlighted = ".competitor-row[style*='255, 243, 224']";
      // The highlight of the round before has ended.
      await waitUntil(() => page(`(css) => !document.querySelector(css)`, highlighted), { message: "the last highlight ended" });
      const id = await page(`(n) => {
        document.querySelectorAll(".recent-row")[n].click();
        return new Promise((resolve) => {
          const started = performance.now();
          const look = () => {
            const row = document.querySelector(".competitor-row[style*='255, 243, 224']");
            if (row || performance.now() - started > 2000) resolve(row?.dataset.competitorId ?? null);
            else requestAnimationFrame(look);
          };
          look();
        });
      }`, round);
      await desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
      assert.ok(id, `open ${round + 1}: the highlighted row of ${names[round]}`);
      centred(await rowOf(id), `open ${round + 1}`);
      if (round === 0) await desk.screenshot("long-lists-open");

      // Another course, saved: the dialog closes and the list is asked again.
      const dialog = await desk.findByRole("dialog", { name: "Võistleja andmed" });
      const other = await page(`() => {
        const buttons = [...document.querySelectorAll('[role=dialog] button[aria-pressed]')].filter((b) => /rada$/.test(b.textContent));
        const free = buttons.find((b) => b.getAttribute("aria-pressed") === "false");
        return free?.textContent ?? null;
      }`);
      assert.ok(other, "a course to change to");
      await press(other);
      await press("Salvesta");
      await desk.gone(dialog, "the registration dialog");
      await waitUntil(async () => (await recent())[0] === names[round], { message: `${names[round]} the newest registration` });
      centred(await rowOf(id), `save ${round + 1}`);
      if (round === 0) await desk.screenshot("long-lists-saved");
    }
  });

  it("shows a new search from its first row, also from far down a long list, never a blank list", async () => {
    const cases = [
      { name: "the default list scrolled down", list: "", footer: () => defaultFooter, scrollTo: 30000 },
      { name: 'the "m" list 170,000 px down', list: "m", footer: () => mFooter, scrollTo: 170000 },
    ];
    for (const { name, list, footer: shows, scrollTo } of cases) {
      await search(list, { shows: shows() });
      // Scrolled by the operator: the wheel, then the bar's position.
      await page(`(px) => {
        body().dispatchEvent(new WheelEvent("wheel", { deltaY: px }));
        body().scrollTop = px;
      }`, scrollTo);
      await page(`() => atRest(() => [body().scrollTop, document.querySelectorAll(".competitor-row").length])`);
      assert.ok((await page(`() => body().scrollTop`)) >= scrollTo - 10, `${name}: scrolled`);
      // Every frame from the keystroke on: whether the view shows a row at its top and middle.
      await page(`() => {
        const frames = (window.__blank = { frames: 0, blank: 0, stop: false, seen: [] });
        const hit = (y) => {
          const view = body().getBoundingClientRect();
          return document.elementFromPoint(view.left + view.width / 2, view.top + y * view.height);
        };
        const frame = () => {
          frames.frames++;
          const top = hit(0.05);
          const middle = hit(0.5);
          if (!top?.closest(".competitor-row") || !middle?.closest(".competitor-row")) {
            frames.blank++;
            const view = body().getBoundingClientRect();
            frames.seen.push([top?.className, middle?.className, Math.round(view.top), Math.round(view.height), body().scrollTop, document.querySelector(".competitor-footer")?.textContent, frames.frames]);
          }
          if (!frames.stop) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }`);
      await search("tamm", { other: shows() });
      const first = await page(`() => atRest(() => {
        const view = body().getBoundingClientRect();
        const row = document.querySelector(".competitor-row").getBoundingClientRect();
        return { scrollTop: body().scrollTop, rowTop: Math.round(row.top - view.top) };
      })`);
      const frames = await page(`() => { window.__blank.stop = true; return window.__blank; }`);
      assert.deepEqual(first, { scrollTop: 0, rowTop: 0 }, `${name}: the first row at the top`);
      assert.equal(frames.blank, 0, `${name}: ${frames.blank} of ${frames.frames} frames without rows in view: ${JSON.stringify(frames.seen)}`);
    }
    await desk.screenshot("long-lists-new-search");
  });

  it("ends a letter pressed while a search is on its way with the bar and the list agreeing", async () => {
    for (let round = 0; round < 3; round++) {
      await clearSearch();
      // Typed and pressed in one go, well within the search's wait.
      await page(`() => {
        const input = document.querySelector("input[type=search]");
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "m");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        const bar = document.querySelector(".MuiToggleButtonGroup-vertical");
        [...bar.querySelectorAll("button")].find((b) => b.textContent === "V").click();
      }`);
      await waitUntil(async () => (await footer()) === mFooter, { timeout: 60000, message: 'the rows of "m"' });
      const place = await target();
      centred(place, `letter ${round + 1}`);
      assert.match(place.text, /V/);
      // The bar shows the V's prefixes under its close button.
      const bar = await page(`() => [...document.querySelector(".MuiToggleButtonGroup-vertical").querySelectorAll("button")].map((b) => b.getAttribute("aria-label") ?? b.textContent).slice(0, 2)`);
      assert.equal(bar[0], "Close");
      assert.match(bar[1], /^V/);
      if (round === 0) await desk.screenshot("long-lists-letter");
      await press("Close");
    }
  });

  it("opens nothing, then or later, for a registration whose competitor the search hides", async () => {
    await clearSearch();
    await page(`() => {
      const log = (window.__dialogs = []);
      new MutationObserver(() => {
        if (document.querySelector('[role=dialog]') && !log.length) log.push(performance.now());
      }).observe(document.body, { childList: true, subtree: true });
    }`);
    await search("tamm", { other: defaultFooter });
    const names = await recent();
    const hidden = names.findIndex((n) => !/tamm/i.test(n));
    assert.ok(hidden >= 0);
    await clickRecent(hidden);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await clearSearch();
    // Past the highlight and well beyond.
    await new Promise((resolve) => setTimeout(resolve, 4000));
    assert.deepEqual(await page(`() => window.__dialogs`), [], "a dialog opened");
  });
});
