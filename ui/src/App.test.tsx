import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App, HIGHLIGHT_MS } from "./App";
import { useSiReaderStore } from "./reader/siReaderStore";
import { elapse, installFakeBridge, settle, type FakeBridge } from "./test/fakeBridge";
import { SYNC_STATUS_EVENT } from "./api/desktopApi";
import {
  bootstrap,
  competitionGroup,
  competitor,
  event,
  eventState,
  mutation,
  paymentGroup,
  queryResult,
  syncStatus,
  type BootstrapAnswer,
} from "./test/records";

// The regions other parts of the desk fill stand here as their inputs: the screen's own handlers
// are called through them.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Props = Record<string, any>;
const { regions, region } = vi.hoisted(() => {
  const regions: Record<string, Props | undefined> = {};
  const region = (name: string) => () => ({
    [name]: (props: Props) => {
      regions[name] = props;
      return null;
    },
  });
  return { regions, region };
});
vi.mock("./event/EventTitleBar", region("EventTitleBar"));
vi.mock("./event/EventSelectDialog", region("EventSelectDialog"));
vi.mock("./settings/SettingsDialog", region("SettingsDialog"));
vi.mock("./registration/AddCompetitorDialog", region("AddCompetitorDialog"));
vi.mock("./screen/SiCardButton", region("SiCardButton"));
vi.mock("./lists/RecentRegistrationsPanel", region("RecentRegistrationsPanel"));
vi.mock("./status/StatusBar", region("StatusBar"));
vi.mock("./status/InfoPagesDialog", region("InfoPagesDialog"));

const of = (name: string): Props => {
  const props = regions[name];
  if (!props) throw new Error(`${name} is not on the screen`);
  return props;
};
const call = async (name: string, handler: string, ...args: unknown[]) => {
  act(() => void of(name)[handler](...args));
  await settle();
};

let native: FakeBridge;
const scrolled: (string | undefined)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-05-10T09:00:00Z"));
  native = installFakeBridge();
  for (const name of Object.keys(regions)) delete regions[name];
  useSiReaderStore.setState({ connected: false, bufferedCard: null });
  scrolled.length = 0;
  Element.prototype.scrollIntoView = function (this: HTMLElement) {
    scrolled.push(this.dataset.competitorId);
  };
});

afterEach(() => {
  vi.useRealTimers();
  delete (Element.prototype as Partial<Element>).scrollIntoView;
});

const COMPLETE = { portalBaseUrl: "http://127.0.0.1:9", apiKey: "key", textScale: "1.2" };
const EMPTY = { textScale: "1.2" };

// init_db goes once per page life, so only the first screen of this file sends it.
async function answerSettings(config: Record<string, string> | "fails") {
  await settle();
  const init = native.pending("init_db")[0];
  if (init) await init.resolve(null);
  if (config === "fails") await native.fail("get_device_config", "database is locked");
  else await native.answer("get_device_config", config);
}

async function answerDesk(answer: BootstrapAnswer) {
  await native.answer("desktop_bootstrap", answer);
  // The start-up load's one query.
  await native.answer("desktop_query_competitors", answer.queryResult);
}

const desk = (rows = [competitor("c1", { lastName: "Kask" }), competitor("c2", { lastName: "Lepp" })], selected = "e1") =>
  bootstrap({ eventState: eventState(selected), queryResult: queryResult(rows) });

async function startScreen(settings: Record<string, string> | "fails" = COMPLETE, answer = desk()) {
  const view = render(<App />);
  await answerSettings(settings);
  await answerDesk(answer);
  expect(native.pending()).toEqual([]);
  return view;
}

// Fake timers hold the waits of the pointer simulation, so presses and typing go as single events.
async function press(element: HTMLElement) {
  fireEvent.click(element);
  await settle();
}
async function typeSearch(text: string) {
  fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });
  await settle();
}

const rowOf = (lastName: string) =>
  screen.getAllByText(lastName).map((cell) => cell.closest<HTMLElement>(".competitor-row")).find((row) => row !== null)!;
const rowFont = () => getComputedStyle(document.querySelector(".competitor-row")!).fontSize;
const pickerOpen = () => of("EventSelectDialog").open as boolean;

