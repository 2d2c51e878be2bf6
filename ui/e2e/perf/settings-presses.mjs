// Whether the operator's taps land on a busy machine: the settings dialog is opened, its system
// section unfolded (the centred dialog grows by some 335 px over 0.3 s, so its buttons slide
// about half that), and "Loobu" pressed, again and again, with a busy loop on every core. A press
// is lost when the dialog is still open after it.
//
// Run by hand (not by ctest), after `make build`:  scripts/press-under-load [build] [presses] [plain]
// "plain" presses the way WebDriver does of itself, at once, to show what the wait for a still
// button saves. It prints one line per lost press and a summary as JSON.
import { Key, startDesk } from "../support/index.mjs";
import { startLoad } from "../support/load.mjs";

const presses = Number(process.argv[2] ?? 60);
const plain = process.argv[3] === "plain";
const SETTINGS = "Seaded";

const load = startLoad();
let desk;
const lost = [];
try {
  desk = await startDesk();
  const button = (name) => desk.findByRole("button", { name });
  const press = async (name) => (plain ? (await button(name)).click() : desk.click(await button(name)));
  const settingsOpen = async () => (await desk.count("[role=dialog]")) > 0;
  for (let i = 1; i <= presses; i++) {
    await press("Ava seaded");
    const settings = await desk.shown(await desk.findByRole("dialog", { name: SETTINGS }));
    await press("Süsteemi seaded");
    await desk.findByRole("button", { name: "Sünkrooni kohe" });
    await press("Loobu");
    const closed = await desk.gone(settings, "the settings").then(() => true, () => false);
    if (!closed) {
      lost.push(i);
      console.log(`press ${i}: the settings stayed open`);
      while (await settingsOpen()) {
        await desk.driver.actions().sendKeys(Key.ESCAPE).perform();
        await desk.painted();
      }
    }
  }
} finally {
  await desk?.stop();
  await load.stop();
}
console.log(JSON.stringify({ presses, lost: lost.length, busyLoops: load.loops, press: plain ? "plain" : "steady" }));
process.exitCode = lost.length === 0 ? 0 : 1;
