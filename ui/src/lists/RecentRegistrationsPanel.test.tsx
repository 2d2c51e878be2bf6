import { render, screen, waitForElementToBeRemoved, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecentRegistration } from "../api/contracts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { installIntersectionStandIn, type IntersectionStandIn } from "../test/intersectionStandIn";
import { allRegistrationRow, recentRegistration } from "../test/records";
import { AllRegistrationsDialog } from "./AllRegistrationsDialog";
import { RecentRegistrationsPanel, type RecentRegistrationsPanelProps } from "./RecentRegistrationsPanel";
import { euros, localTimeOfDay } from "../test/locale";

// The text matchers read an element's text with its white space made plain; the same for what they look for.
const euroText = (amount: number) => euros(amount).replace(/\s/g, " ");
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// Newest first, paid 1, 2, 3, ... euros.
const registrations = (count: number): RecentRegistration[] =>
  Array.from({ length: count }, (_, i) =>
    recentRegistration(`c${i + 1}`, "A", {
      registrationId: uuid(i + 1),
      competitorName: `Tamm ${i + 1}`,
      paidPriceCents: (i + 1) * 100,
      createdAtDevice: `2025-05-10T08:${String(59 - i).padStart(2, "0")}:00Z`,
    }),
  );

let native: FakeBridge;
beforeEach(() => {
  native = installFakeBridge();
});
afterEach(() => vi.restoreAllMocks());

function renderPanel(over: Partial<RecentRegistrationsPanelProps> = {}) {
  const onSelectRegistration = vi.fn<(competitorId: string) => void>();
  const onOpenCompetitor = vi.fn<(competitorId: string) => void>();
  const props = { registrations: registrations(5), loading: false, eventId: "e1", ...over, onSelectRegistration, onOpenCompetitor };
  const view = render(<RecentRegistrationsPanel {...props} />);
  return { ...props, rerender: (more: Partial<RecentRegistrationsPanelProps>) => view.rerender(<RecentRegistrationsPanel {...props} {...more} />) };
}

const header = () => screen.getByRole("button", { expanded: true, name: /^Viimased registreerimised/ });
const totals = () =>
  [2, 3, 4].map((n) => screen.getByText(`Viimased ${n}`).nextElementSibling?.textContent);

describe("recent registrations", () => {
  it("lists the newest first with time, name, course and amount, and sums the newest 2, 3 and 4", async () => {
    const { onSelectRegistration } = renderPanel();
    expect(header()).toHaveTextContent("Viimased registreerimised (5)");
    const first = screen.getByRole("button", { name: /Tamm 1/ });
    expect(within(first).getByText(localTimeOfDay(Date.UTC(2025, 4, 10, 8, 59)))).toBeInTheDocument();
    expect(within(first).getByText("Rada A")).toBeInTheDocument();
    expect(within(first).getByText(euroText(1))).toBeInTheDocument();
    expect(totals()).toEqual([euros(3), euros(6), euros(10)]);
    await userEvent.click(screen.getByRole("button", { name: /Tamm 4/ }));
    expect(onSelectRegistration.mock.calls).toEqual([["c4"]]);
  });

  it.each([
    ["an event without registrations", false, "Valitud võistluse jaoks registreerimisi pole."],
    ["an event that is loading", true, "Registreerimiste laadimine..."],
  ])("%s shows its note and zero totals", (_name, loading, note) => {
    renderPanel({ registrations: [], loading });
    expect(header()).toHaveTextContent("Viimased registreerimised (0)");
    expect(screen.getByText(note)).toBeInTheDocument();
    expect(totals()).toEqual([euros(0), euros(0), euros(0)]);
  });

  it("keeps the rows it has, without a note, while the event loads", () => {
    renderPanel({ loading: true });
    expect(screen.getAllByRole("button", { name: /Tamm/ })).toHaveLength(5);
    expect(screen.queryByText("Registreerimiste laadimine...")).not.toBeInTheDocument();
  });

  it("brings the newest row into view with every new list", () => {
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    const { rerender } = renderPanel({ registrations: registrations(2) });
    rerender({ registrations: registrations(3) });
    const newest = screen.getByRole("button", { name: /Tamm 1/ });
    expect(scrolled.mock.contexts).toEqual([newest, newest]);
    expect(scrolled).toHaveBeenLastCalledWith({ block: "nearest", behavior: "smooth" });
  });

  it("opens the full list from its link without folding or unfolding", async () => {
    renderPanel();
    const summary = header();
    await userEvent.click(screen.getByRole("button", { name: "Vaata kõiki" }));
    expect(summary).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("dialog", { name: /Registreeritud võistlejad/ })).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    await waitForElementToBeRemoved(screen.queryByRole("dialog"));

    await userEvent.click(screen.getByText(/^Viimased registreerimised/));
    expect(summary).toHaveAttribute("aria-expanded", "false");
    await userEvent.click(screen.getByRole("button", { name: "Vaata kõiki" }));
    expect(summary).toHaveAttribute("aria-expanded", "false");
    expect(native.sent("desktop_get_all_registrations")).toHaveLength(2);
  });
});

describe("a long list", () => {
  let reach: IntersectionStandIn;
  beforeEach(() => {
    reach = installIntersectionStandIn();
  });
  afterEach(() => reach.remove());

  const drawn = () => screen.queryAllByRole("button", { name: /Tamm \d+/ }).map((row) => Number(/Tamm (\d+)/.exec(row.textContent!)![1]));

  it("draws the rows in reach of its view, and the newest always, but counts and sums them all", () => {
    renderPanel({ registrations: registrations(1500) });
    expect(header()).toHaveTextContent("Viimased registreerimised (1500)");
    expect(totals()).toEqual([euros(3), euros(6), euros(10)]);
    expect(drawn()).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));

    const blocks = reach.watched();
    expect(blocks).toHaveLength(30);
    reach.report([blocks[20]], true);
    expect(drawn()).toHaveLength(100);
    expect(drawn()).toContain(1001);
    reach.report([blocks[0], blocks[20]], false);
    expect(drawn()).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
  });
});