it("sends desktop_bootstrap first, the device settings beside it", async () => {
  render(<App />);
  await settle();
  expect(native.commands()[0]).toBe("desktop_bootstrap");
  await answerSettings(COMPLETE);
  expect(native.commands()).toContain("get_device_config");
});

describe("event picker", () => {
  it.each([
    { settings: COMPLETE, selected: "e1", open: true },
    { settings: COMPLETE, selected: "", open: true },
    { settings: EMPTY, selected: "e1", open: false },
    { settings: "fails" as const, selected: "e1", open: false },
  ])("opens by itself after the first load: $open with $settings, event '$selected'", async ({ settings, selected, open }) => {
    await startScreen(settings, desk(undefined, selected));
    expect(pickerOpen()).toBe(open);
    expect(of("EventSelectDialog").requireSelection).toBe(selected === "");
  });

  it("waits for the desk's load when the settings come first, and opens only once", async () => {
    render(<App />);
    await answerSettings(COMPLETE);
    expect(pickerOpen()).toBe(false);
    await answerDesk(desk());
    expect(pickerOpen()).toBe(true);
    await call("EventSelectDialog", "onClose");
    expect(pickerOpen()).toBe(false);
    await call("AddCompetitorDialog", "onClaimed", {});
    await answerSettings(COMPLETE);
    await answerDesk(desk());
    expect(pickerOpen()).toBe(false);
  });

  it("opens once when saved settings first complete the portal", async () => {
    await startScreen(EMPTY);
    const saved = { portalBaseUrl: "http://127.0.0.1:9", apiKey: "key", textScale: 1.2 };
    await call("SettingsDialog", "onSaved", { ...saved, apiKey: "" });
    expect(pickerOpen()).toBe(false);
    await call("SettingsDialog", "onSaved", saved);
    expect(pickerOpen()).toBe(true);
    await call("EventSelectDialog", "onClose");
    await call("SettingsDialog", "onSaved", saved);
    expect(pickerOpen()).toBe(false);
  });

  it("selects the chosen event and closes", async () => {
    await startScreen(COMPLETE, desk(undefined, ""));
    await call("EventSelectDialog", "onSelectEvent", "e2");
    expect(pickerOpen()).toBe(false);
    expect(native.sent("desktop_select_event").map((c) => c.args)).toEqual([{ eventId: "e2" }]);
    expect(of("EventTitleBar").selectedEvent).toEqual(event("e2"));
  });

  it("only closes when the selected event is chosen again", async () => {
    await startScreen(COMPLETE, desk(undefined, "e1"));
    await call("EventSelectDialog", "onSelectEvent", "e1");
    expect(pickerOpen()).toBe(false);
    expect(native.sent("desktop_select_event")).toEqual([]);
    expect(native.pending()).toEqual([]);
  });

  it("cannot be dismissed without a selection only while there are events to select", async () => {
    await startScreen(COMPLETE, bootstrap({ events: [], eventState: eventState("") }));
    expect(of("EventSelectDialog").requireSelection).toBe(false);
  });
});

describe("today", () => {
  it.each([
    { startDate: "2025-05-10", today: true },
    { startDate: "2025-05-11", today: false },
    { startDate: null, today: false },
  ])("an event starting $startDate is today: $today", async ({ startDate, today }) => {
    await startScreen(COMPLETE, bootstrap({ events: [event("e1", { startDate })], eventState: eventState("e1") }));
    expect(of("EventTitleBar").isEventToday).toBe(today);
    expect(of("EventSelectDialog").today).toBe("2025-05-10");
  });
});

describe("text scale", () => {
  it("follows the settings, the slider's preview, and goes back on cancel", async () => {
    await startScreen();
    expect(rowFont()).toBe("1.2rem");
    await call("SettingsDialog", "onTextScalePreview", 2.3);
    expect(rowFont()).toBe("2.3rem");
    await call("SettingsDialog", "onCancel");
    expect(rowFont()).toBe("1.2rem");
    await call("SettingsDialog", "onTextScalePreview", 2);
    await call("SettingsDialog", "onSaved", { ...COMPLETE, textScale: 2 });
    expect(rowFont()).toBe("2rem");
    await call("SettingsDialog", "onCancel");
    expect(rowFont()).toBe("2rem");
    // Saving reloads the desk and the settings.
    expect(native.pending().map((c) => c.cmd)).toEqual(["desktop_bootstrap", "get_device_config"]);
  });

  it("applies only the newest settings answer", async () => {
    render(<App />);
    await answerDesk(desk());
    await settle();
    native.pending("init_db")[0]?.resolve(null);
    await settle();
    const first = await native.next("get_device_config");
    await call("AddCompetitorDialog", "onClaimed", {});
    const [, second] = native.pending("get_device_config");
    await second.resolve({ textScale: "1.3" });
    await first.resolve({ textScale: "2.4" });
    await answerDesk(desk());
    expect(rowFont()).toBe("1.3rem");
  });
});

