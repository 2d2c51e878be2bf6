import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopCompetitorRow, PaymentGroupPayload } from "../api/contracts";
import { installIntersectionStandIn } from "../test/intersectionStandIn";
import { installLayoutStandIn, type LayoutStandIn } from "../test/layoutStandIn";
import { competitor, course, paymentGroup } from "../test/records";
import { CompetitorList, type CompetitorListProps } from "./CompetitorList";

const done = () => vi.fn(async () => true);

function props(over: Partial<CompetitorListProps> = {}): CompetitorListProps {
  return {
    rows: [competitor("c1", { lastName: "Kask" })],
    rowsQuestion: "all",
    paymentGroups: [],
    mapPreferences: [],
    competitionGroups: [],
    selectedFilter: "all",
    showDobColumn: false,
    loading: false,
    scrollTarget: null,
    highlightedCompetitorId: null,
    highlightedPrefix: null,
    courses: [course("e1", "A")],
    textScale: 1.5,
    selectedCoursesByCompetitor: new Map(),
    selectedRegistrationsByCompetitor: new Map(),
    submittingCompetitorIds: new Set(),
    openDialog: null,
    onOpenRow: vi.fn(),
    onCloseDialog: vi.fn(),
    isEventToday: true,
    eventReady: true,
    eventLoadFailed: false,
    recentRegistrations: [],
    onSelectCompetitionGroup: done(),
    onSelectCourse: done(),
    onUpdateRegistrationPayment: done(),
    onAddPaymentGroupMember: done(),
    onUpdateCompetitorData: vi.fn(async () => {}),
    ...over,
  };
}

const rowOf = (text: string) => screen.getByText(text).closest<HTMLElement>(".competitor-row")!;
const bodyRows = () => screen.getAllByRole("row").slice(1);
const cellTexts = (row: HTMLElement) => within(row).getAllByRole("cell").map((cell) => cell.textContent);

describe("row appearance", () => {
  const member = (competitorId: string, over = {}) => ({ competitorId, priceOverrideCents: null, compensatedEvents: null, eventsAttended: 0, ...over });
  const group = (id: string, colorHex: string | null, competitors: PaymentGroupPayload["competitors"]) =>
    paymentGroup(id, { colorHex, competitors, competitorIds: competitors.map((m) => m.competitorId) });
  const paymentGroups = [
    group("none", null, [member("first")]),
    group("green", "#4CAF50", [
      member("green"),
      member("greenReg"),
      member("first"),
      member("both"),
      member("lit"),
      member("usedUp", { compensatedEvents: 2, eventsAttended: 2 }),
      member("zero", { compensatedEvents: 0 }),
      member("left", { compensatedEvents: 3, eventsAttended: 1 }),
    ]),
    group("black", "#000000", [member("both"), member("usedUp")]),
  ];
  const ids = ["green", "greenReg", "first", "both", "lit", "litReg", "usedUp", "zero", "left", "plain", "plainReg", "unknown"];
  const rows = ids.map((id) => competitor(id, { lastName: id }));
  const registered = { greenReg: "A", litReg: "B", plainReg: "A", unknown: "?" };
  const highlighted = ["lit", "litReg"];

  const HL = { bg: "#fff3e0", fg: "" };
  const HL_REG = { bg: "#fff3e0", fg: "#ddd" };
  const GREEN = { bg: "#61b965", fg: "#fff" };
  const GREEN_REG = { bg: "#82c785", fg: "#111" };
  const PLAIN = { bg: "", fg: "" };
  const REG = { bg: "", fg: "#ddd" };

  it.each([
    {
      name: "under all: group colours, faded when registered; highlight over any colour",
      filter: "all",
      eventReady: true,
      expected: {
        green: GREEN, greenReg: GREEN_REG, first: GREEN, both: GREEN, lit: HL, litReg: HL_REG,
        usedUp: { bg: "#1f1f1f", fg: "#fff" }, zero: PLAIN, left: GREEN, plain: PLAIN, plainReg: REG, unknown: REG,
      },
    },
    {
      name: "under a group filter: no colours, still highlight and registered text",
      filter: "green",
      eventReady: true,
      expected: {
        green: PLAIN, greenReg: REG, first: PLAIN, both: PLAIN, lit: HL, litReg: HL_REG,
        usedUp: PLAIN, zero: PLAIN, left: PLAIN, plain: PLAIN, plainReg: REG, unknown: REG,
      },
    },
    {
      name: "while the event's selections are not loaded: nobody registered",
      filter: "all",
      eventReady: false,
      expected: {
        green: GREEN, greenReg: GREEN, first: GREEN, both: GREEN, lit: HL, litReg: HL,
        usedUp: { bg: "#1f1f1f", fg: "#fff" }, zero: PLAIN, left: GREEN, plain: PLAIN, plainReg: PLAIN, unknown: PLAIN,
      },
    },
  ])("$name", ({ filter, eventReady, expected }) => {
    const list = props({ rows, paymentGroups, selectedFilter: filter, eventReady, selectedCoursesByCompetitor: new Map(Object.entries(registered)) });
    const { rerender } = render(<CompetitorList {...list} highlightedCompetitorId={highlighted[0]} />);
    const look = (id: string) => {
      const row = rowOf(id);
      return { bg: row.style.backgroundColor, fg: row.style.color };
    };
    const css = (colour: string) => {
      const probe = document.createElement("div");
      probe.style.color = colour;
      return probe.style.color;
    };
    const want = (id: string) => ({ bg: css(expected[id as keyof typeof expected].bg), fg: css(expected[id as keyof typeof expected].fg) });
    for (const id of ids.filter((id) => id !== "litReg")) expect([id, look(id)]).toEqual([id, want(id)]);
    rerender(<CompetitorList {...list} highlightedCompetitorId={highlighted[1]} />);
    expect(look("litReg")).toEqual(want("litReg"));
  });
});

