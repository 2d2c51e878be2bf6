// The window test's card-reader station reaches the page's port listing as a SportIdent reader,
// through the one variable only the automation build reads.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startDesk, startStation } from "./support/index.mjs";

describe("test station in the port listing", () => {
  let station;
  let desk;

  before(async () => {
    station = await startStation();
    desk = await startDesk({ env: { QUILLONDA_TEST_SERIAL_PORT: station.path } });
  });

  after(async () => {
    await desk?.stop();
    await station?.hangUp();
  });

  it("lists the station as a reader the page can open and write to", async () => {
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

    const path = station.path;
    assert.deepEqual(await desk.invoke("serial.open", { path, baudRate: 38400, dataBits: 8, flowControl: "none", parity: "none", stopBits: 1, timeout: 200 }), { ok: null });
    assert.deepEqual(await desk.invoke("serial.write_binary", { path, value: [0xff, 0x02, 0xf0, 0x01, 0x4d, 0x6d, 0x0a, 0x03] }), { ok: 8 });
    await station.waitFor("ff02f0014d6d0a03");
  });
});
