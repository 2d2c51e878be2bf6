// How long the competitor list takes to show a search answer, in the real window: from the moment
// the query's answer reaches the page to the frame that shows its rows. A register of 5,000
// competitors whose last names all begin with "Saar", 200 of them with "Saarkivi", is pulled from
// the loopback portal; the search then goes back and forth between the two texts.
//
// Run by hand (not by ctest), after `make build`:  scripts/measure-list-draw [build] [rounds]
// It prints one line per measurement and a summary (milliseconds: min, median, 90th percentile,
// max) as JSON: "commit" when the rows are in the page, "painted" when the frame showing them is done.
import { TODAY_EVENT_ID, defaultFixture, largeRegister, startDesk, startPortal, waitUntil } from "../support/index.mjs";

const rounds = Number(process.argv[2] ?? 15);
const WARM_UP = 2;
const ALL = "Saar";
const FEW = "Saarkivi";

const fixture = defaultFixture();
fixture.competitors = [
  ...largeRegister(4800, { prefix: ALL }),
  ...largeRegister(200, { prefix: FEW }).map((c, i) => ({
    ...c,
    competitorId: `found-${i}`,
    kavNumber: `7${String(i).padStart(5, "0")}`,
    siCard: String(8000000 + i),
  })),
];
for (const group of fixture.paymentGroups) group.competitors = [];
fixture.mapPreferences = [];

// Put into the page once: notes when the awaited query answer arrives, before the page's own code
// reads it. The bridge parses every answer's JSON text as soon as it comes; a query answer begins
// with its rows and ends with their count, so an answer to another query (a reload after a
// background sync, say) is not taken for it.
const INSTRUMENT = `(q) => {
  const perf = (window.__listPerf = { awaited: null, result: null });
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const awaited = perf.awaited;
    if (awaited && typeof text === "string" && text.startsWith('{"rows":') && text.endsWith('"visibleCount":' + awaited.count + "}")) {
      perf.awaited = null;
      awaited.arrived(performance.now());
    }
    return parse.call(this, text, reviver);
  };
}`;

// Types the search text as the field receives it, then notes: the answer's arrival, the commit of
// its rows (the footer shows their count), and the end of the frame that paints them. The result
// is left in the page for the script to collect.
const MEASURE = `(q, text, count) => {
  const perf = window.__listPerf;
  perf.result = null;
  const body = document.querySelector(".competitor-body");
  const footer = count + " näidatud";
  // The rows come in the same commit as the footer; only those in reach of the view are drawn.
  const shown = () => body.lastElementChild?.textContent === footer && body.querySelector(".competitor-row") !== null;
  const arrived = new Promise((resolve) => (perf.awaited = { count, arrived: resolve }));
  const input = document.querySelector("input[type=search]");
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  (async () => {
    const start = await arrived;
    const committed = await new Promise((resolve) => {
      if (shown()) return resolve(performance.now());
      const watch = new MutationObserver(() => {
        if (shown()) {
          watch.disconnect();
          resolve(performance.now());
        }
      });
      watch.observe(body, { childList: true, subtree: true, characterData: true });
    });
    // The frame after the commit paints it; a task queued from its callback runs after that.
    const painted = await new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
    return { commit: committed - start, painted: painted - start };
  })().then((r) => (perf.result = r), (e) => (perf.result = { error: String(e) }));
}`;

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const round = (v) => Math.round(v * 10) / 10;
  return { n: sorted.length, min: round(sorted[0]), median: round(at(0.5)), p90: round(at(0.9)), max: round(sorted.at(-1)) };
};

const portal = await startPortal({ fixture });
const desk = await startDesk({ settings: portal.settings });
try {
  // The picker opens by itself once the portal's data is in; the register follows in the same pull.
  await desk.chooseEvent(fixture.events.find((e) => e.eventId === TODAY_EVENT_ID), { timeout: 60000 });
  await desk.inPage(INSTRUMENT);

  const results = { 200: [], 5000: [] };
  for (let round = 0; round < WARM_UP + rounds; round++) {
    for (const [text, count] of [[FEW, 200], [ALL, 5000]]) {
      await desk.inPage(MEASURE, text, count);
      const ok = await waitUntil(async () => (await desk.inPage("() => window.__listPerf.result")).ok, { timeout: 30000, interval: 250 }).catch(async () => {
        const { ok: state } = await desk.inPage(
          "() => ({ footer: document.querySelector('.competitor-body').lastElementChild?.textContent, search: document.querySelector('input[type=search]').value })",
        );
        throw new Error(`measuring ${count} rows did not end: ${JSON.stringify(state)}`);
      });
      if (ok.error) throw new Error(ok.error);
      if (round >= WARM_UP) results[count].push(ok);
      console.log(JSON.stringify({ round, rows: count, commitMs: Math.round(ok.commit * 10) / 10, paintedMs: Math.round(ok.painted * 10) / 10 }));
    }
  }
  const summary = Object.fromEntries(
    Object.entries(results).map(([count, list]) => [count, { commit: stats(list.map((r) => r.commit)), painted: stats(list.map((r) => r.painted)) }]),
  );
  console.log(JSON.stringify(summary, null, 2));
} finally {
  await desk.stop();
  await portal.close();
}
