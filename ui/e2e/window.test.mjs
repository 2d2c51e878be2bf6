// The real desk under Xvfb, driven by WebKitWebDriver: the window, the embedded page, the command
// bridge, the status event and the page permissions. Run by ctest (window.e2e), which sets:
//   QUILLONDA_DESK        the desk built with automation allowed
//   QUILLONDA_WEBDRIVER   WebKitWebDriver
//   QUILLONDA_PAGE_DIST   the page build that was embedded
//   QUILLONDA_ARTIFACTS   where the screenshot goes
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { Builder, Capabilities } from "selenium-webdriver";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

const desk = env("QUILLONDA_DESK");
const dist = env("QUILLONDA_PAGE_DIST");
const artifacts = env("QUILLONDA_ARTIFACTS");

// A station on the master side of a pseudo-terminal: says its path, reports what it receives as
// "rx <hex>", sends "tx <hex>" lines it is given, and hangs up on "close".
const STATION = `
import os, pty, select, sys, time
master, slave = pty.openpty()
print("path " + os.ttyname(slave))
os.close(slave)
pending = b""
while True:
    ready, _, _ = select.select([master, 0], [], [])
    if master in ready:
        try:
            print("rx " + os.read(master, 1024).hex())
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
            os.write(master, bytes.fromhex(words[1].decode()))
            time.sleep(0.05)  # each line reaches the desk as its own chunk
`;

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

