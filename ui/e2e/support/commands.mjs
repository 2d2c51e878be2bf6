// A stand-in between the page and the native side in the real window: it wraps the page's message
// handler, records every command the page sends, and holds or fails the answers of the commands a
// scenario names, the way a slow or failing store would. The native side still runs every command;
// only when its answer reaches the page changes, or what the answer is.
import { waitUntil } from "./util.mjs";

// Runs in the page: wraps the handler once per page load. A rule per command name: "hold" keeps
// the answer until released, { fail: text } answers with that failure at once; any other command
// passes.
const INSTALL = `(q, rules) => {
  const handler = window.webkit.messageHandlers.quillonda;
  if (window.__e2eCommands) {
    window.__e2eCommands.rules = rules;
    return;
  }
  const original = handler.postMessage.bind(handler);
  // As the native side rejects: an Error whose message is its text.
  const failure = (text) => new Error(text);
  const state = (window.__e2eCommands = { rules, sent: [], held: [], failure });
  handler.postMessage = (message) => {
    const { cmd, args } = JSON.parse(message);
    const entry = { cmd, args, outcome: "waiting" };
    state.sent.push(entry);
    const real = original(message);
    const settled = (outcome) => () => { if (entry.outcome === "waiting") entry.outcome = outcome; };
    const rule = state.rules[cmd];
    if (rule && typeof rule.fail === "string") {
      real.catch(() => {});
      entry.outcome = "failed here";
      return Promise.reject(failure(rule.fail));
    }
    if (rule === "hold") {
      real.catch(() => {}); // handed over on release
      entry.outcome = "held";
      return new Promise((resolve, reject) => state.held.push({ entry, real, resolve, reject }));
    }
    real.then(settled("answered"), settled("failed"));
    return real;
  };
}`;

// Installs the stand-in in the page (or gives the installed one new rules): resolves with its
// controller.
export async function holdCommands(desk, rules = {}) {
  const page = async (body, ...args) => {
    const answer = await desk.inPage(body, ...args);
    if (answer.error !== undefined) throw new Error(`the command stand-in: ${JSON.stringify(answer.error)}`);
    return answer.ok;
  };
  await page(INSTALL, rules);

  const inStandIn = (body) => `(q, ...args) => {
    const state = window.__e2eCommands;
    if (!state) throw "the page was loaded again: the command stand-in is gone";
    return (${body})(state, ...args);
  }`;
  // The oldest held answer of `command` (of any command when not given), taken out of the hold.
  const TAKE = `(state, command) => {
    const at = state.held.findIndex((h) => command === undefined || command === null || h.entry.cmd === command);
    if (at < 0) throw "nothing held" + (command ? " for " + command : "");
    return state.held.splice(at, 1)[0];
  }`;

  const controller = {
    // New rules, replacing the old ones; answers held so far stay held.
    set: (next) => page(inStandIn("(state, next) => { state.rules = next; }"), next),
    // Every command the page sent since the stand-in went in, from the `from`th on: {cmd, args,
    // outcome}, outcome "waiting" (for the native answer), "held", "answered", "failed" (by the
    // native side) or "failed here".
    sent: (from = 0) => page(inStandIn("(state, from) => state.sent.slice(from).map((e) => ({ ...e }))"), from),
    // The commands whose answers are held, oldest first.
    held: () => page(inStandIn("(state) => state.held.map((h) => ({ ...h.entry }))")),
    // Until an answer of `command` (any, when not given) is held; resolves with that command.
    waitForHeld: (command, { timeout } = {}) =>
      waitUntil(async () => (await controller.held()).find((c) => command === undefined || c.cmd === command), {
        timeout,
        message: `a held answer${command ? ` of ${command}` : ""}`,
      }),
    // Hands the oldest held answer (of `command`) to the page: the native side's answer, or its
    // failure. Resolves with the command once the page has it.
    release: (command) =>
      page(
        inStandIn(`async (state, command) => {
          const held = (${TAKE})(state, command);
          try {
            held.resolve(await held.real);
            held.entry.outcome = "answered";
          } catch (e) {
            held.reject(e);
            held.entry.outcome = "failed";
          }
          return { ...held.entry };
        }`),
        command ?? null,
      ),
    // Answers the oldest held command (of `command`) with the failure `text`, as the native side
    // words one.
    fail: (text, command) =>
      page(
        inStandIn(`(state, text, command) => {
          const held = (${TAKE})(state, command);
          held.real.catch(() => {});
          held.reject(state.failure(text));
          held.entry.outcome = "failed here";
          return { ...held.entry };
        }`),
        text,
        command ?? null,
      ),
    // Every command passes from now on; what was held is handed over, oldest first.
    async passAll() {
      await controller.set({});
      while ((await controller.held()).length > 0) await controller.release();
    },
  };
  return controller;
}
