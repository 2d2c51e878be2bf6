// The desk at a big event, in the real window: a register of 100,000 competitors, 25 payment
// groups with 2,000 members, today's event with 1,500 registrations, written straight into a
// store file (quillonda-make-store) and opened by each build given, one after the other, on
// copies of the same file. No portal is configured, so no sync reloads anything while it measures.
//
// Run by hand (not by ctest): scripts/measure-big-event [build ...]
// For each build it prints, as JSON:
//   startup:   from the desk process's start to the frame that paints the default list; with
//              WARM=1 the desk has been started once before on the same folders, as on a desk
//              machine after its first day (its caches filled, the software renderer's compiled
//              shaders among them under Xvfb)
//   keystroke: typing a KAV number, "tam" and "m" into the field (one character every GAP_MS), from
//              the last keystroke to the frame that paints the answer's rows (debounce included),
//              with the answer's arrival in between; min, median, p90, max over ROUNDS
//   jump:      pressing "Ä" in the jump bar over the rows of "m", from the press to the frame that
//              paints the first Ä row inside the list's view; min, median, p90, max over ROUNDS
//   memory:    the web process's RSS and PSS (MB, from /proc), each once settled: after start,
//              after the keystroke rounds (the engine warmed up, the largest answer seen), and
//              after SEARCHES more searches of the texts below, in turn; "settled" is the
//              first moment RSS has stayed within 1 % for 20 s (sampled every 2 s, at most
//              SETTLE_MS): the engine collects on its own timers once the page stops allocating,
//              and gives the freed memory back some seconds later
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { execFileSync, spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { descendants } from "../support/desk.mjs";
import { startDesk, todayLocalDate, waitUntil } from "../support/index.mjs";

const builds = process.argv.slice(2);
const ROUNDS = Number(process.env.ROUNDS ?? 9);
const SEARCHES = Number(process.env.SEARCHES ?? 200);
const GAP_MS = Number(process.env.GAP_MS ?? 60);
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 180000);
const COMPETITORS = Number(process.env.COMPETITORS ?? 100000);
const REGISTRATIONS = Number(process.env.REGISTRATIONS ?? 1500);
const WARM = process.env.WARM === "1";
const KAV = "154321";
const TYPED = [KAV, "tam", "m"];
const JUMP_IN = "m";
const JUMP_LETTER = "Ä";
// What the 200 searches go through, in turn: narrow and broad, names, clubs, card numbers.
const SEARCH_TEXTS = ["tamm", "mari", KAV, "saar k", "m", "kask", "ok ilves", "3", "jõgi", "148", "tiit sepp", "ma", "kõiv", "õie", "2345"];

const scratch = mkdtempSync(join(tmpdir(), "quillonda-big-event-"));
const APP = "quillonda.desktop";

// ---- the store -------------------------------------------------------------------------------

// The store tool of the first build that has one (or MAKE_STORE) writes the register with the
// store's own schema; its event is moved to today so that the event bar does not blink.
const makeStore = process.env.MAKE_STORE || builds.map((b) => join(b, "quillonda-make-store")).find((p) => existsSync(p));
if (!makeStore) throw new Error("no build given has quillonda-make-store; name one with MAKE_STORE");
const storeFile = join(scratch, "big.sqlite");
execFileSync(makeStore, [storeFile, "--competitors", String(COMPETITORS), "--registrations", String(REGISTRATIONS)]);
const EVENT = "e1";
// The default list: covered members of any group and the event's registrations.
const defaultCount = Number(
  execFileSync("python3", ["-c", `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE events SET start_date = ? WHERE event_id = ?", (sys.argv[2], sys.argv[3]))
db.commit()
print(db.execute("""SELECT COUNT(*) FROM source_competitors c WHERE
  EXISTS (SELECT 1 FROM payment_group_members m WHERE m.competitor_id = c.competitor_id
          AND (m.compensated_events IS NULL OR m.events_attended < m.compensated_events))
  OR EXISTS (SELECT 1 FROM registrations r WHERE r.competitor_id = c.competitor_id AND r.event_id = ?)""", (sys.argv[3],)).fetchone()[0])
`, storeFile, todayLocalDate(), EVENT]).toString(),
);

