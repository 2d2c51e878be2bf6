// How fast a read card reaches the operator, in the real window with a SportIdent station on a
// pseudo-terminal. Run by hand (scripts/measure-card-reader), never by the tests:
//   read:   from the card frame written by the station to the card button enabled
//   search: from the press of the card button to the owner's row drawn alone (debounce included)
// Each is reported as median, spread (min to max) and 90th percentile over ROUNDS cards.
import { startDesk, startPortal, startStation, waitUntil } from "./support/index.mjs";

const ROUNDS = Number(process.env.ROUNDS || 30);

function crc(bytes) {
  let r = ((bytes[0] << 8) | bytes[1]) & 0xffff;
  if (bytes.length === 2) return r;
  const words = Math.floor(bytes.length / 2);
  for (let i = 0; i < words; i++) {
    let w = i < words - 1 ? (bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i] : bytes.length % 2 ? bytes.at(-1) << 8 : 0;
    for (let bit = 0; bit < 16; bit++) {
      const carry = r & 0x8000;
      r = (r << 1) & 0xffff;
      if (w & 0x8000) r |= 1;
      if (carry) r ^= 0x8005;
      w = (w << 1) & 0xffff;
    }
  }
  return r;
}

// A card-inserted frame as the station sends it, for a card of series 1 to 4 (below 500000).
function cardFrame(card) {
  const series = Math.floor(card / 100000);
  const low = card % 100000;
  const body = [0xe5, 6, 0x00, 0x01, 0x00, series, low >> 8, low & 0xff];
  const c = crc(body);
  return [0xff, 0xff, 0x02, ...body, c >> 8, c & 0xff, 0x03];
}

// The fixture's card owners, taken in turn so that every press changes the search.
const CARDS = [
  { card: 212345, owner: "Õunapuu" },
  { card: 305123, owner: "Tamm" },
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
  await waitUntil(async () => (await desk.driver.findElements({ css: "[role=dialog]" })).length === 0);
  await (await desk.findByRole("button", { name: "Ava seaded" })).click();
  await (await desk.findByRole("button", { name: "Ühenda SI lugejaga" })).click();
  await desk.findByText("SI lugeja ühendatud");
  await (await desk.findByRole("button", { name: "Loobu" })).click();
  await waitUntil(async () => (await desk.driver.findElements({ css: "[role=dialog]" })).length === 0);
  await desk.findByRole("button", { name: "SI" });

  const read = [];
  const search = [];
  for (let round = 0; round < ROUNDS + 2; round++) {
    const { card, owner } = CARDS[round % CARDS.length];
    // Watches, in the page, for the card button to be enabled and records when that frame is drawn.
    await desk.driver.executeScript(`
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "SI");
      window.__readAt = null;
      const seen = () => {
        if (button.disabled) return false;
        observer.disconnect();
        requestAnimationFrame(() => (window.__readAt = performance.timeOrigin + performance.now()));
        return true;
      };
      const observer = new MutationObserver(seen);
      observer.observe(button, { attributes: true });
      seen();`);
    const written = now();
    await station.send(cardFrame(card));
    const enabledAt = await waitUntil(() => desk.driver.executeScript("return window.__readAt"), { timeout: 5000, interval: 5 });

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
    read.push(enabledAt - written);
    search.push(took);
  }
  console.log(summary("card frame to card button enabled", read));
  console.log(summary("card button press to owner's row drawn", search));
} finally {
  await desk.stop();
  await station.hangUp();
  await portal.close();
}