describe("opening a competitor from the registration lists", () => {
  const dialog = () => screen.queryByRole("dialog");
  const shownLastName = () => within(dialog()!).getByRole("group", { name: "Perenimi" }).textContent?.replace("Perenimi", "");
  const highlighted = (lastName: string) => rowOf(lastName).style.backgroundColor === "rgb(255, 243, 224)";

  it("scrolls to the row, highlights it for 2500 ms and opens its dialog", async () => {
    await startScreen();
    await call("RecentRegistrationsPanel", "onSelectRegistration", "c2");
    expect(scrolled).toEqual(["c2"]);
    expect(highlighted("Lepp")).toBe(true);
    expect(shownLastName()).toBe("Lepp");
    await elapse(HIGHLIGHT_MS - 1);
    expect(highlighted("Lepp")).toBe(true);
    await elapse(1);
    expect(highlighted("Lepp")).toBe(false);
  });

  it("gives a second highlight its own full wait", async () => {
    await startScreen();
    await call("RecentRegistrationsPanel", "onSelectRegistration", "c1");
    await elapse(1000);
    await call("RecentRegistrationsPanel", "onOpenCompetitor", "c2");
    expect([highlighted("Kask"), highlighted("Lepp")]).toEqual([false, true]);
    await elapse(HIGHLIGHT_MS - 1000);
    expect(highlighted("Lepp")).toBe(true);
    await elapse(1000);
    expect(highlighted("Lepp")).toBe(false);
  });

  it("goes back to all competitors, drops the prefix and opens once the rows hold the competitor", async () => {
    const answer = bootstrap({
      eventState: eventState("e1"),
      paymentGroups: [paymentGroup("pg1", { name: "Klubi" })],
      queryResult: queryResult([competitor("c1", { lastName: "Kask" })]),
    });
    await startScreen(COMPLETE, answer);
    await press(screen.getByRole("button", { name: "Klubi" }));
    await native.answer("desktop_query_competitors", queryResult([competitor("c1", { lastName: "Kask" })]));
    await press(screen.getByRole("button", { name: "K" }));
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();

    await call("RecentRegistrationsPanel", "onSelectRegistration", "c2");
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(dialog()).toBeNull();
    const query = await native.next("desktop_query_competitors");
    expect(query.args.request).toEqual({ filterId: "all", query: "" });
    await query.resolve(queryResult([competitor("c1", { lastName: "Kask" }), competitor("c2", { lastName: "Lepp" })]));
    expect(shownLastName()).toBe("Lepp");
    // The row came with the rows of "all", after the request: it is scrolled to then, highlighted.
    expect(scrolled).toEqual(["c1", "c2"]);
    expect(highlighted("Lepp")).toBe(true);

    // Once the highlight is over, new rows leave the list where it is.
    await elapse(HIGHLIGHT_MS);
    await act(async () => {
      fireEvent.change(screen.getByRole("searchbox", { hidden: true }), { target: { value: "L" } });
    });
    await elapse(250);
    await native.answer("desktop_query_competitors", queryResult([competitor("c2", { lastName: "Lepp" })]));
    expect(scrolled).toEqual(["c1", "c2"]);
  });
});

