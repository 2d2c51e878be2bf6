// The page against a slow or failing store, in the real window with the real desk and store: the
// page's answers held or failed on their way back (`holdCommands`), the portal's cycles held so
// that no sync's reload comes unasked. A tap after a failed query opens its dialog with the rows
// it asks for then, or never; the operator's own dialog stays with its input when the rows a tap
// waited for come; a tap that waits opens nothing over the newcomer dialog opened meanwhile; a
// save whose sync's reload fails still ends; a dialog opened on a row while a search is held
// stays with its input, over rows that say they answer the search before; of four texts typed
// while the answers are held only the first and the newest are asked; an event picked while the
// store is held shows the lists loading, never the old event's, until its own data comes; after a
// failed pick nothing says it is loading, and the same pick asks again. Screenshots:
// slow-store-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, PAST_EVENT_ID, TODAY_EVENT_ID, defaultFixture, eventLabel, literal, startDesk, startPortal, todayLocalDate, waitUntil } from "./support/index.mjs";

const today = todayLocalDate();
const DIALOG = "Võistleja andmed";
const QUERY = "desktop_query_competitors";
const QUERY_FAILED = "Võistlejate päring ebaõnnestus.";
const LOADING_COMPETITORS = "Võistlejate laadimine...";
const LOADING_REGISTRATIONS = "Registreerimiste laadimine...";
const NO_REGISTRATIONS = "Valitud võistluse jaoks registreerimisi pole.";
const EVENT_FAILED = "Võistluse andmete laadimine ebaõnnestus.";
const NEWCOMER = "Lisa uus võistleja";
// What the native side says when the store cannot be read.
const STORE_FAILURE = "database is locked";
const STORE_FAILS = { [QUERY]: { fail: STORE_FAILURE } };

// Another desk's registration, as the portal sends it back inside its event's snapshot.
const pulled = (n, eventId, competitorId, courseId, competitionGroupName, priceCents) => ({
  registrationId: `5a4b3c2d-1e0f-4a9b-8c7d-00000000000${n}`, deviceId: "teine-laud", eventId, competitorId, courseId,
  competitionGroupName, priceCents, paidPriceCents: priceCents, paymentMethod: "cash", createdAtDevice: `${today}T07:0${n}:00Z`, localSeq: n,
});

// The default data with Sander Šmidt and Toomas Tamm registered today, Mari Tamm at the past
// event, and one competitor whom "Saar" finds.
function fixture() {
  const data = defaultFixture({ today });
  data.competitors.push({
    competitorId: "c-kaarel", kavNumber: "30009", firstName: "Kaarel", lastName: "Saar", gender: "male",
    dob: `${Number(today.slice(0, 4)) - 33}-05-05`, club: "Harju OK", siCard: null,
  });
  data.registrations = [
    pulled(1, TODAY_EVENT_ID, "c-sander", "kk-pikk", "M21", 1500),
    pulled(2, TODAY_EVENT_ID, "c-toomas", "kk-luhike", "MN20", 500),
    pulled(3, PAST_EVENT_ID, "c-mari", "os-pikk", "N21", 1000),
  ];
  return data;
}

// Runs in the page: what the operator sees, as one value. The event bar is the screen's first button.
const SCREEN = `() => {
  const texts = (css, root = document) => [...root.querySelectorAll(css)].map((e) => e.textContent);
  const dialogs = [...document.querySelectorAll("[role=dialog]")]
    .filter((d) => d.querySelector("h2")?.textContent === ${JSON.stringify(DIALOG)})
    .map((d) => {
      const fields = Object.fromEntries([...d.querySelectorAll("[role=group]")].map((g) => [g.firstChild?.textContent, g.lastChild?.textContent]));
      return fields.Eesnimi + " " + fields.Perenimi;
    });
  return {
    bar: document.querySelector("#root button")?.textContent ?? null,
    rows: [...document.querySelectorAll(".competitor-row")].map((r) => texts(".cell", r).slice(1, 3).join(" ")),
    statuses: texts(".competitor-status:not(.competitor-footer)"),
    recent: texts(".recent-name"),
    dialogs,
    titles: [...document.querySelectorAll("[role=dialog] h2")].map((h) => h.textContent),
    earlier: document.querySelectorAll(".competitor-earlier").length > 0,
  };
}`;

