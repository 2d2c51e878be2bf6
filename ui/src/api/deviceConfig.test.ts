import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, settle, type FakeBridge } from "../test/fakeBridge";
import type { DeviceConfig } from "./contracts";
import type { DeviceSettings } from "./deviceConfig";

let native: FakeBridge;
// A fresh module each test: the shared init_db call lives for the module's life.
let deviceConfig: typeof import("./deviceConfig");

beforeEach(async () => {
  native = installFakeBridge();
  vi.resetModules();
  deviceConfig = await import("./deviceConfig");
});

describe("reading the settings", () => {
  it.each<[string, number]>([
    ["3", 2.5],
    ["0.5", 1],
    ["", 1.5],
    ["abc", 1.5],
    ["1.7rem", 1.7],
    ["  1.2", 1.2],
    ["Infinity", 1.5],
    ["2.5", 2.5],
  ])("a stored text scale %j loads as %d", (textScale, expected) => {
    expect(deviceConfig.normalizeDeviceConfig({ textScale }).textScale).toBe(expected);
  });

  it.each<[DeviceConfig, Partial<DeviceSettings>]>([
    [{}, { portalBaseUrl: "", apiKey: "", textScale: 1.5 }],
    [{ portalBaseUrl: "  https://portal.example//  ", apiKey: "  key-1 \n" }, { portalBaseUrl: "https://portal.example", apiKey: "key-1" }],
    [{ portalBaseUrl: " // " }, { portalBaseUrl: "" }],
    [{ portalBaseUrl: "https://portal.example/sub/" }, { portalBaseUrl: "https://portal.example/sub" }],
  ])("normalises %j", (config, expected) => {
    expect(deviceConfig.normalizeDeviceConfig(config)).toMatchObject(expected);
  });

  it.each<[number, number]>([
    [Number.NaN, 1.5],
    [Number.POSITIVE_INFINITY, 1.5],
    [Number.NEGATIVE_INFINITY, 1.5],
    [0, 1],
    [1.23, 1.23],
    [7, 2.5],
  ])("clampTextScale(%d) is %d", (value, expected) => {
    expect(deviceConfig.clampTextScale(value)).toBe(expected);
  });
});

// Drives one save against the stored settings; gives the writes as sent and the settings returned.
async function save(edited: DeviceSettings, stored: DeviceConfig, storedAfter: DeviceConfig) {
  const outcome = deviceConfig.saveDeviceConfig(edited);
  if (native.pending("init_db").length) await native.answer("init_db");
  await native.answer("get_device_config", stored);
  const writes = native.pending("set_device_config");
  const sent = writes.map((w) => w.json);
  for (const w of writes) await w.resolve();
  await native.answer("get_device_config", storedAfter);
  return { sent, result: await outcome };
}

describe("saving the settings", () => {
  const url = "https://portal.example";
  it.each<[string, DeviceSettings, DeviceConfig, string[]]>([
    ["everything, first time, with blanks and trailing slashes", { portalBaseUrl: `  ${url}// `, apiKey: " k1 ", textScale: 1 }, {},
      ['{"key":"textScale","value":"1.0"}', `{"key":"portalBaseUrl","value":"${url}"}`, '{"key":"apiKey","value":"k1"}']],
    ["another address and key once both are stored", { portalBaseUrl: "https://other.example", apiKey: "k2", textScale: 7 },
      { portalBaseUrl: url, apiKey: "k1", textScale: "1.5" }, ['{"key":"textScale","value":"2.5"}']],
    ["an empty key while none is stored", { portalBaseUrl: url, apiKey: "  ", textScale: Number.NaN }, {},
      ['{"key":"textScale","value":"1.5"}', `{"key":"portalBaseUrl","value":"${url}"}`]],
    ["an address over a stored one of slashes only", { portalBaseUrl: url, apiKey: "", textScale: 2.5 }, { portalBaseUrl: " // ", apiKey: "k1" },
      ['{"key":"textScale","value":"2.5"}', `{"key":"portalBaseUrl","value":"${url}"}`]],
    ["a key once only the address is stored", { portalBaseUrl: "https://other.example", apiKey: "k3", textScale: 1.26 }, { portalBaseUrl: url },
      ['{"key":"textScale","value":"1.3"}', '{"key":"apiKey","value":"k3"}']],
  ])("%s", async (_name, edited, stored, writes) => {
    const after = { portalBaseUrl: url, apiKey: "k1", textScale: "2.0", selectedEventId: "e1" };
    const { sent, result } = await save(edited, stored, after);
    expect(sent).toEqual(writes);
    expect(result).toEqual({ portalBaseUrl: url, apiKey: "k1", textScale: 2 });
  });

  // Reads may overtake writes on the native side: the read-back is sent only once every write is
  // answered, so it shows what was stored.
  it("reads the settings back only once every write is answered", async () => {
    const outcome = deviceConfig.saveDeviceConfig({ portalBaseUrl: url, apiKey: "k1", textScale: 2 });
    await native.answer("init_db");
    await native.answer("get_device_config", {});
    const writes = native.pending("set_device_config");
    for (const write of writes.slice(0, -1)) await write.resolve();
    expect(native.commands().at(-1)).toBe("set_device_config");
    await writes.at(-1)!.resolve();
    await native.answer("get_device_config", { portalBaseUrl: url, apiKey: "k1", textScale: "2.0" });
    expect(await outcome).toEqual({ portalBaseUrl: url, apiKey: "k1", textScale: 2 });
    expect(native.commands()).toEqual(["init_db", "get_device_config", ...writes.map(() => "set_device_config"), "get_device_config"]);
  });

  it("waits for every write, fails with the first failure and reads nothing afterwards", async () => {
    const outcome = deviceConfig.saveDeviceConfig({ portalBaseUrl: url, apiKey: "k1", textScale: 2 }).catch((e: unknown) => e);
    await native.answer("init_db");
    await native.answer("get_device_config", {});
    const [scale, address, key] = native.pending("set_device_config");
    await address.reject("database is locked");
    await key.reject("disk I/O error");
    let ended = false;
    void outcome.then(() => (ended = true));
    await settle();
    expect(ended).toBe(false);
    await scale.resolve();
    expect(await outcome).toBe("database is locked");
    expect(native.commands()).toEqual(["init_db", "get_device_config", "set_device_config", "set_device_config", "set_device_config"]);
  });
});

describe("ensureDatabase", () => {
  it("sends init_db once for callers that come together, and again after a failure only", async () => {
    const first = deviceConfig.loadDeviceConfig().catch((e: unknown) => e);
    const second = deviceConfig.ensureDatabase().catch((e: unknown) => e);
    expect(native.sent("init_db")).toHaveLength(1);
    await native.fail("init_db", "unable to open database file");
    expect(await first).toBe("unable to open database file");
    expect(await second).toBe("unable to open database file");

    // The settings are read only once the file is known to be ready.
    const retry = deviceConfig.loadDeviceConfig();
    await settle();
    expect(native.pending().map((c) => c.cmd)).toEqual(["init_db"]);
    await native.answer("init_db");
    await native.answer("get_device_config", { textScale: "1.8" });
    expect(await retry).toEqual({ portalBaseUrl: "", apiKey: "", textScale: 1.8 });

    const later = deviceConfig.loadDeviceConfig();
    await native.answer("get_device_config", {});
    await later;
    const { sent } = await save({ portalBaseUrl: "", apiKey: "", textScale: 1 }, {}, {});
    expect(sent).toEqual(['{"key":"textScale","value":"1.0"}']);
    expect(native.sent("init_db").map((c) => c.json)).toEqual(["{}", "{}"]);
  });
});
