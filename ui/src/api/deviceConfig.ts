// The device settings the operator can change. The text scale can always be changed; the portal
// address and the API key are written once, when none is stored, and never touched again.
import { invoke } from "./bridge";
import type { DeviceConfig } from "./contracts";

export const DEFAULT_TEXT_SCALE = 1.5;
export const MIN_TEXT_SCALE = 1;
export const MAX_TEXT_SCALE = 2.5;
export const TEXT_SCALE_STEP = 0.1;

export interface DeviceSettings {
  portalBaseUrl: string;
  apiKey: string;
  textScale: number;
}

export function clampTextScale(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_TEXT_SCALE;
  return Math.min(MAX_TEXT_SCALE, Math.max(MIN_TEXT_SCALE, value));
}

const normalizeUrl = (url: string) => url.trim().replace(/\/+$/, "");

function stored(config: DeviceConfig, key: string): string {
  const value = config?.[key];
  return typeof value === "string" ? value : "";
}

export function normalizeDeviceConfig(config: DeviceConfig): DeviceSettings {
  return {
    portalBaseUrl: normalizeUrl(stored(config, "portalBaseUrl")),
    apiKey: stored(config, "apiKey").trim(),
    // The number the text starts with; what follows it is ignored.
    textScale: clampTextScale(Number.parseFloat(stored(config, "textScale"))),
  };
}

// One init_db for the page's life, shared by everyone who asks while it runs; forgotten after a
// failure so the next caller tries again.
let database: Promise<void> | null = null;

export function ensureDatabase(): Promise<void> {
  if (!database) {
    const attempt = invoke("init_db").then(() => undefined);
    database = attempt;
    attempt.catch(() => {
      if (database === attempt) database = null;
    });
  }
  return database;
}

export async function loadDeviceConfig(): Promise<DeviceSettings> {
  await ensureDatabase();
  return normalizeDeviceConfig(await invoke<DeviceConfig>("get_device_config"));
}

const setting = (key: string, value: string) => invoke("set_device_config", { key, value });

export async function saveDeviceConfig(edited: DeviceSettings): Promise<DeviceSettings> {
  const portalBaseUrl = normalizeUrl(edited.portalBaseUrl);
  const apiKey = edited.apiKey.trim();
  const textScale = clampTextScale(edited.textScale);
  await ensureDatabase();
  const current = await loadDeviceConfig();
  // Started together, in this order; the save waits for all of them and fails with the first
  // failure among them.
  const writes = [setting("textScale", (Math.round(textScale * 10) / 10).toFixed(1))];
  if (!current.portalBaseUrl && portalBaseUrl) writes.push(setting("portalBaseUrl", portalBaseUrl));
  if (!current.apiKey && apiKey) writes.push(setting("apiKey", apiKey));
  const failed = (await Promise.allSettled(writes)).find((w) => w.status === "rejected");
  if (failed) throw failed.reason;
  return normalizeDeviceConfig(await invoke<DeviceConfig>("get_device_config"));
}
