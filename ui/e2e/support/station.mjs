// A SportIdent station on the master side of a pseudo-terminal. The desk opens the slave side
// (its path) as it would open the reader's USB serial port.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { toBytes, waitUntil } from "./util.mjs";

// Says its path, reports each chunk it receives as "rx <hex>", writes each "tx <hex>" line it is
// given as one chunk and answers "sent", and hangs up on "close" or at the end of its input.
const STATION = `
import os, pty, select, sys, time
master, slave = pty.openpty()
print("path " + os.ttyname(slave), flush=True)
os.close(slave)
pending = b""
while True:
    ready, _, _ = select.select([master, 0], [], [])
    if master in ready:
        try:
            print("rx " + os.read(master, 1024).hex(), flush=True)
        except OSError:
            time.sleep(0.05)  # no one holds the other side yet
    if 0 in ready:
        chunk = os.read(0, 1024)
        pending += chunk if chunk else b"close\\n"
        while b"\\n" in pending:
            line, pending = pending.split(b"\\n", 1)
            words = line.split()
            if not words or words[0] == b"close":
                os.close(master)
                sys.exit(0)
            data = bytes.fromhex(words[1].decode())
            while data:  # a long chunk may go in several writes
                data = data[os.write(master, data):]
            time.sleep(0.05)  # each line reaches the desk as its own chunk
            print("sent", flush=True)
`;

export async function startStation() {
  const child = spawn("python3", ["-u", "-c", STATION], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let received = Buffer.alloc(0);
  let matchedUpTo = 0;
  let path = null;
  let sent = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (line.startsWith("path ")) path = line.slice(5);
    else if (line.startsWith("rx ")) received = Buffer.concat([received, Buffer.from(line.slice(3), "hex")]);
    else if (line === "sent") sent += 1;
  });
  await waitUntil(() => path, { timeout: 5000, message: "the station did not say its path" });

  let asked = 0;
  return {
    path,
    // Every byte the desk has written so far.
    received: () => Buffer.from(received),
    // Resolves once `bytes` have arrived after the previous match; later waits look further on.
    async waitFor(bytes, { timeout = 10000 } = {}) {
      const wanted = toBytes(bytes);
      const at = await waitUntil(() => {
        const i = received.indexOf(wanted, matchedUpTo);
        return i >= 0 ? i + 1 : 0;
      }, { timeout, message: `the station did not receive ${wanted.toString("hex")} (has ${received.toString("hex")})` });
      matchedUpTo = at - 1 + wanted.length;
    },
    // Writes one chunk to the desk; resolves once it is written.
    async send(bytes) {
      const mine = ++asked;
      child.stdin.write(`tx ${toBytes(bytes).toString("hex")}\n`);
      await waitUntil(() => sent >= mine, { timeout: 5000, message: "the station did not send" });
    },
    // Unplugs the station: the desk's side of the port goes away.
    async hangUp() {
      if (child.exitCode === null && child.signalCode === null) child.stdin.end("close\n");
      await exited;
    },
  };
}