async function waitForDriver(url) {
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {}
    if (Date.now() > deadline) throw new Error("WebKitWebDriver did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
}

let home;
let webdriver;
let driver;

// Runs `body` in the page with the bridge's `invoke`/`listen`; settles with {ok} or {error, type}.
function inPage(body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const q = window.__QUILLONDA__;
     Promise.resolve().then(() => (${body})(q, ...Array.from(arguments).slice(0, -1)))
       .then((ok) => done({ ok: ok === undefined ? null : ok }), (e) => done({ error: e, type: typeof e }));`,
    ...args,
  );
}

describe("desk window", () => {
  before(async () => {
    home = mkdtempSync(join(tmpdir(), "quillonda-window-"));
    const xdg = {};
    for (const [name, folder] of [["XDG_DATA_HOME", "data"], ["XDG_STATE_HOME", "state"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
      mkdirSync(join(home, folder));
      xdg[name] = join(home, folder);
    }
    const port = await freePort();
    webdriver = spawn(env("QUILLONDA_WEBDRIVER"), [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, ...xdg, HOME: home, DBUS_SESSION_BUS_ADDRESS: "disabled:" },
      stdio: ["ignore", "inherit", "inherit"],
    });
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url);
    const capabilities = new Capabilities();
    capabilities.set("browserName", "Quillonda");
    capabilities.set("webkitgtk:browserOptions", { binary: desk, args: [] });
    driver = await new Builder().usingServer(url).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: 20000 });
    // The page's module has run once the bridge wrapper is in place.
    await driver.wait(() => driver.executeScript("return !!window.__QUILLONDA__"), 10000);
  });

  after(async () => {
    if (driver) await driver.quit().catch(() => {});
    if (webdriver) webdriver.kill();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it("opens the window main at 1080 x 1920 titled Quillonda", async () => {
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1080);
    assert.equal(rect.height, 1920);
    assert.equal(await driver.getTitle(), "Quillonda");
    assert.deepEqual(await inPage("(q) => q.invoke('window.title')"), { ok: "Quillonda" });
    assert.deepEqual(await inPage("(q) => q.invoke('window.list')"), { ok: ["main"] });
  });

  it("serves the page document and its script from the embedded assets", async () => {
    assert.equal(await driver.getCurrentUrl(), "quillonda://app/index.html");
    const script = readdirSync(join(dist, "assets")).find((name) => name.endsWith(".js"));
    const served = await inPage(
      `async (q, script) => {
         const get = async (path) => { const r = await fetch(path); return { status: r.status, type: r.headers.get("content-type"), text: await r.text() }; };
         return { doc: await get("/index.html"), root: await get("/"), js: await get("/assets/" + script),
                  encoded: await get("/assets%2F" + script.replace(".", "%2E")),
                  src: document.querySelector("script[type=module]").getAttribute("src") };
       }`,
      script,
    );
    assert.ok(served.ok, JSON.stringify(served));
    const { doc, root, js, encoded, src } = served.ok;
    assert.deepEqual([doc.status, doc.type], [200, "text/html"]);
    assert.equal(doc.text, readFileSync(join(dist, "index.html"), "utf8"));
    assert.equal(root.text, doc.text);
    assert.deepEqual([js.status, js.type], [200, "text/javascript"]);
    assert.equal(js.text, readFileSync(join(dist, "assets", script), "utf8"));
    // Decoded once, on our side: the encoded path finds the script, not the page document.
    assert.deepEqual([encoded.status, encoded.type, encoded.text], [200, "text/javascript", js.text]);
    assert.equal(src, `/assets/${script}`);

    // The page document as written: doctype, head order, the three style rules, the module
    // script with crossorigin, and only the empty "root" division in the body.
    assert.ok(doc.text.startsWith("<!doctype html>\n"));
    const shape = await inPage(`(q, text) => {
      const d = new DOMParser().parseFromString(text, "text/html");
      const script = d.head.querySelector("script");
      return {
        lang: d.documentElement.getAttribute("lang"),
        head: Array.from(d.head.children, (e) => e.tagName.toLowerCase()),
        charset: d.head.querySelector("meta[charset]").getAttribute("charset"),
        viewport: d.head.querySelector("meta[name=viewport]").getAttribute("content"),
        title: d.title,
        rules: d.head.querySelector("style").textContent.trim().split("\\n").map((l) => l.trim()),
        script: [script.getAttribute("type"), script.hasAttribute("crossorigin"), script.getAttribute("crossorigin"), script.textContent],
        body: d.body.innerHTML.trim(),
      };
    }`, doc.text);
    assert.deepEqual(shape.ok, {
      lang: "en",
      head: ["meta", "meta", "title", "style", "script"],
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0",
      title: "Quillonda",
      rules: [
        "html, body { overscroll-behavior: none; }",
        "body { touch-action: pan-y; margin: 0; }",
        ".competitor-row:hover { background-image: linear-gradient(rgba(0,0,0,0.06), rgba(0,0,0,0.06)); }",
      ],
      script: ["module", true, "", ""],
      body: '<div id="root"></div>',
    });
    assert.equal(await driver.executeScript("return document.getElementById('root').childElementCount"), 1);
  });

  it("answers a desk command with its JSON and rejects bad arguments with the plain text", async () => {
    const status = await inPage("(q) => q.invoke('desktop_get_sync_status')");
    assert.ok(status.ok, JSON.stringify(status));
    assert.deepEqual(Object.keys(status.ok).sort(), ["lastError", "lastErrorDetail", "lastSuccessfulSyncAt", "pendingRegistrations", "status"]);
    assert.ok(["idle", "syncing", "offline"].includes(status.ok.status));
    assert.equal(status.ok.pendingRegistrations, 0);

    assert.deepEqual(await inPage("(q) => q.invoke('desktop_select_event', { eventId: 5 })"), {
      error: "invalid args `eventId` for command `desktop_select_event`: invalid type: integer `5`, expected a string",
      type: "string",
    });
    assert.deepEqual(await inPage("(q) => q.invoke('desktop_no_such_command')"), {
      error: "Command desktop_no_such_command not found",
      type: "string",
    });
  });

  it("delivers desktop://sync-status to a listener", async () => {
    const seen = await inPage(`async (q) => {
      const payloads = [];
      const stop = await q.listen("desktop://sync-status", (e) => payloads.push(e.payload));
      const forced = await q.invoke("desktop_force_sync").then(() => "ok", (e) => e);
      const deadline = Date.now() + 5000;
      while (!payloads.some((p) => p.status === "offline") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      stop();
      return { forced, payloads };
    }`);
    assert.ok(seen.ok, JSON.stringify(seen));
    assert.equal(seen.ok.forced, "Missing local sync config.");
    const words = seen.ok.payloads.map((p) => p.status);
    assert.equal(words[0], "syncing");
    assert.equal(words.at(-1), "offline");
    assert.equal(seen.ok.payloads.at(-1).lastError, "Missing portalBaseUrl or apiKey in local device config.");
  });

  it("refuses a plugin operation the page was not granted", async () => {
    for (const [name, args] of [["window.set_title", { title: "x" }], ["window.close", {}], ["printer.print", {}]]) {
      assert.deepEqual(await inPage("(q, name, args) => q.invoke(name, args)", name, args), {
        error: `Command ${name} not allowed by ACL`,
        type: "string",
      });
    }
    const ports = await inPage("(q) => q.invoke('serial.available_ports')");
    assert.ok(ports.ok && typeof ports.ok === "object", JSON.stringify(ports));
  });

  // The card reader's road through the real bridge: a pseudo-terminal stands for the station.
  it("drives a serial port as the card reader does and reports the station's bytes and its loss", async () => {
    const station = spawn("python3", ["-u", "-c", STATION], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = [];
    let waiting = null;
    createInterface({ input: station.stdout }).on("line", (line) => {
      lines.push(line);
      if (waiting) waiting();
    });
    const nextLine = async (prefix) => {
      const deadline = Date.now() + 5000;
      for (;;) {
        const i = lines.findIndex((l) => l.startsWith(prefix));
        if (i >= 0) return lines.splice(i, 1)[0].slice(prefix.length);
        if (Date.now() > deadline) throw new Error(`the station did not say ${prefix}`);
        await new Promise((r) => { waiting = r; setTimeout(r, 100); });
      }
    };
    try {
      const path = await nextLine("path ");
      const opened = await inPage(
        `async (q, path) => {
           window.__station = { data: [], lost: [] };
           await q.listen("serial://data", (e) => { if (e.payload.path === path) window.__station.data.push(...e.payload.data); });
           await q.listen("serial://disconnected", (e) => window.__station.lost.push(e.payload));
           await q.invoke("serial.open", { path, baudRate: 38400, dataBits: 8, flowControl: "none", parity: "none", stopBits: 1, timeout: 200 });
           // A pseudo-terminal has no modem lines; the driver only warns then.
           const dtr = await q.invoke("serial.write_dtr", { path, level: true }).then(() => "raised", (e) => typeof e);
           await q.invoke("serial.clear_buffer", { path, buffer: "all" });
           const written = await q.invoke("serial.write_binary", { path, value: [0xff, 0x02, 0xf0, 0x01, 0x4d, 0x6d, 0x0a, 0x03] });
           await q.invoke("serial.start_listening", { path, size: 1024, timeout: 200 });
           return { dtr, written };
         }`,
        path,
      );
      assert.deepEqual(opened, { ok: { dtr: "string", written: 8 } });
      assert.equal(await nextLine("rx "), "ff02f0014d6d0a03");

      const card = "ffff02e50600010002303974df03";
      station.stdin.write(`tx ${card.slice(0, 8)}\n`);
      station.stdin.write(`tx ${card.slice(8)}\n`);
      const seen = await inPage(`async (q) => {
        const deadline = Date.now() + 5000;
        while (window.__station.data.length < 14 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        return window.__station.data.map((b) => b.toString(16).padStart(2, "0")).join("");
      }`);
      assert.deepEqual(seen, { ok: card });

      station.stdin.write("close\n");
      const lost = await inPage(`async (q) => {
        const deadline = Date.now() + 5000;
        while (window.__station.lost.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        return window.__station.lost;
      }`);
      assert.deepEqual(lost, { ok: [{ path }] });
      const afterLoss = await inPage("(q, path) => q.invoke('serial.write_binary', { path, value: [0xff, 0x06] })", path);
      assert.equal(afterLoss.type, "string", JSON.stringify(afterLoss));
    } finally {
      station.kill();
    }
  });

  it("loads nothing but the local page, in no frame and no new window", async () => {
    const hits = [];
    const server = createHttpServer((req, res) => {
      hits.push(req.url);
      res.end("<p>remote</p>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const remote = `http://127.0.0.1:${server.address().port}`;
    try {
      const outcome = await inPage(
        `async (q, remote) => {
           const frame = document.createElement("iframe");
           frame.src = remote + "/frame";
           document.body.appendChild(frame);
           const opened = window.open(remote + "/popup");
           location.href = remote + "/page";
           await new Promise((r) => setTimeout(r, 700));
           frame.remove();
           return { opened: opened === null, href: location.href };
         }`,
        remote,
      );
      assert.deepEqual(outcome, { ok: { opened: true, href: "quillonda://app/index.html" } });
      assert.deepEqual(hits, []);
      const log = readFileSync(join(home, "state", "quillonda.desktop", "logs", "backend.log"), "utf8");
      for (const path of ["/frame", "/page"]) assert.match(log, new RegExp(`\\[WARN\\] Refused navigation to ${remote}${path}\n`));
    } finally {
      server.close();
    }
  });

  it("writes a screenshot of the window", async () => {
    await driver.wait(async () => (await driver.executeScript("return document.querySelector('input[type=search]')?.placeholder")) === "Otsi...", 5000);
    await driver.sleep(300);
    const png = Buffer.from(await driver.takeScreenshot(), "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, "window-main.png"), png);
  });
});
