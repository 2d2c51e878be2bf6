// How fast a read card reaches the operator, in the real window with a SportIdent station on a
// pseudo-terminal. Run by hand (scripts/measure-card-reader), never by the tests:
//   read:   from the card frame written by the station to the card button enabled
//   search: from the press of the card button to the owner's row drawn alone (debounce included)
// Each is reported as median, spread (min to max) and 90th percentile over ROUNDS cards.
import { startDesk, startPortal, startStation, waitUntil } from "../support/index.mjs";

const ROUNDS = Number(process.env.ROUNDS || 30);

// Card-inserted frames as the station sends them, for the fixture's card owners; taken in turn so
// that every press changes the search.
const CARDS = [
  { frame: "ffff02e50600010002303974df03", owner: "Õunapuu" }, // 212345
  { frame: "ffff02e5060001000314032c5403", owner: "Tamm" }, // 305123
];

const now = () => performance.timeOrigin + performance.now();

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  const f = (v) => v.toFixed(1);
  return `${name}: median ${f(median)} ms, spread ${f(sorted[0])} to ${f(sorted.at(-1))} ms, p90 ${f(at(0.9))} ms (${values.length} cards)`;
}

const portal = await startPortal();
const station = await startStation();
const desk = await startDesk({ settings: portal.settings, env: { QUILLONDA_TEST_SERIAL_PORT: station.path } });
try {
  await desk.findByRole("dialog", { name: "Vali võistlus" });
  await (await desk.findByText("Kevadkross Nõmmel", { exact: false }, { timeout: 30000 })).click();
  await waitUntil(async () => (await desk.count("[role=dialog]")) === 0);
  await (await desk.findByRole("button", { name: "Ava seaded" })).click();
  await (await desk.findByRole("button", { name: "Ühenda SI lugejaga" })).click();
  await desk.findByText("SI lugeja ühendatud");
  await (await desk.findByRole("button", { name: "Loobu" })).click();
  await waitUntil(async () => (await desk.count("[role=dialog]")) === 0);
  await desk.findByRole("button", { name: "SI" });

  const drawn = [];
  const arrival = [];
  const handled = [];
  const search = [];
  for (let round = 0; round < ROUNDS + 2; round++) {
    const { frame, owner } = CARDS[round % CARDS.length];
    // Watches, in the page, for the card button to be enabled and records when that frame is drawn.
    await desk.driver.executeScript(`
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "SI");
      const at = () => performance.timeOrigin + performance.now();
      window.__dataAt = null;
      // Where the time goes: the bytes' arrival in the page, then the button's change.
      const bridge = window.__QUILLONDA__;
      if (!bridge.timedDeliver) {
        const deliver = bridge.deliver;
        bridge.timedDeliver = (event, ...rest) => {
          if (event === "serial://data" && window.__dataAt === null) window.__dataAt = at();
          return deliver(event, ...rest);
        };
        bridge.deliver = bridge.timedDeliver;
      }
      const seen = () => {
        if (button.disabled) return false;
        observer.disconnect();
        const enabled = at();
        requestAnimationFrame(() => done({ data: window.__dataAt, enabled, drawn: at() }));
        return true;
      };
      let done;
      window.__read = new Promise((resolve) => (done = resolve));
      const observer = new MutationObserver(seen);
      observer.observe(button, { attributes: true });
      seen();`);
    // Waited for in the page, so that no polling takes the page's time.
    const read = desk.driver.executeAsyncScript("window.__read.then(arguments[0])");
    const written = now();
    await station.send(frame);
    const times = await read;

    // Presses the button in the page and waits for the owner's row alone, drawn.
    const took = await desk.driver.executeAsyncScript(`
      const [owner, done] = arguments;
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "SI");
      const alone = () => {
        const rows = document.querySelectorAll(".competitor-row");
        return rows.length === 1 && rows[0].textContent.includes(owner);
      };
      const observer = new MutationObserver(() => {
        if (!alone()) return;
        observer.disconnect();
        requestAnimationFrame(() => done(performance.now() - pressed));
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      const pressed = performance.now();
      button.click();`, owner);
    // The first rounds warm the page up.
    if (round < 2) continue;
    drawn.push(times.drawn - written);
    arrival.push(times.data - written);
    handled.push(times.enabled - times.data);
    search.push(took);
  }
  console.log(summary("card frame to card button enabled (drawn)", drawn));
  console.log(summary("  of which: frame written to its bytes in the page", arrival));
  console.log(summary("  of which: bytes in the page to the button enabled", handled));
  console.log(summary("card button press to owner's row drawn", search));
} finally {
  await desk.stop();
  await station.hangUp();
  await portal.close();
}
