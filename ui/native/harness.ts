// The native side without a window: build/quillonda-harness, one JSON request per line in, one
// answer or event per line out, in temporary folders of its own.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export type Answer = { ok: unknown } | { error: string };

export interface Harness {
  call(cmd: string, args?: Record<string, unknown>): Promise<Answer>;
  // The sync-status payloads so far, parsed as the page's bridge parses them.
  events(): unknown[];
  stop(): Promise<void>;
}

export function startHarness(): Harness {
  const program = process.env.QUILLONDA_HARNESS;
  if (!program) throw new Error("QUILLONDA_HARNESS is not set (run the native answer tests through ctest)");
  const home = mkdtempSync(join(tmpdir(), "quillonda-native-"));
  const child = spawn(program, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_STATE_HOME: join(home, "state"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  const waiting = new Map<number, (answer: Answer) => void>();
  const events: unknown[] = [];
  createInterface({ input: child.stdout }).on("line", (text) => {
    const line = JSON.parse(text);
    if (line.event === "desktop://sync-status") events.push(line.payload);
    else if (typeof line.id === "number") {
      waiting.get(line.id)?.("ok" in line ? { ok: line.ok } : { error: line.error });
      waiting.delete(line.id);
    }
  });
  let last = 0;
  return {
    call(cmd, args = {}) {
      const id = ++last;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    events: () => [...events],
    async stop() {
      child.stdin.end();
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}