// A home holding a copy of the store, opened once by the build's harness so that its migrations
// are done before the measured start.
function homeFor(build) {
  const home = mkdtempSync(join(scratch, "home-"));
  const dirs = Object.fromEntries(["data", "state", "cache", "config"].map((name) => [name, join(home, name)]));
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  mkdirSync(join(dirs.data, APP), { recursive: true });
  copyFileSync(storeFile, join(dirs.data, APP, "quillonda.sqlite"));
  const opened = spawnSync(join(build, "quillonda-harness"), [], {
    input: "",
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dirs.data, XDG_STATE_HOME: dirs.state, XDG_CACHE_HOME: dirs.cache, XDG_CONFIG_HOME: dirs.config },
    timeout: 600000,
  });
  if (opened.status !== 0) throw new Error(`the harness of ${build} did not open the store: ${opened.stderr}`);
  return home;
}

// ---- processes -------------------------------------------------------------------------------

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"]).toString());

// The time since the epoch, in ms, at which a process started.
function startedAt({ started }) {
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const boot = Date.now() - uptime * 1000;
  return boot + (Number(started) / TICKS_PER_SECOND) * 1000;
}

function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)[1]);
  return { rss: kb(status, "VmRSS") / 1024, pss: kb(rollup, "Pss") / 1024 };
}

// Once the engine has collected what the page dropped: RSS has stayed within 1 % for 20 s.
async function settledMemory(pid) {
  const samples = [];
  const deadline = Date.now() + SETTLE_MS;
  for (;;) {
    samples.push(memoryOf(pid));
    const last = samples.slice(-11).map((s) => s.rss);
    if (last.length === 11 && Math.max(...last) <= Math.min(...last) * 1.01) break;
    if (Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 2000));
  }
  const m = samples.at(-1);
  return { rssMB: Math.round(m.rss), pssMB: Math.round(m.pss), waitedS: (samples.length - 1) * 2 };
}

// ---- in the page -----------------------------------------------------------------------------

// Watches for the default list from as early as the page lets a script in; leaves the time
// (since the epoch) of the frame that painted it.
const WATCH_START = `(q, footer) => {
  const at = () => performance.timeOrigin + performance.now();
  const state = (window.__startPerf = { painted: null, already: false, origin: performance.timeOrigin });
  const shown = () => document.querySelector(".competitor-footer")?.textContent === footer;
  const paint = () => requestAnimationFrame(() => setTimeout(() => (state.painted = at()), 0));
  state.injected = performance.now();
  state.calls = [];
  try {
    const handler = window.webkit.messageHandlers.quillonda;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => {
      const call = { cmd: JSON.parse(message).cmd, sent: Math.round(performance.now()) };
      state.calls.push(call);
      return post(message).then((answer) => { call.answered = Math.round(performance.now()); call.bytes = answer?.length; return answer; });
    };
  } catch (e) { state.calls.push(String(e)); }
  if (shown()) { state.already = true; state.painted = at(); return; }
  const watch = new MutationObserver(() => { if (shown()) { watch.disconnect(); paint(); } });
  watch.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
}`;