describe("the page when the store is slow", () => {
  const data = fixture();
  const todayEvent = data.events.find((e) => e.eventId === TODAY_EVENT_ID);
  const pastEvent = data.events.find((e) => e.eventId === PAST_EVENT_ID);
  let portal;
  let desk;
  let commands;
  let cycles;

  const screen = async () => (await desk.inPage(SCREEN)).ok;
  const press = async (name) => desk.click(await desk.findByRole("button", { name }));
  const valueOf = (field) => desk.driver.executeScript("return arguments[0].value", field);
  // Typed over what the field holds.
  const search = async (text) => {
    const field = await desk.findByRole("searchbox");
    await field.sendKeys(Key.END, ...Array((await valueOf(field)).length).fill(Key.BACK_SPACE), text);
    await waitUntil(async () => (await valueOf(field)) === text, { message: `the search holding ${text}` });
  };
  // A pause longer than the search's wait: the page's timer, started with the last keystroke, runs
  // out before this one; two frames later the page has acted on it.
  const pauseOverDebounce = () =>
    desk.inPage("() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 400))");
  const rowsShown = (names) =>
    waitUntil(async () => JSON.stringify((await screen()).rows) === JSON.stringify(names), { message: `the rows ${names.join(", ")}` });
  const tapRecent = async (name) => desk.click(await desk.findByText(name, { selector: ".recent-name" }));
  const competitorDialogs = async () => (await screen()).dialogs;
  // The queries among commands sent, as [filter, text].
  const queries = (sent) => sent.filter((c) => c.cmd === QUERY).map((c) => [c.args.request.filterId, c.args.request.query]);
  const mark = async () => (await commands.sent()).length;
  // Typed while the store fails: its query has failed, and the page says so.
  const failedSearch = async (text) => {
    await search(text);
    await pauseOverDebounce();
    await waitUntil(async () => {
      const last = (await commands.sent()).filter((c) => c.cmd === QUERY).at(-1);
      return last?.args.request.query === text && last.outcome === "failed here";
    }, { message: `the failed query for ${text}` });
    await desk.waitForText(QUERY_FAILED);
  };

  // Every screen state from now on, as the page changed, with the frames painted while it stood (a
  // state gone before the next frame was never seen): the returned function gives them so far.
  const watch = async () => {
    const id = `watch${Date.now()}`;
    await desk.inPage(
      `(q, id) => {
        const read = (${SCREEN});
        const log = ((window.__e2eWatch ??= {})[id] = []);
        let last = null;
        const note = () => {
          const now = JSON.stringify(read());
          if (now !== last) {
            last = now;
            log.push({ state: now, frames: 0 });
          }
        };
        note();
        new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
        // A state stood through a frame's painting when it was there before the frame and still
        // is in the first task after it.
        const frame = () => {
          const standing = log.at(-1);
          setTimeout(() => {
            if (log.at(-1) === standing) standing.frames++;
          });
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }`,
      id,
    );
    return async () => (await desk.inPage("(q, id) => window.__e2eWatch[id]", id)).ok.map((s) => ({ ...JSON.parse(s.state), frames: s.frames }));
  };

  // Hands the held answers over one at a time until `shown` holds for the screen.
  const releaseUntil = (shown, message) =>
    waitUntil(
      async () => {
        if (shown(await screen())) return true;
        if ((await commands.held()).length > 0) await commands.release();
        return false;
      },
      { message },
    );

  // Nothing the page asked is on its way back; the sync's own forced commands aside.
  const settled = () =>
    waitUntil(async () => (await commands.sent()).every((c) => c.cmd === "desktop_force_sync" || !["waiting", "held"].includes(c.outcome)), {
      message: "the page's commands answered",
    });

  // No sync ends until a scenario lets one: the next cycle waits at the portal.
  const holdSyncs = async () => {
    cycles = portal.hold();
    await desk.invokeLater("desktop_force_sync");
    await cycles.arrived;
    await settled();
  };

  // Lets the held cycle and the next ones end, each with its reload.
  const letSyncsEnd = () => {
    cycles?.release();
    cycles = null;
  };

  // Each scenario starts on the screen itself, every command passing, all competitors, no search,
  // no sync ending.
  const fresh = async () => {
    for (let left = await desk.count("[role=dialog]"); left > 0; left = await desk.count("[role=dialog]")) {
      await desk.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitUntil(async () => (await desk.count("[role=dialog]")) < left, { message: "a dialog closing on Escape" });
    }
    await commands.passAll();
    if (!cycles) await holdSyncs();
    await press("Kõik");
    await search("");
    await settled();
  };

  before(async () => {
    portal = await startPortal({ fixture: data });
    desk = await startDesk({ settings: portal.settings });
    await desk.chooseEvent(todayEvent, { timeout: 30000 });
    await desk.waitForText("Viimased registreerimised (2)");
    commands = await desk.holdCommands();
  });

  after(async () => {
    letSyncsEnd();
    await desk?.stop();
    await portal?.close();
  });

  it("opens a tap after a failed query with the rows it asks for then", async () => {
    await fresh();
    await search("Toomas");
    await rowsShown(["Toomas Tamm"]);
    await commands.set(STORE_FAILS);
    await failedSearch("Šmidt");
    await desk.painted();
    assert.deepEqual((await screen()).rows, ["Toomas Tamm"], "the old row stays");
    await desk.screenshot("slow-store-1-query-failed");

    // The store has recovered: the tap asks for his rows, and they open his dialog.
    await commands.set({});
    const from = await mark();
    await tapRecent("Šmidt Sander");
    await waitUntil(async () => (await competitorDialogs()).length > 0, { message: "a dialog opened by the tap" });
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: DIALOG }));
    assert.deepEqual(await competitorDialogs(), ["Sander Šmidt"]);
    assert.deepEqual(queries(await commands.sent(from)), [["all", "Šmidt"]]);
    await desk.waitForNoText(QUERY_FAILED);
    await desk.screenshot("slow-store-1-opened-with-its-rows");
    await press("Loobu");
    await desk.gone(dialog, "Sander Šmidt's dialog");
  });

  it("opens nothing by itself after a tap whose own query failed, also with the next sync's reload", async () => {
    await fresh();
    await search("Toomas");
    await rowsShown(["Toomas Tamm"]);
    const seen = await watch();
    await commands.set(STORE_FAILS);
    await failedSearch("Šmidt");
    // Still failing: the tap's own query fails.
    const from = await mark();
    await tapRecent("Šmidt Sander");
    await desk.painted();
    assert.deepEqual(await competitorDialogs(), []);

    // The store recovers just before the next sync's reload asks for the rows.
    await commands.set({ ...STORE_FAILS, desktop_bootstrap: "hold" });
    letSyncsEnd();
    const synced = await desk.invokeLater("desktop_force_sync");
    await commands.waitForHeld("desktop_bootstrap", { timeout: 30000 });
    await commands.passAll();
    await rowsShown(["Sander Šmidt"]);
    assert.deepEqual(await synced(), { ok: null });
    await settled();
    await desk.painted();
    await desk.screenshot("slow-store-1-nothing-after-reload");

    const opened = (await seen()).filter((s) => s.dialogs.length > 0).map((s) => s.dialogs);
    assert.deepEqual(opened, [], "a dialog opened by itself");
    // The tap asked at once, and that query's failure ended its wait.
    const asked = (await commands.sent(from)).filter((c) => c.cmd === QUERY);
    assert.deepEqual([queries(asked)[0], asked[0]?.outcome], [["all", "Šmidt"], "failed here"]);
  });

  it("keeps the operator's own dialog with its input when the rows a tap waited for come", async () => {
    await fresh();
    await press("Vabapääs");
    // Its one covered member: Jüri has used up his compensated events.
    await rowsShown(["Anu Mägi"]);
    const seen = await watch();
    await commands.set({ [QUERY]: "hold" });
    // Toomas is outside the filter: the tap shows all competitors, whose rows are on their way.
    await tapRecent("Tamm Toomas");
    assert.deepEqual(queries([await commands.waitForHeld(QUERY)]), [["all", ""]]);
    await desk.painted();
    assert.deepEqual(await competitorDialogs(), []);

    // Meanwhile the operator opens Anu Mägi, still shown, and chooses a transfer.
    await desk.click(await desk.findByText("Anu", { selector: ".competitor-row *" }));
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: DIALOG }));
    await press("Ülekanne");
    await desk.findByRole("button", { name: "Ülekanne", pressed: true });
    await desk.screenshot("slow-store-2-own-dialog");

    await releaseUntil((s) => s.rows.includes("Toomas Tamm"), "the rows of all competitors");
    await settled();
    await desk.painted();
    assert.deepEqual(await competitorDialogs(), ["Anu Mägi"]);
    assert.equal(await (await desk.findByRole("button", { name: "Ülekanne" })).getAttribute("aria-pressed"), "true");
    const opened = [...new Set((await seen()).flatMap((s) => s.dialogs))];
    assert.deepEqual(opened, ["Anu Mägi"], "only the operator's own dialog showed");
    await desk.screenshot("slow-store-2-own-dialog-stays");
    await press("Loobu");
    await desk.gone(dialog, "Anu Mägi's dialog");
  });

  it("opens nothing over the newcomer dialog opened while a tap waits for a one-letter search", async () => {
    await fresh();
    await press("Vabapääs");
    await rowsShown(["Anu Mägi"]);
    const seen = await watch();
    await commands.set({ [QUERY]: "hold" });
    await search("T");
    await pauseOverDebounce();
    await commands.waitForHeld(QUERY);
    // Toomas is not among the rows shown: the tap waits for the rows of "T".
    await tapRecent("Tamm Toomas");
    await desk.painted();
    assert.deepEqual(await competitorDialogs(), []);

    await press("Lisa võistleja");
    const newcomer = await desk.shown(await desk.findByRole("dialog", { name: NEWCOMER }));
    await releaseUntil((s) => s.rows.includes("Toomas Tamm"), 'the rows of "T"');
    await settled();
    await desk.painted();
    assert.deepEqual((await screen()).titles, [NEWCOMER], "the newcomer dialog alone");
    await desk.screenshot("slow-store-5-newcomer-alone");
    const opened = [...new Set((await seen()).flatMap((s) => s.dialogs))];
    assert.deepEqual(opened, [], "a registration dialog opened by itself");
    await desk.click(await desk.findByRole("button", { name: "Loobu" }));
    await desk.gone(newcomer, "the newcomer dialog");
    await desk.painted();
    assert.deepEqual((await screen()).titles, [], "nothing opens when it goes");
  });

  it("ends a save whose sync's reload fails, and gives the desk back to the operator", async () => {
    await fresh();
    await search("Saar");
    await rowsShown(["Kaarel Saar"]);
    await desk.click(await desk.findByText("Kaarel", { selector: ".competitor-row *" }));
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: DIALOG }));
    // Another group than the stored one: the save stores it and waits for rows that carry it.
    await desk.click(await desk.findByRole("combobox", { name: /Võistlusgrupp/ }));
    const menu = await desk.findByRole("listbox");
    await desk.click(await desk.steady(await desk.findByRole("option", { name: "Avatud" })));
    await desk.gone(menu, "the group menu");
    await press("Pikk");
    const from = await mark();
    await commands.set({ [QUERY]: "hold", desktop_bootstrap: { fail: STORE_FAILURE } });
    await press("Salvesta");
    // His group is stored; the save waits for rows read after it, and a sync ends meanwhile.
    await commands.waitForHeld(QUERY);
    assert.deepEqual((await commands.sent(from)).map((c) => c.cmd), ["desktop_set_competition_group", QUERY]);
    letSyncsEnd();
    await waitUntil(async () => (await commands.sent(from)).some((c) => c.cmd === "desktop_bootstrap" && c.outcome === "failed here"), {
      timeout: 30000,
      message: "the sync's reload failing",
    });
    // No later sync's reload comes to the rescue.
    cycles = portal.hold();
    await desk.screenshot("slow-store-6-save-waits-through-failed-reload");
    await commands.set({});
    await commands.release(QUERY);
    await desk.gone(dialog, "Kaarel Saar's dialog, saved");
    await waitUntil(async () => (await desk.queryStore("SELECT course_id FROM registrations WHERE competitor_id = 'c-kaarel'")).length === 1, {
      message: "his registration stored",
    });
    await settled();
    await desk.painted();
    assert.deepEqual((await screen()).titles, []);
    await desk.screenshot("slow-store-6-saved");
  });

  it("keeps a dialog opened on a row while a search is held, with its input, when the search's rows come", async () => {
    await fresh();
    await waitUntil(async () => (await screen()).rows.includes("Anu Mägi"), { message: "all competitors listed" });
    const seen = await watch();
    await commands.set({ [QUERY]: "hold" });
    await search("Tamm");
    await pauseOverDebounce();
    await commands.waitForHeld(QUERY);
    // After a moment the rows of the search before say that they are.
    await desk.inPage("() => new Promise((r) => setTimeout(r, 600))");
    await desk.painted();
    assert.equal((await screen()).earlier, true, "the bar over the rows of the search before");
    await desk.screenshot("slow-store-7-earlier-rows");

    await desk.click(await desk.findByText("Anu", { selector: ".competitor-row *" }));
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: DIALOG }));
    await press("Ülekanne");
    await desk.findByRole("button", { name: "Ülekanne", pressed: true });
    await releaseUntil((s) => s.rows.includes("Toomas Tamm") && !s.rows.includes("Anu Mägi"), 'the rows of "Tamm"');
    await settled();
    await desk.painted();
    assert.deepEqual(await competitorDialogs(), ["Anu Mägi"]);
    assert.equal(await (await desk.findByRole("button", { name: "Ülekanne" })).getAttribute("aria-pressed"), "true");
    assert.equal((await screen()).earlier, false);
    await desk.screenshot("slow-store-7-own-dialog-stays");
    // Once shown, it stood in every state until the operator closed it.
    const states = await seen();
    const first = states.findIndex((st) => st.dialogs.length > 0);
    assert.deepEqual(states.slice(first).filter((st) => st.dialogs.join() !== "Anu Mägi"), [], "the dialog went or changed by itself");
    await press("Loobu");
    await desk.gone(dialog, "Anu Mägi's dialog");
  });

  it("asks only the first and the newest of four texts typed while the answers are held", async () => {
    await fresh();
    await commands.set({ [QUERY]: "hold" });
    const from = await mark();
    for (const text of ["T", "Tamm", "S", "Saar"]) {
      await search(text);
      await pauseOverDebounce();
    }
    await desk.screenshot("slow-store-3-typed");

    await releaseUntil((s) => JSON.stringify(s.rows) === JSON.stringify(["Kaarel Saar"]), 'the rows of "Saar"');
    await settled();
    assert.deepEqual(queries(await commands.sent(from)), [["all", "T"], ["all", "Saar"]]);
    await desk.painted();
    assert.deepEqual((await screen()).rows, ["Kaarel Saar"]);
    await desk.waitForText("1 näidatud");
    await desk.screenshot("slow-store-3-newest");
  });

  it("shows the lists loading for an event picked while the store is held, then that event's data", async () => {
    // Today's registered are listed with the covered members, and their registrations are today's;
    // the past event holds Mari Tamm's alone.
    const OLD_ROWS = ["Sander Šmidt", "Toomas Tamm"];
    const OLD_RECENT = ["Šmidt Sander", "Tamm Toomas"];
    const oldData = (s) => s.rows.some((r) => OLD_ROWS.includes(r)) || s.recent.some((r) => OLD_RECENT.includes(r));
    const label = eventLabel(pastEvent);
    await fresh();
    await waitUntil(async () => {
      const { rows } = await screen();
      return OLD_ROWS.every((r) => rows.includes(r));
    }, { message: "today's registered listed" });
    const seen = await watch();
    await commands.set({ desktop_select_event: "hold", desktop_bootstrap: "hold", [QUERY]: "hold" });

    await desk.click(await desk.findByRole("button", { name: new RegExp(`^${literal(eventLabel(todayEvent))}`) }));
    await desk.chooseEvent(pastEvent);
    await commands.waitForHeld("desktop_select_event");
    // Both lists loading, nothing of the old event to see or to open.
    const loadingState = async () => {
      const { bar, rows, statuses, recent, dialogs } = await screen();
      return { bar, rows, statuses, recent, recentLoading: (await desk.visibleText()).includes(LOADING_REGISTRATIONS), dialogs };
    };
    const expected = { bar: label, rows: [], statuses: [LOADING_COMPETITORS], recent: [], recentLoading: true, dialogs: [] };
    let loading;
    await waitUntil(async () => JSON.stringify((loading = await loadingState())) === JSON.stringify(expected), {
      message: "the lists loading",
    }).catch(() => {});
    assert.deepEqual(loading, expected);
    await desk.screenshot("slow-store-4-event-loading");

    await releaseUntil((s) => s.recent.join() === "Tamm Mari" && s.rows.includes("Mari Tamm"), "the past event's data");
    await settled();
    await desk.waitForText("Viimased registreerimised (1)");
    await desk.painted();
    const loaded = await screen();
    assert.deepEqual([loaded.bar, loaded.recent, loaded.statuses, oldData(loaded)], [label, ["Tamm Mari"], [], false]);
    await desk.screenshot("slow-store-4-event-loaded");

    // From the moment the bar named the picked event: that name in every frame drawn, and no
    // frame with the old event's data or a dialog.
    const drawn = (await seen()).filter((s) => s.frames > 0);
    const picked = drawn.findIndex((s) => s.bar === label);
    assert.ok(picked > 0, JSON.stringify(drawn[0]));
    const wrong = drawn.slice(picked).filter((s) => s.bar !== label || oldData(s) || s.dialogs.length > 0);
    assert.deepEqual(wrong, [], "the old event's data, another name or a dialog after the pick");
  });

  it("says what failed and nothing is loading after a failed pick, and the same pick asks again", async () => {
    const label = eventLabel(todayEvent);
    const selected = async () => desk.click(await desk.findByRole("button", { name: new RegExp(`^${literal((await screen()).bar)}`) }));
    const pick = async () => {
      await selected();
      await desk.chooseEvent(todayEvent);
    };
    await fresh();
    // The past event is the one shown; today's select fails.
    await commands.set({ desktop_select_event: { fail: STORE_FAILURE } });
    await pick();
    await desk.waitForText(EVENT_FAILED);
    await settled();
    await desk.painted();
    let shown = await screen();
    let text = await desk.visibleText();
    assert.deepEqual([shown.bar, shown.statuses, shown.recent, text.includes(LOADING_REGISTRATIONS), text.includes(NO_REGISTRATIONS)], [label, [], [], false, false]);
    await desk.screenshot("slow-store-8-failed-pick");

    // Picked again, it is asked again; now its rows' query fails.
    await commands.set({ [QUERY]: { fail: STORE_FAILURE } });
    await pick();
    await waitUntil(async () => (await screen()).recent.includes("Tamm Toomas"), { message: "today's registrations" });
    await settled();
    await desk.painted();
    shown = await screen();
    text = await desk.visibleText();
    assert.deepEqual([shown.rows, shown.statuses, text.includes(LOADING_COMPETITORS)], [[], [], false]);
    assert.ok(text.includes(EVENT_FAILED), "the failure said");
    await desk.screenshot("slow-store-8-failed-rows");

    await commands.set({});
    await pick();
    await waitUntil(async () => (await screen()).rows.includes("Toomas Tamm"), { message: "today's rows" });
    await desk.waitForNoText(EVENT_FAILED);
    await settled();
  });
});
