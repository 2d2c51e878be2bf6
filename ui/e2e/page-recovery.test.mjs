// The desk's page recovers from a web process that dies and from a reload. The desk is started
// attached, so the session that follows a crash drives the same desk process.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { startDesk, waitUntil } from "./support/index.mjs";

const RELOADED = "[WARN] Page process ended; loading the page again";
const GAVE_UP = "[ERROR] Page process keeps ending; not loading it again";

describe("page recovery", () => {
  let desk;
  const recoveryLines = () => desk.log().split("\n").filter((l) => l.endsWith(RELOADED) || l.endsWith(GAVE_UP));

  const state = (pid) => {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  };
  const deskRuns = () => state(desk.pid)[0] !== "Z";

  // The desk's live web processes (a killed one stays a zombie until the desk has reaped it).
  function webProcesses() {
    const found = [];
    for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
      try {
        const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        const [run, parent] = state(pid);
        if (name.startsWith("WebKitWebProces") && run !== "Z" && Number(parent) === desk.pid) found.push(Number(pid));
      } catch {}
    }
    return found;
  }

  // Kills the page's web process and resolves with the line the desk logged about it.
  async function killPageProcess() {
    const pids = await waitUntil(() => webProcesses().length > 0 && webProcesses(), { message: "no web process" });
    const before = recoveryLines().length;
    for (const pid of pids) process.kill(pid, "SIGKILL");
    return waitUntil(() => recoveryLines().length > before && recoveryLines().at(-1), { message: "the desk said nothing of it" });
  }

  before(async () => {
    desk = await startDesk({ attach: true });
  });

  after(async () => {
    await desk?.stop();
  });

  it("loads the page again when its process is killed, and the page answers a desk command", async () => {
    assert.deepEqual(recoveryLines(), []);
    assert.ok((await killPageProcess()).endsWith(RELOADED));
    // The session ended with its page.
    await desk.newSession();
    const status = await desk.invoke("desktop_get_sync_status");
    assert.ok(status.ok, JSON.stringify(status));
    assert.equal(status.ok.pendingRegistrations, 0);
    assert.ok(deskRuns());
  });

  it("gives a reloaded page each status event once, and nothing to the listeners of the page before", async () => {
    const gone = await desk.invoke("event.listen", { event: "desktop://sync-status" });
    assert.equal(typeof gone.ok, "number", JSON.stringify(gone));
    await desk.driver.navigate().refresh();
    await waitUntil(() => desk.driver.executeScript("return !!window.__QUILLONDA__"), { message: "the page did not load again" });

    const seen = await desk.inPage(`async (q) => {
      const deliveries = [];
      const deliver = window.__QUILLONDA__.deliver;
      window.__QUILLONDA__.deliver = (event, ids, payload) => {
        if (event === "desktop://sync-status") deliveries.push({ ids, payload });
        deliver(event, ids, payload);
      };
      const heard = [];
      await q.listen("desktop://sync-status", (e) => heard.push({ id: e.id, payload: JSON.stringify(e.payload) }));
      const forced = await q.invoke("desktop_force_sync").then(() => "ok", (e) => e);
      const deadline = Date.now() + 5000;
      while (!heard.some((h) => JSON.parse(h.payload).status === "offline") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return { forced, deliveries, heard };
    }`);
    assert.ok(seen.ok, JSON.stringify(seen));
    const { forced, deliveries, heard } = seen.ok;
    assert.equal(forced, "Missing local sync config.");
    const words = heard.map((h) => JSON.parse(h.payload).status);
    assert.equal(words[0], "syncing");
    assert.equal(words.at(-1), "offline");
    // One hearing per delivery, and no delivery names a listener of the page before the reload.
    assert.deepEqual(heard.map((h) => h.payload), deliveries.map((d) => d.payload));
    for (const { ids } of deliveries) {
      assert.ok(!ids.includes(gone.ok), JSON.stringify(ids));
      assert.equal(ids.filter((id) => id === heard[0].id).length, 1);
    }
  });

  it("stops loading the page once its process keeps ending", async () => {
    // The first test's reload counts too: the fourth end within the minute is the last. The page
    // has loaded again before each kill: WebKit does not report a process that dies while it is
    // still starting.
    let said;
    for (let kills = 0; kills < 4 && !said?.endsWith(GAVE_UP); kills += 1) {
      await desk.newSession();
      said = await killPageProcess();
    }
    assert.ok(said.endsWith(GAVE_UP), said);
    const lines = recoveryLines();
    assert.equal(lines.filter((l) => l.endsWith(RELOADED)).length, 3);
    assert.equal(lines.filter((l) => l.endsWith(GAVE_UP)).length, 1);
    assert.ok(deskRuns());
  });
});
