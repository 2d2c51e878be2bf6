// The real desk under Xvfb, driven by WebKitWebDriver: the window, the embedded page, the command
// bridge, the status event and the page permissions, on a desk with empty settings.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { env, startDesk, startStation } from "./support/index.mjs";

const dist = env("QUILLONDA_PAGE_DIST");

describe("desk window", () => {
  let desk;
  let driver;
  // Named to the desk at its start, so that it is listed and opens.
  let station;
  const inPage = (...args) => desk.inPage(...args);

  before(async () => {
    station = await startStation();
    desk = await startDesk({ env: { QUILLONDA_TEST_SERIAL_PORT: station.path } });
    driver = desk.driver;
  });

  after(async () => {
    await desk?.stop();
    await station?.hangUp();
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
    try {
      const { path } = station;
      const opened = await inPage(
        `async (q, path) => {
           window.__station = { data: [], lost: [] };
           await q.listen("serial://data", (e) => { if (e.payload.path === path) window.__station.data.push(...e.payload.data); });
           await q.listen("serial://disconnected", (e) => window.__station.lost.push(e.payload));
           await q.invoke("serial.available_ports");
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
      await station.waitFor("ff02f0014d6d0a03");
      assert.equal(station.received().toString("hex"), "ff02f0014d6d0a03");

      const card = "ffff02e50600010002303974df03";
      await station.send(card.slice(0, 8));
      await station.send(card.slice(8));
      const seen = await inPage(`async (q) => {
        const deadline = Date.now() + 5000;
        while (window.__station.data.length < 14 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        return window.__station.data.map((b) => b.toString(16).padStart(2, "0")).join("");
      }`);
      assert.deepEqual(seen, { ok: card });

      await station.hangUp();
      const lost = await inPage(`async (q) => {
        const deadline = Date.now() + 5000;
        while (window.__station.lost.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
        return window.__station.lost;
      }`);
      assert.deepEqual(lost, { ok: [{ path }] });
      const afterLoss = await inPage("(q, path) => q.invoke('serial.write_binary', { path, value: [0xff, 0x06] })", path);
      assert.equal(afterLoss.type, "string", JSON.stringify(afterLoss));
    } finally {
      await station.hangUp();
    }
  });

  it("loads nothing but the local page, in no frame and no new window", async () => {
    const hits = [];
    const server = createServer((req, res) => {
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
      const log = desk.log();
      for (const path of ["/frame", "/page"]) assert.match(log, new RegExp(`\\[WARN\\] Refused navigation to ${remote}${path}\n`));
    } finally {
      server.close();
    }
  });

  it("writes a screenshot of the window", async () => {
    await desk.findByRole("searchbox");
    const png = readFileSync(await desk.screenshot("window-main"));
    assert.equal(png.subarray(1, 4).toString(), "PNG");
  });
});