describe("a competitor from the registration lists who is not among the rows", () => {
  const dialog = () => screen.queryByRole("dialog");
  const kask = competitor("c1", { lastName: "Kask" });
  const lepp = competitor("c2", { lastName: "Lepp" });
  const answer = () =>
    bootstrap({ eventState: eventState("e1"), paymentGroups: [paymentGroup("pg1", { name: "Klubi" })], queryResult: queryResult([kask, lepp]) });

  // Later, the rows of "all" hold the competitor: the search is cleared, or a sync reloads them.
  const clearSearch = async () => {
    await typeSearch("");
    await elapse(250);
  };
  const syncReload = async () => {
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }));
    await native.answer("desktop_bootstrap", answer());
  };

  it.each([
    { name: "hidden by the search: nothing opens, then or when the search is cleared", filter: false, search: "kask", afterClick: null, later: clearSearch },
    { name: "hidden by a group filter and brought by the rows of all: opens with them", filter: true, search: "", afterClick: [kask, lepp], later: null },
    { name: "hidden by a group filter and the search: nothing opens, then or later", filter: true, search: "kask", afterClick: [kask], later: clearSearch },
    { name: "hidden by a group filter, the rows of all failing: nothing opens, then or when a sync brings them", filter: true, search: "", afterClick: "fails" as const, later: syncReload },
  ])("$name", async ({ filter, search, afterClick, later }) => {
    await startScreen(COMPLETE, answer());
    if (filter) {
      await press(screen.getByRole("button", { name: "Klubi" }));
      await native.answer("desktop_query_competitors", queryResult([kask]));
    }
    if (search) {
      await typeSearch(search);
      await elapse(250);
      await native.answer("desktop_query_competitors", queryResult([kask]));
    }
    await call("RecentRegistrationsPanel", "onSelectRegistration", "c2");
    if (afterClick === "fails") await native.fail("desktop_query_competitors", "database is locked");
    else if (afterClick) await native.answer("desktop_query_competitors", queryResult(afterClick));
    expect(native.pending()).toEqual([]);
    expect(dialog() !== null).toBe(later === null);
    if (later === null) return;
    // Long after, the rows of the same question hold the competitor: still no dialog.
    await elapse(HIGHLIGHT_MS * 4);
    await later();
    const query = await native.next("desktop_query_competitors");
    expect(query.args.request).toEqual({ filterId: "all", query: "" });
    await query.resolve(queryResult([kask, lepp]));
    expect(screen.getByText("Lepp")).toBeInTheDocument();
    expect(dialog()).toBeNull();
  });
});

describe("jump bar", () => {
  const tammTaliKask = [
    competitor("c1", { lastName: "Tamm" }),
    competitor("c2", { lastName: "tali" }),
    competitor("c3", { lastName: "Kask" }),
  ];
  const bar = () => within(document.querySelector<HTMLElement>(".MuiToggleButtonGroup-vertical")!);
  const labels = () => bar().queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);

  it("jumps to a letter's first competitor, then to a two-letter prefix, and back", async () => {
    await startScreen(COMPLETE, desk(tammTaliKask));
    expect(labels()).toEqual(["K", "T"]);
    await press(bar().getByRole("button", { name: "T" }));
    expect(scrolled).toEqual(["c1"]);
    expect(labels()).toEqual(["Close", "Ta"]);
    expect(document.querySelectorAll(".prefix-mark")).toHaveLength(2);
    await elapse(300);
    await press(bar().getByRole("button", { name: "Ta" }));
    // Choosing again scrolls again.
    expect(scrolled).toEqual(["c1", "c1"]);
    await press(bar().getByRole("button", { name: "Close" }));
    expect(labels()).toEqual(["K", "T"]);
    expect(document.querySelectorAll(".prefix-mark")).toHaveLength(0);
  });

  it("drops the prefix when the filter changes and when new rows leave it nothing", async () => {
    await startScreen(COMPLETE, { ...desk(tammTaliKask), paymentGroups: [paymentGroup("pg1", { name: "Klubi" })] });
    await press(bar().getByRole("button", { name: "K" }));
    await press(screen.getByRole("button", { name: "Klubi" }));
    expect(labels()).toEqual(["K", "T"]);
    await native.answer("desktop_query_competitors", queryResult(tammTaliKask));

    await press(bar().getByRole("button", { name: "T" }));
    await typeSearch("k");
    await elapse(250);
    await native.answer("desktop_query_competitors", queryResult([tammTaliKask[2]]));
    expect(labels()).toEqual(["K"]);
  });
});

