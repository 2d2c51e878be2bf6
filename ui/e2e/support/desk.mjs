// The real desk (the automation build) in its window, driven by WebKitWebDriver, with a
// temporary home of its own.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Builder, Capabilities } from "selenium-webdriver";
import { holdCommands } from "./commands.mjs";
import { installUrlOpener } from "./opener.mjs";
import { operatorActions } from "./operator.mjs";
import { lockStore, queryStore, writeStore } from "./store.mjs";
import { env, freePort, waitUntil } from "./util.mjs";

const APP = "quillonda.desktop";
const DEFAULT_WAIT = 15000;

// The Testing Library queries, put into the page so the tests find things as the operator does.
const QUERIES = readFileSync(
  join(dirname(createRequire(import.meta.url).resolve("@testing-library/dom/package.json")), "dist/@testing-library/dom.umd.min.js"),
  "utf8",
);

// A text or RegExp in a form that survives the trip into the page.
const pass = (value) => (value instanceof RegExp ? { regexp: value.source, flags: value.flags } : value);

function folders(home) {
  const dirs = { home, data: join(home, "data"), state: join(home, "state"), cache: join(home, "cache"), config: join(home, "config") };
  for (const name of ["data", "state", "cache", "config"]) mkdirSync(dirs[name], { recursive: true });
  return dirs;
}

// The desk's own environment: its folders, Tallinn time and Estonian locale, no session bus, and
// the engine drawing on the CPU. Xvfb has no graphics card, so the engine's GPU drawing runs on
// Mesa's software GL, which compiles each new kind of drawing on the CPU first: on a busy machine
// the page then goes 10 to 20 s and more without a frame at start, while its script runs on.
function deskEnvironment(dirs, extra) {
  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("LC_") && k !== "LANGUAGE"));
  return {
    ...base,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    TZ: "Europe/Tallinn",
    LANG: "et_EE.UTF-8",
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
    ...extra,
  };
}

// Stores device settings before the desk first opens its file; the desk adds the rest of its
// schema around this table at start-up.
async function seedSettings(storePath, settings) {
  mkdirSync(dirname(storePath), { recursive: true });
  await writeStore(storePath, [
    { sql: "CREATE TABLE IF NOT EXISTS device_config (config_key TEXT PRIMARY KEY, config_value TEXT NOT NULL)" },
    ...Object.entries(settings).map(([key, value]) => ({
      sql: "INSERT INTO device_config(config_key, config_value) VALUES (?, ?) ON CONFLICT(config_key) DO UPDATE SET config_value = excluded.config_value",
      params: [key, String(value)],
    })),
  ]);
}

// A process's name, parent and start time (in clock ticks since boot), from /proc; null once it
// has gone.
function processInfo(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(") ") + 2).split(" ");
    return { name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), ppid: Number(fields[1]), started: fields[19] };
  } catch {
    return null;
  }
}

// Every process below `root` (the desk and its web and network processes), with names, and with
// start times so that a reused process id is never taken for one of them.
export function descendants(root) {
  const all = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
  const info = new Map(all.map((pid) => [pid, processInfo(pid)]).filter(([, i]) => i));
  const found = [];
  const walk = (parent) => {
    for (const [pid, i] of info) if (i.ppid === parent) { found.push({ pid, name: i.name, started: i.started }); walk(pid); }
  };
  walk(root);
  return found;
}

const alive = ({ pid, started }) => processInfo(pid)?.started === started;

async function waitForDriver(url, child) {
  await waitUntil(async () => {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  }, { timeout: DEFAULT_WAIT, message: "WebKitWebDriver did not start" });
}

