// The card reader's port, as the operator meets it: the test station reaches the page's port
// listing as a SportIdent reader (through the one variable only the automation build reads), only
// a listed port opens, and a noisy line gives every real card and never a card of its own.
// Screenshots: reader-port-*.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, startStation, waitUntil } from "./support/index.mjs";

const SET_MASTER = "ff02f0014d6d0a03";
const BEEP = "ff02f90101170a03";
// Card frames of the fixture's competitors: two as the station sends them (lead bytes first),
// the others bare.
const CARDS = {
  305123: "ffff02e5060001000314032c5403", // Mari Tamm
  212345: "ffff02e50600010002303974df03", // Jüri Õunapuu
  500123: "02e80600010f07a19b0d7303", // Sander Šmidt
  7000001: "02e80600010f6acfc1efce03", // Žanna Kuusk
  1234567: "02e80600010f12d687be3a03", // Anu Mägi
  2003045: "02e80600010f1e9065288003", // Toomas Tamm
  8000001: "02e80600010f7a1201220203", // Jüri Õunapuu's second card
};
// Card 8000001's frame with its last card byte changed on the line: the CRC no longer fits.
const DAMAGED_8000001 = "02e80600010f7a1200220203";
// Card 200003 from a station of code 514 (02 02): its first nine bytes end in a whole frame of
// their own, 02 02 00 02 00 03.
const CARD_200003_AT_514 = ["02e506020200020003", "a4c803"];

// 64 KiB of line noise from a fixed seed (mulberry32), the same at every run.
function lineNoise(length, seed) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    bytes[i] = (t ^ (t >>> 14)) >>> 24;
  }
  return bytes;
}

const occurrences = (haystack, needle) => {
  let count = 0;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) count++;
  return count;
};

describe("card reader port", () => {
  const fixture = defaultFixture();
  fixture.competitors.push({
    competitorId: "c-kalju", kavNumber: "30010", firstName: "Kalju", lastName: "Lepik",
    gender: "male", dob: null, club: null, siCard: "200003",
  });
  let portal;
  let station;
  let desk;

  before(async () => {
    portal = await startPortal({ fixture });
    station = await startStation();
    desk = await startDesk({ settings: portal.settings, env: { QUILLONDA_TEST_SERIAL_PORT: station.path } });
  });

  after(async () => {
    await desk?.stop();
    await station?.hangUp();
    await portal?.close();
  });

  const button = (name) => desk.findByRole("button", { name });
  const press = async (name) => desk.click(await button(name));
  const shot = async (name) => {
    await desk.painted();
    await desk.screenshot(`reader-port-${name}`);
  };
  const beeps = () => occurrences(station.received(), Buffer.from(BEEP, "hex"));
  const rowNames = () =>
    desk.driver.executeScript("return [...document.querySelectorAll('.competitor-row')].map((row) => row.innerText.replace(/\\s+/g, ' '))");
  // Presses the card button and waits for the card in the search and its owner's row alone.
  async function takeCard(card, owner) {
    const cardButton = await button("SI");
    await waitUntil(() => cardButton.isEnabled(), { message: `the card button did not take card ${card}` });
    await desk.click(cardButton);
    assert.equal(await (await desk.findByRole("searchbox")).getAttribute("value"), String(card));
    await waitUntil(async () => {
      const names = await rowNames();
      return names.length === 1 && names[0].includes(owner);
    }, { message: `${owner} did not appear alone for card ${card}` });
  }

  it("lists the station as a reader the page can open and write to, and opens no other path", async () => {
    const other = await startStation();
    try {
      // Before any listing not even the station opens; the page always lists first.
      const settings = { baudRate: 38400, dataBits: 8, flowControl: "none", parity: "none", stopBits: 1, timeout: 200 };
      const refused = (path) => ({ error: `Serial port ${path} is not a listed port`, type: "string" });
      assert.deepEqual(await desk.invoke("serial.open", { path: station.path, ...settings }), refused(station.path));

      const { ok: ports } = await desk.invoke("serial.available_ports");
      assert.deepEqual(ports[station.path], {
        type: "USB",
        vid: "4292",
        pid: "32778",
        manufacturer: "Silicon Labs",
        product: "SPORTident main station",
        serial_number: "Unknown",
      });
      // The reader is the first port with a SportIdent vendor id.
      const readers = Object.entries(ports).filter(([, p]) => p.vid === "4292" || p.vid === "1317");
      assert.equal(readers[0][0], station.path);

      // Another terminal, as the operator's own, and a file stay shut.
      for (const path of [other.path, "/dev/null"]) {
        assert.deepEqual(await desk.invoke("serial.open", { path, ...settings }), refused(path));
      }
      assert.deepEqual(await desk.invoke("serial.managed_ports"), { ok: [] });

      const path = station.path;
      assert.deepEqual(await desk.invoke("serial.open", { path, ...settings }), { ok: null });
      assert.deepEqual(await desk.invoke("serial.write_binary", { path, value: [0xff, 0x02, 0xf0, 0x01, 0x4d, 0x6d, 0x0a, 0x03] }), { ok: 8 });
      await station.waitFor(SET_MASTER);
    } finally {
      await other.hangUp();
    }
  });

  it("reads all five cards after a stray STX, with a beep each", async () => {
    await desk.chooseEvent(fixture.events.find((e) => e.eventId === TODAY_EVENT_ID), { timeout: 30000 });
    await press("Ava seaded");
    await press("Ühenda SI lugejaga");
    await station.waitFor(SET_MASTER);
    await desk.findByText("SI lugeja ühendatud");
    await press("Loobu");
    await waitUntil(async () => (await desk.count("[role=dialog]")) === 0, { message: "the settings closed" });
    const before = beeps();

    await station.send("02");
    for (const card of [305123, 212345, 500123, 7000001, 1234567]) await station.send(CARDS[card]);
    for (let i = 0; i < 5; i++) await station.waitFor(BEEP);
    await shot("1-five-cards-after-a-stray-stx");
    await takeCard(1234567, "Mägi");
    assert.equal(beeps() - before, 5);
    await shot("2-fifth-card-owner");
  });

  it("takes no card from a damaged frame, and reads the card after it", async () => {
    const before = beeps();
    await station.send(DAMAGED_8000001);
    await station.send(CARDS[2003045]);
    await station.waitFor(BEEP);
    await takeCard(2003045, "Toomas");
    // Beeps go out in the order of the frames: one for the damaged frame would have come first.
    assert.equal(beeps() - before, 1);
  });

  it("takes no card from 64 KiB of line noise, and reads the card after it", async () => {
    const before = beeps();
    await station.send(lineNoise(64 * 1024, 20));
    await shot("3-after-line-noise");
    await station.send(CARDS[8000001]);
    await station.waitFor(BEEP);
    // The second number of a card field written "212345, 8000001".
    await takeCard(8000001, "Õunapuu");
    assert.equal(beeps() - before, 1);
    await shot("4-card-after-line-noise");
  });

  it("reads a card whose frame holds a whole frame once, its bytes in two chunks", async () => {
    const before = beeps();
    for (const chunk of CARD_200003_AT_514) await station.send(chunk);
    await station.waitFor(BEEP);
    await takeCard(200003, "Lepik");
    assert.equal(beeps() - before, 1);
    await shot("5-card-holding-a-frame");
  });
});
