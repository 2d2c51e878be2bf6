// What the operator does on the screen beyond finding things: a tap on an element that stands
// still, a dialog shown in full or gone, the choice in the event picker, the text
// an element shows and the texts of the page's locale, and the moment the page's changes are
// painted.
import { eventLabel } from "./fixture.mjs";
import { literal, waitUntil } from "./util.mjs";

const PICKER = "Vali võistlus";
const DEFAULT_WAIT = 15000;

// Run in the page with (element, timeout): resolves with "steady" once no running animation
// moves the element, it is in view, its box is the same in three frames running and its centre
// reaches it; otherwise, at the timeout, with what held it. Out of view it is scrolled to first,
// so that nothing moves it between the check and the press. Only finite animations count: an
// endless one that moved it would show in its box.
const STEADY = `
const [element, timeout, done] = arguments;
const PAINT_ONLY = /^(opacity|visibility|color|background.*|border-.*color|outline.*|box-shadow|filter|fill|stroke.*|text-decoration.*|caret-color|clip-path)$/;
const TRANSFORM = /^(transform|translate|scale|rotate|perspective.*)$/;
const kebab = (name) => name.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase());
const properties = (a) =>
  a.transitionProperty
    ? [a.transitionProperty]
    : (a.effect?.getKeyframes?.() ?? []).flatMap((k) => Object.keys(k)).filter((k) => !["offset", "computedOffset", "easing", "composite"].includes(k)).map(kebab);
// A transform moves what lies inside its target; a change of size or place moves whatever the
// layout puts after or around its target, unless the target is out of the flow.
const moving = () =>
  document.getAnimations().filter((a) => {
    const target = a.effect?.target;
    if (a.playState !== "running" || !target || a.effect.getTiming().iterations === Infinity) return false;
    const moves = properties(a).filter((p) => !PAINT_ONLY.test(p));
    if (moves.length === 0) return false;
    if (target.contains(element)) return true;
    return moves.some((p) => !TRANSFORM.test(p)) && !["absolute", "fixed"].includes(getComputedStyle(target).position);
  });
const describe = (a) => (a.transitionProperty ?? a.animationName ?? "an animation") + " on " + (a.effect.target.className || a.effect.target.tagName);
const rect = () => element.getBoundingClientRect();
const centre = () => {
  const r = rect();
  return [r.x + r.width / 2, r.y + r.height / 2];
};
// Outside the window, or outside the visible part of a box that scrolls it: where, or null.
const outOfView = () => {
  const [x, y] = centre();
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return "its centre " + x + " " + y + " outside the window " + innerWidth + " " + innerHeight;
  for (let box = element.parentElement; box; box = box.parentElement) {
    const style = getComputedStyle(box);
    if (![style.overflowX, style.overflowY].some((o) => o === "auto" || o === "scroll")) continue;
    const r = box.getBoundingClientRect();
    const left = r.x + box.clientLeft;
    const top = r.y + box.clientTop;
    if (x < left || y < top || x >= left + box.clientWidth || y >= top + box.clientHeight)
      return "its centre " + x + " " + y + " outside " + (box.className || box.tagName) + " at " + [left, top, box.clientWidth, box.clientHeight].join(" ");
  }
  return null;
};
const hit = () => document.elementFromPoint(...centre());
const deadline = performance.now() + timeout;
let boxes = [];
const frame = () => {
  if (!element.isConnected) return done("it left the page");
  const held = moving();
  const away = outOfView();
  if (held.length === 0 && away) {
    element.scrollIntoView({ block: "center", inline: "nearest" });
    boxes = [];
  }
  const r = rect();
  boxes.push([r.x, r.y, r.width, r.height].join(" "));
  const same = boxes.length >= 3 && boxes.slice(-3).every((b) => b === boxes.at(-1));
  const reached = element.contains(hit());
  if (held.length === 0 && same && reached) return done("steady");
  if (performance.now() > deadline) {
    if (held.length) return done("moved by " + held.map(describe).join(", "));
    if (away) return done("out of view: " + away);
    if (!same) return done("its box changing: " + boxes.slice(-3).join(" / "));
    return done("its centre reaches " + (hit()?.outerHTML.slice(0, 300) ?? "nothing"));
  }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
`;

// The members `startDesk` adds to its desk.
export function operatorActions(desk) {
  const actions = {
    // The operator's tap, once the element stands still where the operator can reach it. A
    // backdrop can still catch the press in the moment between that check and the press (a
    // dialog closing as another opens); it is tried again then.
    click: (element) =>
      waitUntil(
        async () => {
          await actions.steady(element);
          return element.click().then(() => true, (e) => (e.name === "ElementClickInterceptedError" ? false : Promise.reject(e)));
        },
        { timeout: 5000, interval: 100, message: "a click that reached its element" },
      ),

    // Resolves with `element` once it stands still in view, uncovered: WebDriver presses at the
    // point it measured, so an element that moves (a dialog growing around it, a menu zooming in)
    // takes a press that lands beside it. Still means no running animation that moves it, and
    // the same box in three frames running.
    async steady(element, { timeout = DEFAULT_WAIT } = {}) {
      const state = await desk.driver.executeAsyncScript(STEADY, element, timeout);
      if (state !== "steady") throw new Error(`the element did not stand still within ${timeout} ms: ${state}`);
      return element;
    },

    // Resolves with `dialog` once its fade-in has ended.
    async shown(dialog) {
      await waitUntil(() => desk.driver.executeScript("return getComputedStyle(arguments[0].parentElement).opacity === '1'", dialog), {
        message: "the dialog shown in full",
      });
      return dialog;
    },

    // Until `element` has left the page or is no longer shown.
    gone: (element, what = "the element") =>
      waitUntil(async () => !(await element.isDisplayed().catch(() => false)), { message: `${what} gone` }),

    // Chooses `event` (a fixture event) in the event picker, open already or opening, by the
    // label the picker gives it; today's carries its "TÄNA" chip in its name.
    async chooseEvent(event, { timeout } = {}) {
      const wait = timeout === undefined ? undefined : { timeout };
      const picker = await actions.shown(await desk.findByRole("dialog", { name: PICKER }, wait));
      const name = new RegExp(`^${literal(eventLabel(event))}(\\s*TÄNA)?$`);
      await actions.click(await desk.findByRole("button", { name }, wait));
      await actions.gone(picker, "the event picker");
    },

    // The text the operator sees in `element`, line by line as laid out. WebDriver's own element
    // text leaves out some of what this web view shows (a select's value, a tab's label).
    textOf: (element) => desk.driver.executeScript("return arguments[0].innerText.trim()", element),

    // Texts as the page's locale writes them, by the same formatting calls the desk makes: the web
    // view's default locale need not follow the desk's LANG. An amount in cents in euros; the
    // local time of day of a stored time.
    euros: async (cents) =>
      (await desk.inPage(`(q, cents) => new Intl.NumberFormat(undefined, { style: "currency", currency: "EUR" }).format(cents / 100)`, cents)).ok,
    timeOfDay: async (text) =>
      (
        await desk.inPage(
          `(q, text) => new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })
             .format(new Date(text.replace(/\\.\\d+Z$/, "Z")))`,
          text,
        )
      ).ok,

    // Two frames later what the page changed has been painted.
    painted: () => desk.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))"),
  };
  return actions;
}
