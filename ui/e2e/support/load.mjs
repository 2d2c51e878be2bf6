// A machine kept busy the way a loaded CI runner is: one busy loop per core, started and stopped
// by the run that wants them. A loop ends by itself once the process that started it has gone, so
// a run that dies leaves nothing spinning.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";

const LOOP = `
const parent = process.ppid;
for (;;) {
  for (let i = 0; i < 1e8; i++);
  if (process.ppid !== parent) process.exit(0);
}`;

// Starts `loops` busy loops (one per core by default): {loops, stop()}; stop() resolves once
// every loop has ended.
export function startLoad({ loops = availableParallelism() } = {}) {
  const children = Array.from({ length: loops }, () => spawn(process.execPath, ["-e", LOOP], { stdio: "ignore" }));
  const ended = children.map((child) => new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve))));
  return {
    loops,
    async stop() {
      for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
      await Promise.all(ended);
    },
  };
}