describe("a letter chosen while a search is on its way", () => {
  const bar = () => within(document.querySelector<HTMLElement>(".MuiToggleButtonGroup-vertical")!);
  const labels = () => bar().queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);
  const start = [competitor("c1", { lastName: "Kask" }), competitor("c2", { lastName: "Vain" })];

  it.each([
    { name: "goes to the first competitor with it in the rows that come", answer: [competitor("m1", { lastName: "Mets" }), competitor("m2", { lastName: "Vaher" }), competitor("m3", { lastName: "Vahtra" })], scrolledLast: "m2", bar: ["Close", "Va"] },
    { name: "is dropped with rows that have none", answer: [competitor("m1", { lastName: "Mets" })], scrolledLast: "c2", bar: ["M"] },
  ])("$name", async ({ answer, scrolledLast, bar: shown }) => {
    await startScreen(COMPLETE, desk(start));
    await typeSearch("m");
    await elapse(100);
    await press(bar().getByRole("button", { name: "V" }));
    expect(scrolled).toEqual(["c2"]);
    await elapse(150);
    await native.answer("desktop_query_competitors", queryResult(answer));
    expect(scrolled.at(-1)).toBe(scrolledLast);
    expect(labels()).toEqual(shown);
  });
});

describe("search", () => {
  it("shows the date-of-birth column as soon as the text holds more than spaces", async () => {
    await startScreen();
    const headers = () => screen.getAllByRole("columnheader").map((h) => h.textContent);
    await typeSearch("  ");
    expect(headers()).not.toContain("Sünniaeg");
    await typeSearch("  K");
    expect(headers()).toContain("Sünniaeg");
    expect(native.pending("desktop_query_competitors")).toEqual([]);
  });

  it("takes a buffered card into the search while the reader is connected", async () => {
    await startScreen();
    expect(regions.SiCardButton).toBeUndefined();
    act(() => useSiReaderStore.setState({ connected: true, bufferedCard: 2044001 }));
    expect(of("SiCardButton").bufferedCard).toBe(2044001);
    await call("SiCardButton", "onCardSelect", 2044001);
    expect(screen.getByRole("searchbox")).toHaveValue("2044001");
    expect(useSiReaderStore.getState().bufferedCard).toBeNull();
    await elapse(250);
    expect((await native.next("desktop_query_competitors")).args.request).toEqual({ filterId: "all", query: "2044001" });
  });
});

describe("an event picked while the store has not taken it yet", () => {
  const kask = competitor("c1", { lastName: "Kask" });
  const registered = (lastName: string) => rowOf(lastName).style.color === "rgb(221, 221, 221)";
  const barEvent = () => (of("EventTitleBar").selectedEvent as { eventId: string } | null)?.eventId;
  const recent = () => of("RecentRegistrationsPanel") as { registrations: unknown[]; loading: boolean };

  it("shows the lists loading, nothing of the event left, and the picked name through a reload; then the event's data", async () => {
    await startScreen(COMPLETE, bootstrap({ paymentGroups: [], eventState: eventState("e1", { c1: "A" }), queryResult: queryResult([kask]) }));
    expect(registered("Kask")).toBe(true);
    expect(recent()).toMatchObject({ registrations: [expect.anything()], loading: false });

    await call("EventSelectDialog", "onSelectEvent", "e2");
    const loadingShown = () => {
      expect(screen.getByText("Võistlejate laadimine...")).toBeInTheDocument();
      expect(screen.queryByText("Kask")).toBeNull();
      expect(recent()).toMatchObject({ registrations: [], loading: true });
      expect(of("AddCompetitorDialog")).toMatchObject({ selectedEventId: "e2", eventReady: false });
      expect(barEvent()).toBe("e2");
    };
    loadingShown();
    // A sync's reload reads the store before it has taken the pick.
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }));
    await native.answer("desktop_bootstrap", bootstrap({
      paymentGroups: [], eventState: eventState("e1", { c1: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }),
    }));
    loadingShown();
    expect(native.pending().map((c) => c.cmd)).toEqual(["desktop_select_event"]);

    await native.answer("desktop_select_event", eventState("e2", { c1: "B" }));
    expect(recent()).toMatchObject({ registrations: [expect.objectContaining({ courseId: "B" })] });
    expect(screen.getByText("Võistlejate laadimine...")).toBeInTheDocument();
    await native.answer("desktop_query_competitors", queryResult([kask]));
    expect(registered("Kask")).toBe(true);
    expect(of("AddCompetitorDialog")).toMatchObject({ selectedEventId: "e2", eventReady: true });
    expect(barEvent()).toBe("e2");
    expect(native.pending()).toEqual([]);
  });
});