// Starts the desk. `settings` (e.g. portal.settings) are stored before start; without them the
// desk starts with empty settings. `env` adds variables for the desk process; `home` reuses the
// folders of a desk stopped with keepHome. With `attach` the test starts the desk process itself
// and WebKitWebDriver attaches to it through WebKit's inspector server, so `newSession()` drives
// the same desk again once a session has ended with its page (a crashed web process ends it).
export async function startDesk({ settings, env: extra = {}, home, attach = false } = {}) {
  const dirs = folders(home ?? mkdtempSync(join(tmpdir(), "quillonda-e2e-")));
  const storePath = join(dirs.data, APP, "quillonda.sqlite");
  const logPath = join(dirs.state, APP, "logs", "backend.log");
  const openedUrls = installUrlOpener(dirs);
  if (settings) await seedSettings(storePath, settings);

  const port = await freePort();
  let deskProcess = null;
  const target = [];
  if (attach) {
    const inspector = `127.0.0.1:${await freePort()}`;
    deskProcess = spawn(env("QUILLONDA_DESK"), [], {
      env: deskEnvironment(dirs, { ...extra, WEBKIT_INSPECTOR_SERVER: inspector }),
      stdio: ["ignore", "inherit", "inherit"],
    });
    target.push(`--target=${inspector}`);
  }
  const webdriver = spawn(env("QUILLONDA_WEBDRIVER"), [`--port=${port}`, "--host=127.0.0.1", ...target], {
    env: deskEnvironment(dirs, extra),
    stdio: ["ignore", "inherit", "inherit"],
  });
  const driverExited = new Promise((resolve) => webdriver.once("exit", resolve));
  const url = `http://127.0.0.1:${port}`;
  let driver;
  let calls = 0;

  const desk = {
    home: dirs.home,
    folders: dirs,
    storePath,
    logPath,
    get driver() {
      return driver;
    },
    // The desk's process id (with `attach`; otherwise WebKitWebDriver owns the process).
    pid: deskProcess?.pid,

    // Ends the session and opens another on the same desk (with `attach` only).
    async newSession() {
      if (!attach) throw new Error("only a desk started with attach outlives its session");
      if (driver) await driver.quit().catch(() => {});
      driver = null;
      await openSession();
    },

    // Runs `body` (a function's source) in the page with the bridge wrapper `q` ({invoke,
    // listen}) and `args`; settles with {ok: value} or {error, type}.
    inPage(body, ...args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const q = window.__QUILLONDA__;
         Promise.resolve().then(() => (${body})(q, ...Array.from(arguments).slice(0, -1)))
           .then((ok) => done({ ok: ok === undefined ? null : ok }), (e) => done({ error: e, type: typeof e }));`,
        ...args,
      );
    },
    // One command through the page's bridge: {ok} or {error, type}, as inPage.
    invoke(command, args = {}) {
      return desk.inPage("(q, command, args) => q.invoke(command, args)", command, args);
    },
    // Sends a command and returns at once, so the test can act while it runs (a held portal
    // answer, say); the returned function resolves with its {ok} or {error, type}.
    async invokeLater(command, args = {}) {
      const id = `call${++calls}`;
      await desk.inPage(
        `(q, id, command, args) => {
           (window.__e2eCalls ??= {})[id] = q.invoke(command, args).then((ok) => ({ ok: ok ?? null }), (e) => ({ error: e, type: typeof e }));
         }`,
        id, command, args,
      );
      return async () => (await desk.inPage("(q, id) => window.__e2eCalls[id]", id)).ok;
    },
    // Starts collecting the payloads of a desk event (such as "desktop://sync-status"); the
    // returned function resolves with those received so far, oldest first.
    async listen(event) {
      const id = `events${++calls}`;
      await desk.inPage(
        `async (q, id, event) => {
           const seen = ((window.__e2eEvents ??= {})[id] = []);
           await q.listen(event, (e) => seen.push(e.payload));
         }`,
        id, event,
      );
      return async () => (await desk.inPage("(q, id) => window.__e2eEvents[id]", id)).ok;
    },
    // The page's commands through a stand-in that records them and holds or fails the answers
    // `rules` names (commands.mjs); resolves with its controller.
    holdCommands: (rules) => holdCommands(desk, rules),

    // Finds one element as the operator would, waiting for it: `kind` is a Testing Library query
    // ("Role", "LabelText", "Text", "PlaceholderText", "DisplayValue", "AltText", "Title"),
    // `target` and `options.name` a text or RegExp. Resolves with the WebElement.
    async find(kind, target, options = {}, { timeout = DEFAULT_WAIT } = {}) {
      await desk.loadQueries();
      const found = await driver.executeAsyncScript(
        `const [kind, target, options, timeout, done] = arguments;
         const back = (v) => (v && v.regexp !== undefined ? new RegExp(v.regexp, v.flags) : v);
         const opts = { ...options };
         if (opts.name !== undefined) opts.name = back(opts.name);
         window.TestingLibraryDom["findBy" + kind](document.body, back(target), opts, { timeout })
           .then((element) => done({ element }), (e) => done({ error: String(e && e.message || e).slice(0, 3000) }));`,
        kind, pass(target), { ...options, name: pass(options.name) }, timeout,
      );
      if (found.error) throw new Error(`no single ${kind} ${target}${options.name ? ` named ${options.name}` : ""}: ${found.error}`);
      return found.element;
    },
    findByRole: (role, options = {}, wait) => desk.find("Role", role, options, wait),
    findByLabelText: (label, options = {}, wait) => desk.find("LabelText", label, options, wait),
    findByText: (text, options = {}, wait) => desk.find("Text", text, options, wait),
    async loadQueries() {
      if (!(await driver.executeScript("return !!window.TestingLibraryDom"))) await driver.executeScript(QUERIES);
    },

    // How many elements match `css`, counted in the page: a WebDriver element search can fail with
    // a stale element when one of them goes while it runs (a dialog fading out).
    count: (css) => driver.executeScript("return document.querySelectorAll(arguments[0]).length", css),
    // The text the operator sees (hidden elements left out).
    visibleText: () => driver.executeScript("return document.body.innerText"),
    // Waits until the visible text holds `text` (a text or RegExp); resolves with the whole text.
    waitForText(text, { timeout = DEFAULT_WAIT } = {}) {
      const holds = (all) => (text instanceof RegExp ? text.test(all) : all.includes(text));
      return waitUntil(async () => {
        const all = await desk.visibleText();
        return holds(all) && all;
      }, { timeout, interval: 100, message: `the window did not show ${text}` });
    },
    waitForNoText(text, { timeout = DEFAULT_WAIT } = {}) {
      const holds = (all) => (text instanceof RegExp ? text.test(all) : all.includes(text));
      return waitUntil(async () => !holds(await desk.visibleText()), { timeout, interval: 100, message: `the window still showed ${text}` });
    },

    // Writes a PNG of the window, once painted, under QUILLONDA_ARTIFACTS; resolves with its path.
    async screenshot(name) {
      await desk.painted();
      const png = Buffer.from(await driver.takeScreenshot(), "base64");
      const folder = env("QUILLONDA_ARTIFACTS");
      mkdirSync(folder, { recursive: true });
      const path = join(folder, `${name}.png`);
      writeFileSync(path, png);
      return path;
    },

    // Rows of one statement on the desk's database, as objects by column name.
    queryStore: (sql, params) => queryStore(storePath, sql, params),
    // The store's write lock held by a second process for `ms` ms: {held, released, release()}.
    lockStore: (ms) => lockStore(storePath, ms),
    // The desk's log so far.
    log: () => readFileSync(logPath, "utf8"),
    // Addresses the desk handed to the desktop's browser, oldest first.
    openedUrls,
    waitForOpenedUrl: (url, { timeout = DEFAULT_WAIT } = {}) =>
      waitUntil(() => openedUrls().includes(url), { timeout, message: `the browser was not asked to open ${url}` }),

    // Ends the session (the desk closes), stops WebKitWebDriver, waits until the desk's web and
    // network processes have ended too, and removes the home unless kept.
    async stop({ keepHome = false } = {}) {
      // The processes to wait for: all below WebKitWebDriver, or the attached desk and all below it.
      const root = deskProcess ?? webdriver;
      const tree = root.exitCode === null ? descendants(root.pid) : [];
      if (deskProcess?.exitCode === null) tree.push({ pid: deskProcess.pid, started: processInfo(deskProcess.pid)?.started });
      if (driver) await driver.quit().catch(() => {});
      driver = null;
      if (webdriver.exitCode === null) webdriver.kill();
      await driverExited;
      if (deskProcess?.exitCode === null) deskProcess.kill();
      await waitUntil(() => !tree.some(alive), { timeout: 10000 }).catch(() => {
        for (const p of tree.filter(alive)) {
          try {
            process.kill(p.pid, "SIGKILL");
          } catch {}
        }
      });
      if (!keepHome) rmSync(dirs.home, { recursive: true, force: true });
    },
  };

  Object.assign(desk, operatorActions(desk));

  async function openSession() {
    const capabilities = new Capabilities();
    capabilities.set("browserName", "Quillonda");
    if (!attach) capabilities.set("webkitgtk:browserOptions", { binary: env("QUILLONDA_DESK"), args: [] });
    const build = () => new Builder().usingServer(url).withCapabilities(capabilities).build();
    // An attached desk takes a moment to open its inspector server, and a page that is loading
    // again after a crash to take a session.
    driver = attach
      ? await waitUntil(() => build().catch(() => null), { timeout: DEFAULT_WAIT, interval: 100, message: "no session on the desk" })
      : await build();
    await driver.manage().setTimeouts({ script: 60000 });
    // The page's module has run once the bridge wrapper is in place.
    await waitUntil(() => driver.executeScript("return !!window.__QUILLONDA__").catch(() => false), {
      timeout: DEFAULT_WAIT,
      message: "the page did not load",
    });
  }

  try {
    await waitForDriver(url, webdriver);
    await openSession();
  } catch (error) {
    await desk.stop({ keepHome: home !== undefined });
    throw error;
  }
  return desk;
}