describe("panel", () => {
  it.each([
    { loading: true, rows: [], lines: ["Võistlejate laadimine..."] },
    { loading: false, rows: [], lines: ["Võistlejaid ei leitud."] },
    { loading: true, rows: [competitor("c1")], lines: ["1 näidatud"] },
  ])("loading $loading with $rows.length rows shows $lines", ({ loading, rows, lines }) => {
    const { container } = render(<CompetitorList {...props({ loading, rows })} />);
    expect([...container.querySelectorAll(".competitor-status")].map((line) => line.textContent)).toEqual(lines);
  });

  it("counts every row in the footer", () => {
    const rows = Array.from({ length: 250 }, (_, i) => competitor(`c${i}`));
    render(<CompetitorList {...props({ rows })} />);
    expect(bodyRows()).toHaveLength(250);
    expect(screen.getByText("250 näidatud")).toBeInTheDocument();
  });

  it("draws the date-of-birth column only when asked, with a dash for none", () => {
    const rows = [competitor("c1", { lastName: "Kask", dob: "1990-04-01" }), competitor("c2", { lastName: "Lepp", dob: null })];
    const { rerender } = render(<CompetitorList {...props({ rows })} />);
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["KAV kood", "Eesnimi", "Perenimi"]);
    expect(cellTexts(rowOf("Kask"))).toEqual(["Kc1", "Mari", "Kask"]);
    rerender(<CompetitorList {...props({ rows, showDobColumn: true })} />);
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["KAV kood", "Eesnimi", "Perenimi", "Sünniaeg"]);
    expect(cellTexts(rowOf("Kask"))).toEqual(["Kc1", "Mari", "Kask", "1990-04-01"]);
    expect(cellTexts(rowOf("Lepp"))).toEqual(["Kc2", "Mari", "Lepp", "—"]);
  });

  it("marks the jump prefix where it matched, past leading spaces", () => {
    const rows = [competitor("c1", { lastName: "Kask" }), competitor("c2", { lastName: "  kask" }), competitor("c3", { lastName: "Kuusk" })];
    const { container } = render(<CompetitorList {...props({ rows, highlightedPrefix: "KA" })} />);
    const marks = [...container.querySelectorAll(".prefix-mark")];
    expect(marks.map((mark) => [mark.textContent, mark.closest(".competitor-row")!.getAttribute("data-competitor-id")])).toEqual([
      ["Ka", "c1"],
      ["ka", "c2"],
    ]);
    expect(marks[1].parentElement!.textContent).toBe("  kask");
  });
});