describe("a failure on the way to an event's lists", () => {
  const kask = competitor("c1", { lastName: "Kask" });
  const recent = () => of("RecentRegistrationsPanel") as { registrations: unknown[]; loading: boolean; failed: boolean };
  const status = () => of("StatusBar") as { loading: boolean; error: string };
  const notes = () => ["Võistlejate laadimine...", "Võistlejaid ei leitud."].filter((text) => screen.queryByText(text));

  it("says nothing is loading once the select has failed, and the same pick asks again", async () => {
    await startScreen(COMPLETE, bootstrap({ eventState: eventState("e1", { c1: "A" }), queryResult: queryResult([kask]) }));
    await call("EventSelectDialog", "onSelectEvent", "e2");
    await native.fail("desktop_select_event", "database is locked");
    // The register's rows are asked of whatever the store holds.
    await native.answer("desktop_query_competitors", queryResult([kask]));
    expect(native.pending()).toEqual([]);
    expect(recent()).toMatchObject({ registrations: [], loading: false, failed: true });
    expect(status()).toMatchObject({ loading: false, error: "Võistluse andmete laadimine ebaõnnestus." });

    await call("EventSelectDialog", "onSelectEvent", "e2");
    expect(recent()).toMatchObject({ loading: true, failed: false });
    await native.answer("desktop_select_event", eventState("e2", { c1: "B" }));
    await native.answer("desktop_query_competitors", queryResult([kask]));
    expect(recent()).toMatchObject({ registrations: [expect.objectContaining({ courseId: "B" })], loading: false, failed: false });
    expect(status()).toMatchObject({ loading: false, error: "" });
  });

  it("says no rows are loading once their query has failed, and the same pick asks them again", async () => {
    await startScreen(COMPLETE, bootstrap({ eventState: eventState("e1"), queryResult: queryResult([kask]) }));
    await call("EventSelectDialog", "onSelectEvent", "e2");
    await native.answer("desktop_select_event", eventState("e2"));
    expect(notes()).toEqual(["Võistlejate laadimine..."]);
    await native.fail("desktop_query_competitors", "database is locked");
    expect(native.pending()).toEqual([]);
    // Neither loading nor "none found": the status bar says what failed.
    expect(notes()).toEqual([]);
    expect(status()).toMatchObject({ loading: false, error: "Võistluse andmete laadimine ebaõnnestus." });

    await call("EventSelectDialog", "onSelectEvent", "e2");
    expect(notes()).toEqual(["Võistlejate laadimine..."]);
    await native.answer("desktop_query_competitors", queryResult([kask]));
    expect(screen.getByText("Kask")).toBeInTheDocument();
    expect(status().error).toBe("");
  });

  it("asks the same text again after its query failed", async () => {
    await startScreen();
    await typeSearch("K");
    await elapse(250);
    await native.fail("desktop_query_competitors", "database is locked");
    expect(status().error).toBe("Võistlejate päring ebaõnnestus.");
    await typeSearch("");
    await typeSearch("K");
    await elapse(250);
    await native.answer("desktop_query_competitors", queryResult([kask]));
    expect(status().error).toBe("");
  });

  it("takes the failure text away when the operator goes back to a filter whose good rows are shown", async () => {
    await startScreen(COMPLETE, bootstrap({ eventState: eventState("e1"), paymentGroups: [paymentGroup("pg1", { name: "Klubi" })], queryResult: queryResult([kask]) }));
    await press(screen.getByRole("button", { name: "Klubi" }));
    await native.fail("desktop_query_competitors", "database is locked");
    expect(status().error).toBe("Võistlejate päring ebaõnnestus.");
    await press(screen.getByRole("button", { name: "Kõik" }));
    expect(native.pending()).toEqual([]);
    expect(status().error).toBe("");
  });
});

describe("rows of an earlier question", () => {
  it("carry a thin bar while the question shown is on its way, and stay usable", async () => {
    await startScreen();
    expect(screen.queryByRole("progressbar")).toBeNull();
    await typeSearch("K");
    await elapse(250);
    expect(screen.getByRole("progressbar")).toBeInTheDocument();
    await press(screen.getByText("Lepp"));
    expect(screen.getByRole("dialog", { name: "Võistleja andmed" })).toBeInTheDocument();
    await native.answer("desktop_query_competitors", queryResult([competitor("c1", { lastName: "Kask" })]));
    expect(document.querySelector(".competitor-earlier")).toBeNull();
    // The operator's dialog stays, though the new rows do not hold Lepp.
    expect(within(screen.getByRole("dialog", { name: "Võistleja andmed" })).getByRole("group", { name: "Perenimi" })).toHaveTextContent("Lepp");
  });
});

