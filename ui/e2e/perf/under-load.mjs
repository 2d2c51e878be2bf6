// Runs a command with a busy loop on every core, and ends the loops when it ends: the window
// scenarios as a loaded CI runner meets them. Exits with the command's status.
//
// Run by hand, after `make build`:  scripts/e2e-under-load [build] [rounds] [pattern]
import { spawn } from "node:child_process";
import { startLoad } from "../support/load.mjs";

const [command, ...args] = process.argv.slice(2);
const load = startLoad();
console.log(`${load.loops} busy loops running`);
const child = spawn(command, args, { stdio: "inherit" });
const status = await new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? (signal ? 1 : 0))));
await load.stop();
process.exitCode = status;