describe("registration dialog", () => {
  const kask = competitor("c1", { lastName: "Kask", firstName: "Mari" });
  const lepp = competitor("c2", { lastName: "Lepp", firstName: "Jaan" });
  const dialog = () => screen.queryByRole("dialog");
  // The competitor the open dialog is about, by the last name it shows.
  const shownLastName = () => within(dialog()!).getByRole("group", { name: "Perenimi" }).textContent?.replace("Perenimi", "");

  it("reports a clicked row and the dialog's own close; the data hook says whose dialog shows", async () => {
    const user = userEvent.setup();
    const onOpenRow = vi.fn();
    const onCloseDialog = vi.fn();
    const list = props({ rows: [kask, lepp], onOpenRow, onCloseDialog });
    const { rerender } = render(<CompetitorList {...list} />);
    await user.click(screen.getByText("Lepp"));
    expect(onOpenRow.mock.calls).toEqual([["c2"]]);
    expect(dialog()).toBeNull();
    rerender(<CompetitorList {...list} openDialog={{ row: lepp, opening: 4 }} />);
    expect(shownLastName()).toBe("Lepp");
    await user.click(within(dialog()!).getByRole("button", { name: "Loobu" }));
    expect(onCloseDialog.mock.calls).toEqual([[4]]);
  });

  it("shows the dialog's competitor as the data hook hands them, whatever the rows hold", () => {
    const list = props({ rows: [kask, lepp], openDialog: { row: kask, opening: 1 } });
    const { rerender } = render(<CompetitorList {...list} />);
    rerender(<CompetitorList {...list} rows={[lepp]} openDialog={{ row: { ...kask, firstName: "Maria" }, opening: 1 }} />);
    expect(shownLastName()).toBe("Kask");
    expect(within(dialog()!).getByRole("group", { name: "Eesnimi" })).toHaveTextContent("Maria");
  });

  it.each<[string, Partial<CompetitorListProps>, string | null, boolean]>([
    ["rows on their way, none shown", { rows: [], loading: true }, "Võistlejate laadimine...", false],
    ["none found", { rows: [], loading: false }, "Võistlejaid ei leitud.", false],
    // The status bar says what failed; the list claims neither.
    ["their query failed, nothing asks it", { rows: [], loading: false, failed: true }, null, false],
    ["rows of an earlier question, the shown one on its way", { rows: [kask], loading: true, earlier: true }, null, true],
    ["rows of the question shown", { rows: [kask], loading: false }, null, false],
  ])("%s", (_name, over, note, bar) => {
    render(<CompetitorList {...props(over)} />);
    const notes = ["Võistlejate laadimine...", "Võistlejaid ei leitud."].filter((text) => screen.queryByText(text));
    expect(notes).toEqual(note ? [note] : []);
    expect(screen.queryByRole("progressbar") !== null).toBe(bar);
  });
});