// A member code typed at a desk becomes the competitor's id, so an id can be any word.
describe("a competitor whose id names an object's member", { timeout: 20000 }, () => {
  const REGISTERED = "rgb(221, 221, 221)";
  const dialog = () => within(screen.getByRole("dialog", { name: "Võistleja andmed" }));
  const registered = (lastName: string) => rowOf(lastName).style.color === REGISTERED;

  it.each(["constructor", "__proto__", "toString", "hasOwnProperty"])(
    "%s is registered, changes group and is removed like anyone, in the list and the recent registrations",
    async (id) => {
      let row = competitor(id, { lastName: "Kask", selectedCompetitionGroupName: "N21" });
      const rows = () => queryResult([row, competitor("c2", { lastName: "Lepp" })]);
      const groups = [competitionGroup("N21", { gender: "female" }), competitionGroup("Avatud")];
      await startScreen(COMPLETE, bootstrap({ competitionGroups: groups, eventState: eventState("e1"), queryResult: rows() }));
      const open = () => press(within(rowOf("Kask")).getByText("Kask"));
      const save = () => press(dialog().getByRole("button", { name: "Salvesta" }));
      const answered = async (cmd: string, answer: unknown) => {
        const call = await native.next(cmd);
        await call.resolve(answer);
        await native.answer("desktop_query_competitors", rows());
        return call.args.request;
      };

      await open();
      await press(dialog().getByRole("button", { name: "Rada A" }));
      await save();
      expect(await answered("desktop_create_registration", mutation("e1", { [id]: "A" }))).toMatchObject({ competitorId: id, courseId: "A" });
      expect([registered("Kask"), registered("Lepp")]).toEqual([true, false]);
      expect(of("RecentRegistrationsPanel").registrations.map((r: { competitorId: string }) => r.competitorId)).toEqual([id]);

      // The group is chosen before the course.
      await open();
      await press(dialog().getByRole("button", { name: "Rada A", pressed: true }));
      fireEvent.mouseDown(dialog().getByRole("combobox", { name: /Võistlusgrupp/ }));
      await press(screen.getByRole("option", { name: "Avatud" }));
      await press(dialog().getByRole("button", { name: "Rada A" }));
      await save();
      const chosen = await native.next("desktop_set_competition_group");
      expect(chosen.args.request).toEqual({ eventId: "e1", competitorId: id, competitionGroupName: "Avatud" });
      await chosen.resolve();
      row = { ...row, selectedCompetitionGroupName: "Avatud" };
      await native.answer("desktop_query_competitors", rows());
      expect(await answered("desktop_create_registration", mutation("e1", { [id]: "A" }))).toMatchObject({ competitionGroupName: "Avatud" });
      expect(registered("Kask")).toBe(true);

      await call("RecentRegistrationsPanel", "onSelectRegistration", id);
      await press(dialog().getByRole("button", { name: "Eemalda registreerimine" }));
      expect(await answered("desktop_clear_registration", eventState("e1"))).toEqual({ eventId: "e1", competitorId: id });
      expect(registered("Kask")).toBe(false);
      await open();
      expect(dialog().getByRole("button", { name: "Rada A", pressed: false })).toBeInTheDocument();
      expect(dialog().queryByRole("button", { name: "Eemalda registreerimine" })).toBeNull();
    },
  );
});

describe("the search after a dialog", () => {
  it("takes the focus with its text selected once the registration dialog closes, so the next name is typed at once", async () => {
    await startScreen();
    await typeSearch("Kask");
    await elapse(250);
    await native.answer("desktop_query_competitors", queryResult([competitor("c1", { lastName: "Kask" })]));
    await press(rowOf("Kask"));
    expect(screen.getByRole("dialog", { name: "Võistleja andmed" })).toBeInTheDocument();
    await press(screen.getByRole("button", { name: "Loobu" }));
    const field = screen.getByRole("searchbox") as HTMLInputElement;
    expect(field).toHaveFocus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]);
  });
});
