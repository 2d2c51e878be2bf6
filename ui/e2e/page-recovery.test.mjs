// The desk's page recovers from a web process that dies and from a reload. The test starts the
// desk itself, with WebKit's inspector server on, and WebKitWebDriver attaches to it, so a new
// session after a crash drives the same desk process. Run by ctest (window.page_recovery), which
// sets:
//   QUILLONDA_DESK        the desk built with automation allowed
//   QUILLONDA_WEBDRIVER   WebKitWebDriver
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Builder, Capabilities } from "selenium-webdriver";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

const RELOADED = "[WARN] Page process ended; loading the page again";
const GAVE_UP = "[ERROR] Page process keeps ending; not loading it again";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Retries `attempt` until it gives a value other than undefined.
async function until(what, attempt, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    try {
      const value = await attempt();
      if (value !== undefined) return value;
    } catch {}
    if (Date.now() > deadline) throw new Error(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let home;
let desk;
let webdriver;
let driverUrl;
let driver;

const logLines = () =>
  readFileSync(join(home, "state", "quillonda.desktop", "logs", "backend.log"), "utf8").split("\n").filter(Boolean);
const recoveryLines = () => logLines().filter((l) => l.endsWith(RELOADED) || l.endsWith(GAVE_UP));

// The desk's web processes, found by their parent.
function webProcesses() {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const [comm, rest] = [stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), stat.slice(stat.lastIndexOf(")") + 2)];
      const [state, parent] = rest.split(" ");
      // A killed process stays a zombie until the desk has reaped it.
      if (comm.startsWith("WebKitWebProces") && state !== "Z" && parent === String(desk.pid)) found.push(Number(pid));
    } catch {}
  }
  return found;
}

// Kills the page's web process and waits until the desk has said what it does about it.
async function killPageProcess() {
  const pids = await until("a web process", () => (webProcesses().length ? webProcesses() : undefined));
  const before = recoveryLines().length;
  for (const pid of pids) process.kill(pid, "SIGKILL");
  return until("the desk to notice", () => (recoveryLines().length > before ? recoveryLines().at(-1) : undefined));
}

// A session on the running desk, once its page has the bridge in place.
async function openSession() {
  if (driver) await driver.quit().catch(() => {});
  driver = await until("a WebDriver session", async () => {
    const capabilities = new Capabilities();
    capabilities.set("browserName", "Quillonda");
    return new Builder().usingServer(driverUrl).withCapabilities(capabilities).build();
  });
  await driver.manage().setTimeouts({ script: 20000 });
  await driver.wait(() => driver.executeScript("return !!window.__QUILLONDA__"), 10000);
}

function inPage(body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const q = window.__QUILLONDA__;
     Promise.resolve().then(() => (${body})(q, ...Array.from(arguments).slice(0, -1)))
       .then((ok) => done({ ok: ok === undefined ? null : ok }), (e) => done({ error: e, type: typeof e }));`,
    ...args,
  );
}

describe("page recovery", () => {
  before(async () => {
    home = mkdtempSync(join(tmpdir(), "quillonda-recovery-"));
    const xdg = {};
    for (const [name, folder] of [["XDG_DATA_HOME", "data"], ["XDG_STATE_HOME", "state"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
      mkdirSync(join(home, folder));
      xdg[name] = join(home, folder);
    }
    const common = { ...process.env, ...xdg, HOME: home, DBUS_SESSION_BUS_ADDRESS: "disabled:" };
    const inspector = await freePort();
    desk = spawn(env("QUILLONDA_DESK"), [], {
      env: { ...common, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
      stdio: ["ignore", "inherit", "inherit"],
    });
    const port = await freePort();
    webdriver = spawn(env("QUILLONDA_WEBDRIVER"), [`--port=${port}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspector}`], {
      env: common,
      stdio: ["ignore", "inherit", "inherit"],
    });
    driverUrl = `http://127.0.0.1:${port}`;
    await openSession();
  });

  after(async () => {
    if (driver) await driver.quit().catch(() => {});
    if (webdriver) webdriver.kill();
    if (desk) desk.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("loads the page again when its process is killed, and the page answers a desk command", async () => {
    assert.deepEqual(recoveryLines(), []);
    const said = await killPageProcess();
    assert.ok(said.endsWith(RELOADED), said);
    // The old session ended with its page.
    await openSession();
    const status = await inPage("(q) => q.invoke('desktop_get_sync_status')");
    assert.ok(status.ok, JSON.stringify(status));
    assert.equal(status.ok.pendingRegistrations, 0);
    assert.equal(desk.exitCode, null);
  });

  it("gives a reloaded page each status event once, and nothing to the listeners of the page before", async () => {
    const gone = await inPage(`(q) => q.invoke("event.listen", { event: "desktop://sync-status" })`);
    assert.equal(typeof gone.ok, "number", JSON.stringify(gone));
    await driver.navigate().refresh();
    await driver.wait(() => driver.executeScript("return !!window.__QUILLONDA__"), 10000);

    const seen = await inPage(`async (q) => {
      const deliveries = [];
      const deliver = q.deliver;
      q.deliver = (event, ids, payload) => {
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
    // The first test's reload counts too: the fourth end within the minute is the last.
    let said;
    // Each time the page has loaded again first: WebKit does not report a process that dies
    // while it is still starting.
    for (let kills = 0; kills < 4 && !said?.endsWith(GAVE_UP); kills += 1) {
      await openSession();
      said = await killPageProcess();
    }
    assert.ok(said.endsWith(GAVE_UP), said);
    const lines = recoveryLines();
    assert.equal(lines.filter((l) => l.endsWith(RELOADED)).length, 3);
    assert.equal(lines.filter((l) => l.endsWith(GAVE_UP)).length, 1);
    assert.equal(desk.exitCode, null);
  });
});