// Notes each query answer's arrival (the bridge parses the answer's text as it comes; a query
// answer begins with its rows and ends with their count), and types into the search field.
const INSTRUMENT = `() => {
  const perf = (window.__bigPerf = { awaited: null });
  const at = () => performance.timeOrigin + performance.now();
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    if (perf.awaited && typeof text === "string" && text.startsWith('{"rows":')) {
      const count = /"visibleCount":(\\d+)}$/.exec(text);
      if (count) {
        const awaited = perf.awaited;
        perf.awaited = null;
        const arrived = at();
        const value = parse.call(this, text, reviver);
        awaited({ at: arrived, parsed: at(), count: Number(count[1]) });
        return value;
      }
    }
    return parse.call(this, text, reviver);
  };
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const footerOf = (count) => (count === 0 ? "Võistlejaid ei leitud." : count + " näidatud");
  const shows = (text) => {
    const body = document.querySelector(".competitor-body");
    return body?.lastElementChild?.textContent === text;
  };
  // Types text one character every gap ms (or all at once with gap < 0); resolves, in ms from the
  // last keystroke, with the answer's arrival and the frame that painted its rows.
  perf.type = async (text, gap) => {
    const input = document.querySelector("input[type=search]");
    // The same text again asks nothing.
    if (input.value === text) return null;
    const pieces = gap < 0 || text === "" ? [text] : [...text].map((_, i) => text.slice(0, i + 1));
    let last = 0;
    let arrived = null;
    for (const [i, piece] of pieces.entries()) {
      if (i > 0) await new Promise((r) => setTimeout(r, gap));
      setValue.call(input, piece);
      last = at();
      // Only the answer to the last text counts.
      if (i === pieces.length - 1) arrived = new Promise((resolve) => (perf.awaited = resolve));
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }
    const answer = await arrived;
    const footer = footerOf(answer.count);
    const committed = await new Promise((resolve) => {
      if (shows(footer)) return resolve(at());
      const watch = new MutationObserver(() => { if (shows(footer)) { watch.disconnect(); resolve(at()); } });
      watch.observe(document.querySelector(".competitor-body"), { childList: true, subtree: true, characterData: true });
    });
    const painted = await new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(at()), 0)));
    return { arrived: answer.at - last, parsed: answer.parsed - last, committed: committed - last, painted: painted - last, rows: answer.count };
  };
  // Presses a letter of the jump bar; resolves, in ms from the press, with the frame that paints
  // the first row with that letter inside the list's view (null when none does within 10 s).
  perf.jump = (letter) => new Promise((resolve) => {
    const bar = document.querySelector(".MuiToggleButtonGroup-vertical");
    const button = [...bar.querySelectorAll("button")].find((b) => b.textContent === letter);
    const body = document.querySelector(".competitor-body");
    const inView = () => {
      const row = body.querySelector(".competitor-row .prefix-mark")?.closest(".competitor-row");
      if (!row) return false;
      const view = body.getBoundingClientRect();
      const place = row.getBoundingClientRect();
      return place.top >= view.top && place.bottom <= view.bottom;
    };
    const pressed = at();
    button.click();
    const frame = () => {
      if (inView()) return setTimeout(() => resolve(at() - pressed), 0);
      if (at() - pressed > 10000) return resolve(null);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}`;

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  const round = (v) => Math.round(v);
  return { n: sorted.length, min: round(sorted[0]), median: round(median), p90: round(at(0.9)), max: round(sorted.at(-1)) };
};

const growth = (before, after) => Math.round(((after.rssMB - before.rssMB) / before.rssMB) * 1000) / 10;