describe("scroll requests", () => {
  const scrolled: { id: string | undefined; options: unknown }[] = [];
  beforeEach(() => {
    scrolled.length = 0;
    Element.prototype.scrollIntoView = function (this: HTMLElement, options?: unknown) {
      scrolled.push({ id: this.dataset.competitorId, options });
    };
  });
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });

  const rows: DesktopCompetitorRow[] = ["c1", "c2", "c3"].map((id) => competitor(id));

  it("brings the row to the middle once per token", () => {
    const list = props({ rows });
    const { rerender } = render(<CompetitorList {...list} scrollTarget={{ competitorId: "c2", token: 1 }} />);
    expect(scrolled).toEqual([{ id: "c2", options: { block: "center" } }]);
    rerender(<CompetitorList {...list} scrollTarget={{ competitorId: "c2", token: 1 }} textScale={2} />);
    rerender(<CompetitorList {...list} scrollTarget={{ competitorId: "c3", token: 1 }} />);
    expect(scrolled).toHaveLength(1);
    rerender(<CompetitorList {...list} scrollTarget={{ competitorId: "c2", token: 2 }} />);
    expect(scrolled.map((s) => s.id)).toEqual(["c2", "c2"]);
  });

  it("draws the rows in reach of its view, and a row asked for wherever it is", () => {
    const reach = installIntersectionStandIn();
    try {
      const many = Array.from({ length: 500 }, (_, i) => competitor(`c${i}`));
      render(<CompetitorList {...props({ rows: many })} scrollTarget={{ competitorId: "c420", token: 1 }} />);
      expect(scrolled).toEqual([{ id: "c420", options: { block: "center" } }]);
      const drawn = bodyRows().map((row) => row.dataset.competitorId);
      expect(drawn).toEqual([...many.slice(0, 50), ...many.slice(400, 450)].map((row) => row.competitorId));
      expect(screen.getByText("500 näidatud")).toBeInTheDocument();
    } finally {
      reach.remove();
    }
  });

  it("drops a request for a row that is not drawn, also when the row comes later", () => {
    const list = props({ rows: rows.slice(0, 2) });
    const { rerender } = render(<CompetitorList {...list} scrollTarget={{ competitorId: "c3", token: 1 }} />);
    rerender(<CompetitorList {...list} rows={rows} scrollTarget={{ competitorId: "c3", token: 1 }} />);
    expect(scrolled).toEqual([]);
  });
});