describe("all registrations", () => {
  const title = (count: number) => screen.getByRole("dialog", { name: `Registreeritud võistlejad (${count})` });
  // The newest load waiting for its answer.
  const load = async () => {
    await native.next("desktop_get_all_registrations");
    return native.pending("desktop_get_all_registrations").at(-1)!;
  };
  const close = async () => {
    const dialog = screen.getByRole("dialog");
    await userEvent.click(within(dialog).getByRole("button", { name: "Sulge" }));
    await waitForElementToBeRemoved(dialog);
  };
  const reopen = () => userEvent.click(screen.getByRole("button", { name: "Vaata kõiki" }));
  const rowsOf = (count: number) =>
    Array.from({ length: count }, (_, i) => allRegistrationRow({ registrationId: uuid(i + 1), competitorId: `c${i + 1}`, kavNumber: `K${i + 1}` }));
  const bodyRows = () => within(screen.getByRole("table")).getAllByRole("row").slice(1);

  async function openFor(eventId: string, over: Partial<RecentRegistrationsPanelProps> = {}) {
    const panel = renderPanel({ eventId, ...over });
    await userEvent.click(screen.getByRole("button", { name: "Vaata kõiki" }));
    return panel;
  }

  it("numbers the rows from the newest, N, down to the oldest, 1", async () => {
    await openFor("e1");
    const call = await load();
    expect(call.json).toBe('{"eventId":"e1"}');
    await call.resolve(rowsOf(12));
    title(12);
    const rows = bodyRows();
    expect(rows.map((r) => within(r).getAllByRole("cell")[0].textContent)).toEqual(
      Array.from({ length: 12 }, (_, i) => String(12 - i)),
    );
    expect(within(rows[0]).getAllByRole("cell").map((c) => c.textContent)).toEqual([
      "12",
      localTimeOfDay(Date.UTC(2025, 4, 10, 8, 15, 30)),
      "K1",
      "Mari",
      "Tamm",
      "Rada A",
      euros(8),
    ]);
  });

  it("shows the header alone for an event without registrations", async () => {
    await openFor("e1");
    await (await load()).resolve([]);
    title(0);
    expect(within(screen.getByRole("table")).getAllByRole("row")).toHaveLength(1);
  });

  it("drops the answer of a load whose dialog was closed", async () => {
    await openFor("e1");
    const stale = await load();
    await close();
    await stale.resolve(rowsOf(3));
    await reopen();
    title(0);
    expect(screen.getByRole("progressbar")).toBeInTheDocument();
    await (await load()).resolve(rowsOf(2));
    title(2);
  });

  it("drops the answer of a load for the event before", async () => {
    const { rerender } = await openFor("e1");
    const stale = await load();
    rerender({ eventId: "e2" });
    const current = await load();
    expect(current.json).toBe('{"eventId":"e2"}');
    await current.resolve(rowsOf(2));
    await stale.resolve(rowsOf(5));
    title(2);
    expect(bodyRows()).toHaveLength(2);
  });

  it("drops the failure of a load for the event before", async () => {
    const { rerender } = await openFor("e1");
    const stale = await load();
    rerender({ eventId: "e2" });
    await (await load()).resolve(rowsOf(1));
    await stale.reject("database is locked");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(bodyRows()).toHaveLength(1);
  });

  it.each([
    ["a native failure", (call: Awaited<ReturnType<typeof load>>) => call.reject("database is locked")],
    ["an answer that breaks its schema", (call: Awaited<ReturnType<typeof load>>) => call.resolve([{ registrationId: "x" }])],
  ])("shows its own alert for %s, keeps the rows it had and retries on opening again", async (_name, fail) => {
    await openFor("e1");
    await (await load()).resolve(rowsOf(2));
    await close();
    await reopen();
    await fail(await load());
    expect(screen.getByRole("alert")).toHaveTextContent("Kõikide registreerimiste laadimine ebaõnnestus.");
    expect(screen.queryByText("database is locked")).not.toBeInTheDocument();
    title(2);
    await close();
    await reopen();
    await (await load()).resolve(rowsOf(3));
    title(3);
  });

  it("closes before it hands on the chosen competitor", async () => {
    const steps: unknown[] = [];
    render(
      <AllRegistrationsDialog
        open
        eventId="e1"
        onClose={() => steps.push("close")}
        onSelectCompetitor={(id) => steps.push(["select", id])}
      />,
    );
    await (await load()).resolve(rowsOf(3));
    await userEvent.click(screen.getByRole("cell", { name: "K2" }));
    expect(steps).toEqual(["close", ["select", "c2"]]);
  });

  it("hands a chosen row's competitor to the screen and goes away", async () => {
    const { onOpenCompetitor, onSelectRegistration } = await openFor("e1");
    await (await load()).resolve(rowsOf(3));
    const dialog = title(3);
    await userEvent.click(within(dialog).getByRole("cell", { name: "K3" }));
    expect(onOpenCompetitor.mock.calls).toEqual([["c3"]]);
    expect(onSelectRegistration).not.toHaveBeenCalled();
    await waitForElementToBeRemoved(dialog);
  });

  it("loads nothing without an event", async () => {
    await openFor("", { registrations: [] });
    title(0);
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
    expect(native.sent("desktop_get_all_registrations")).toEqual([]);
  });
});
