// What the operator does on the screen beyond finding things: a tap that waits out a dialog or
// menu still moving in, a dialog shown in full or gone, the choice in the event picker, the text
// an element shows and the texts of the page's locale, and the moment the page's changes are
// painted.
import { eventLabel } from "./fixture.mjs";
import { literal, waitUntil } from "./util.mjs";

const PICKER = "Vali võistlus";

// The members `startDesk` adds to its desk.
export function operatorActions(desk) {
  const actions = {
    // A dialog or menu still moving in lets a click land on its backdrop; it is tried again then.
    click: (element) =>
      waitUntil(
        () => element.click().then(() => true, (e) => (e.name === "ElementClickInterceptedError" ? false : Promise.reject(e))),
        { timeout: 5000, interval: 100, message: "a click that reached its element" },
      ),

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