describe("where a long list stands", () => {
  const VIEW = 900;
  let scale = 1.5;
  const line = () => Math.round(scale * 16 * 1.2);
  // Long names take two lines at the large sizes.
  const wraps = (row: HTMLElement) => scale >= 2 && row.textContent!.includes("van der");
  const rowHeight = (row: HTMLElement) => (wraps(row) ? 2 : 1) * line() + 13;
  let layout: LayoutStandIn;
  beforeEach(() => {
    scale = 1.5;
    layout = installLayoutStandIn({
      box: () => document.querySelector<HTMLElement>(".competitor-body"),
      viewHeight: VIEW,
      isRow: (element) => element.classList.contains("competitor-row"),
      rowHeight,
    });
  });
  afterEach(() => layout.remove());

  // Two of every five wrap at the large sizes; the rows of block 34 (1700 to 1749) all do.
  const register = (count: number, from = 0) =>
    Array.from({ length: count }, (_, n) => {
      const i = n + from;
      const long = i % 5 < 2 || (i >= 1700 && i < 1750);
      return competitor(`c${i}`, { lastName: long ? `van der Kasemets ${i}` : `Kask ${i}` });
    });
  const rows = register(2000);
  const rowTop = (id: string) => layout.rect(document.querySelector(`[data-competitor-id="${id}"]`)!);
  // How far the row's middle stands from the view's middle.
  const offCentre = (id: string) => {
    const place = rowTop(id);
    return Math.round(place.top + place.height / 2 - VIEW / 2);
  };
  const block = (n: number) => document.querySelector<HTMLElement>(`.competitor-block[data-block="${n}"]`)!;
  const blockHeight = (size: number, long: number) => {
    const shown = scale;
    scale = size;
    const probe = (text: string) => rowHeight(Object.assign(document.createElement("div"), { textContent: text }));
    const height = long * probe("van der") + (50 - long) * probe("Kask");
    scale = shown;
    return height;
  };
  const draw = (over: Partial<CompetitorListProps>, rerender?: (ui: React.ReactElement) => void) => {
    const ui = <CompetitorList {...props({ rows, rowsQuestion: "m", ...over })} />;
    if (rerender) rerender(ui);
    else rerender = render(ui).rerender;
    layout.frames();
    return rerender;
  };

  it.each([1, 1.5, 2.5])(
    "at text size %s a row asked for stands in the middle through the drawing around it, new rows for the same question and a text-size change",
    (size) => {
      scale = size;
      const target = { competitorId: "c1720", token: 1 };
      const again = draw({ textScale: size, scrollTarget: target });
      expect(offCentre("c1720")).toBe(0);
      // A save: the same question answered again, one competitor more above the target.
      draw({ textScale: size, scrollTarget: target, rows: [competitor("new", { lastName: "van der Aas" }), ...rows] }, again);
      expect(offCentre("c1720")).toBe(0);
      draw({ textScale: size, rows: [competitor("new", { lastName: "van der Aas" }), ...rows] }, again);
      expect(offCentre("c1720")).toBe(0);
      scale = size === 2.5 ? 1 : 2.5;
      draw({ textScale: scale, rows: [competitor("new", { lastName: "van der Aas" }), ...rows] }, again);
      expect(offCentre("c1720")).toBe(0);
    },
  );

  it("gives a block out of reach the height it had when drawn, or, never drawn, its rows as measured at the current size", () => {
    scale = 2.5;
    const again = draw({ textScale: 2.5 });
    // Block 20 was never drawn; blocks 0 and 1 were, with 20 long names in 50 each.
    expect(block(20).childElementCount).toBe(0);
    expect(block(20).style.height).toBe(`${blockHeight(2.5, 20)}px`);
    scale = 1.5;
    draw({ textScale: 1.5 }, again);
    expect(block(20).style.height).toBe(`${blockHeight(1.5, 20)}px`);
    scale = 2.5;
    draw({ textScale: 2.5 }, again);
    expect(block(20).style.height).toBe(`${blockHeight(2.5, 20)}px`);

    draw({ textScale: 2.5, scrollTarget: { competitorId: "c1725", token: 1 } }, again);
    draw({ textScale: 2.5, scrollTarget: { competitorId: "c10", token: 2 } }, again);
    expect(block(34).childElementCount).toBe(0);
    expect(block(34).style.height).toBe(`${blockHeight(2.5, 50)}px`);
  });

  it.each([
    { name: "another question starts at its first row", question: "tamm", target: null, firstShown: "c1000" },
    { name: "another question with a letter chosen goes to its first competitor", question: "tamm", target: "c1200", firstShown: null },
  ])("from far down a list, $name", ({ question, target, firstShown }) => {
    scale = 2.5;
    const again = draw({ textScale: 2.5, rows: register(4000) });
    layout.wheel(170000);
    expect(layout.box.scrollTop).toBeGreaterThan(160000);
    const fewer = register(1941, 1000);
    draw({ textScale: 2.5, rows: fewer, rowsQuestion: question, scrollTarget: target ? { competitorId: target, token: 7 } : null }, again);
    if (firstShown) {
      expect(layout.box.scrollTop).toBe(0);
      expect(rowTop(firstShown).top).toBe(0);
    } else {
      expect(offCentre(target!)).toBe(0);
    }
    // Never a blank view: every row in it is drawn.
    const shown = bodyRows().filter((row) => layout.rect(row).bottom > 0 && layout.rect(row).top < VIEW);
    expect(shown.reduce((sum, row) => sum + layout.rect(row).height, 0)).toBeGreaterThanOrEqual(VIEW);
  });

  it("leaves the view where the operator scrolled it, through new rows for the same question", () => {
    scale = 2.5;
    const target = { competitorId: "c1720", token: 1 };
    const again = draw({ textScale: 2.5, scrollTarget: target });
    layout.wheel(-300);
    layout.frames();
    expect(offCentre("c1720")).toBe(300);
    draw({ textScale: 2.5, scrollTarget: target, rows: [...rows] }, again);
    expect(offCentre("c1720")).toBe(300);
  });
});