async function measure(build) {
  const home = homeFor(build);
  process.env.QUILLONDA_DESK = join(build, "quillonda-automation");
  if (WARM) {
    // A desk starts on a machine where it has run before: WebKit's and the graphics driver's
    // caches (the software renderer's compiled shaders, on this machine) are those of a first start.
    const first = await startDesk({ home });
    await new Promise((resolve) => setTimeout(resolve, 8000));
    await first.stop({ keepHome: true });
  }
  const desk = await startDesk({ home });
  try {
    const deskProcess = descendants(process.pid).find((p) => p.name.startsWith("quillonda-autom"));
    await desk.inPage(WATCH_START, `${defaultCount} näidatud`);
    const { ok: start } = await waitUntil(async () => {
      const r = await desk.inPage("() => window.__startPerf");
      return r.ok?.painted && r;
    }, { timeout: 60000, interval: 50, message: "the default list was not painted" });
    const deskStarted = startedAt(deskProcess);
    const startup = {
      defaultListPaintedMs: Math.round(start.painted - deskStarted),
      pageLoadStartedMs: Math.round(start.origin - deskStarted),
      rows: defaultCount,
      seenOnlyAfterPaint: start.already,
    };
    if (process.env.TRACE) console.error(JSON.stringify({ deskStarted, origin: start.origin, nodeNow: Date.now(), injected: start.injected, painted: start.painted - start.origin, calls: start.calls }));
    const webProcess = descendants(deskProcess.pid).find((p) => p.name.startsWith("WebKitWebProces"));
    const afterStart = await settledMemory(webProcess.pid);

    await desk.inPage(INSTRUMENT);
    const type = async (text, gap) => {
      const r = await desk.inPage("(q, text, gap) => window.__bigPerf.type(text, gap)", text, gap);
      if (r.error) throw new Error(`typing ${text}: ${JSON.stringify(r.error)}`);
      return r.ok;
    };
    const keystroke = Object.fromEntries(TYPED.map((t) => [t, []]));
    for (let round = 0; round < ROUNDS + 1; round++) {
      for (const text of TYPED) {
        await type("", -1);
        await new Promise((r) => setTimeout(r, 300));
        const result = await type(text, GAP_MS);
        // The first round warms the engine up.
        if (round > 0) keystroke[text].push(result);
        console.error(JSON.stringify({ build, round, text, ...result }));
      }
    }
    // A jump far down a long list: "Ä" in the rows of "m".
    const jumps = [];
    for (let round = 0; round < ROUNDS + 1; round++) {
      await type("", -1);
      await type(JUMP_IN, -1);
      const r = await desk.inPage("(q, letter) => window.__bigPerf.jump(letter)", JUMP_LETTER);
      if (r.error) throw new Error(`jumping to ${JUMP_LETTER}: ${JSON.stringify(r.error)}`);
      if (round > 0) jumps.push(r.ok);
      console.error(JSON.stringify({ build, round, jump: JUMP_LETTER, in: JUMP_IN, shownMs: r.ok }));
      await desk.inPage(`() => document.querySelector(".MuiToggleButtonGroup-vertical button[aria-label=Close]")?.click()`);
    }
    await type("", -1);
    const drawn = (await desk.inPage("() => ({ competitorRows: document.querySelectorAll('.competitor-row').length, recentRows: document.querySelectorAll('.recent-row').length })")).ok;
    const afterKeystrokes = await settledMemory(webProcess.pid);
    for (let i = 0; i < SEARCHES; i++) await type(SEARCH_TEXTS[i % SEARCH_TEXTS.length], -1);
    await type("", -1);
    const afterSearches = await settledMemory(webProcess.pid);
    await desk.screenshot(`big-event-${build.replace(/[^a-z0-9]+/gi, "-")}`);
    return {
      build,
      startup,
      keystroke: Object.fromEntries(
        Object.entries(keystroke).map(([text, list]) => [
          text,
          {
            rows: list[0]?.rows,
            painted: stats(list.map((r) => r.painted)),
            // Where the time went, medians from the last keystroke: the answer's arrival, its text
            // parsed, its rows committed to the page.
            arrivedMedian: stats(list.map((r) => r.arrived)).median,
            parsedMedian: stats(list.map((r) => r.parsed)).median,
            committedMedian: stats(list.map((r) => r.committed)).median,
          },
        ]),
      ),
      jump: {
        letter: JUMP_LETTER,
        in: JUMP_IN,
        neverShown: jumps.filter((ms) => ms === null).length,
        shown: jumps.some((ms) => ms !== null) ? stats(jumps.filter((ms) => ms !== null)) : null,
      },
      // Rows drawn for the default list (3,462 competitors, 1,500 registrations).
      drawn,
      memory: {
        afterStart,
        afterKeystrokes,
        afterSearches,
        searches: SEARCHES,
        growthSinceStartPercent: growth(afterStart, afterSearches),
        growthSinceKeystrokesPercent: growth(afterKeystrokes, afterSearches),
      },
    };
  } finally {
    await desk.stop();
  }
}

try {
  const results = [];
  for (const build of builds) results.push(await measure(build));
  console.log(JSON.stringify(results, null, 2));
  // The same, side by side.
  const line = (label, pick) => console.log(label.padEnd(34) + results.map((r) => String(pick(r)).padStart(16)).join(""));
  line("", (r) => r.build.split("/").slice(-2).join("/"));
  line("default list painted after start ms", (r) => r.startup.defaultListPaintedMs);
  for (const text of TYPED) line(`"${text}" painted min/median ms`, (r) => `${r.keystroke[text].painted.min}/${r.keystroke[text].painted.median}`);
  line(`jump "${JUMP_LETTER}" in "${JUMP_IN}" shown min/median ms`, (r) => (r.jump.shown ? `${r.jump.shown.min}/${r.jump.shown.median}` : "never") + (r.jump.neverShown ? ` (${r.jump.neverShown} never)` : ""));
  line("RSS after start MB", (r) => r.memory.afterStart.rssMB);
  line("RSS after keystrokes MB", (r) => r.memory.afterKeystrokes.rssMB);
  line(`RSS after ${SEARCHES} searches MB`, (r) => r.memory.afterSearches.rssMB);
  line("growth since start / keystrokes %", (r) => `${r.memory.growthSinceStartPercent}/${r.memory.growthSinceKeystrokesPercent}`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
