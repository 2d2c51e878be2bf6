// Small helpers shared by the support modules.
import { createServer } from "node:net";

// A variable that ctest sets for the end-to-end tests; a clear failure when run without it.
export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the end-to-end tests through ctest)`);
  return value;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Resolves with the first truthy value of `condition` (sync or async), asked again every
// `interval` ms; rejects with `message` once `timeout` ms have passed.
export async function waitUntil(condition, { timeout = 15000, interval = 50, message = "the condition did not come true" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${message} within ${timeout} ms`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// `text` matched as it is inside a RegExp.
export const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// Bytes given as a hex text ("ff02"), an array of numbers or a Buffer.
export function toBytes(bytes) {
  if (Buffer.isBuffer(bytes)) return bytes;
  if (typeof bytes === "string") return Buffer.from(bytes.replace(/\s+/g, ""), "hex");
  return Buffer.from(bytes);
}
