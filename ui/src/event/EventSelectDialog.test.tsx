import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { EventRow } from "../api/contracts";
import { event } from "../test/records";
import { EventSelectDialog, type EventSelectDialogProps } from "./EventSelectDialog";

const TODAY = "2025-05-10";
const EVENTS: EventRow[] = [
  event("undated", { name: "Treening", startDate: null }),
  event("past", { name: "Kevadkross", startDate: "2025-04-01" }),
  event("today", { name: "Rogaini", startDate: TODAY }),
  event("later", { name: "Suvepäevad", startDate: "2025-07-01" }),
];

function renderPicker(props: Partial<EventSelectDialogProps> = {}) {
  const onClose = vi.fn();
  const onSelectEvent = vi.fn();
  render(
    <EventSelectDialog
      open
      events={EVENTS}
      selectedEventId=""
      today={TODAY}
      loading={false}
      requireSelection={false}
      onClose={onClose}
      onSelectEvent={onSelectEvent}
      {...props}
    />,
  );
  return { onClose, onSelectEvent, dialog: screen.getByRole("dialog", { name: "Vali võistlus" }) };
}

// The three ways out that do not choose an event; each reports whether it asked to close.
async function dismissals(onClose: ReturnType<typeof vi.fn>) {
  const user = userEvent.setup();
  const outcome: Record<string, boolean> = {};
  await user.keyboard("{Escape}");
  outcome.escape = onClose.mock.calls.length > 0;
  onClose.mockClear();
  await user.click(document.querySelector(".MuiDialog-container")!);
  outcome.backdrop = onClose.mock.calls.length > 0;
  onClose.mockClear();
  const cancel = screen.queryByRole("button", { name: "Loobu" });
  if (cancel) await user.click(cancel);
  outcome.cancel = onClose.mock.calls.length > 0;
  return outcome;
}

describe("event picker", () => {
  it("with events and none selected, only a choice leaves it", async () => {
    const { onClose } = renderPicker({ requireSelection: true });
    expect(screen.queryByRole("button", { name: "Loobu" })).not.toBeInTheDocument();
    expect(await dismissals(onClose)).toEqual({ escape: false, backdrop: false, cancel: false });
  });

  it.each([
    ["no events known", false, "Võistlusi pole"],
    ["the first load running", true, "Võistluste laadimine..."],
  ])("with %s it closes by Escape, the backdrop and Loobu", async (_name, loading, note) => {
    const { onClose, dialog } = renderPicker({ events: [], loading });
    expect(within(dialog).getByText(note)).toBeInTheDocument();
    expect(await dismissals(onClose)).toEqual({ escape: true, backdrop: true, cancel: true });
  });

  it("with an event selected it closes by all three", async () => {
    const { onClose } = renderPicker({ selectedEventId: "past" });
    expect(await dismissals(onClose)).toEqual({ escape: true, backdrop: true, cancel: true });
  });

  it.each([
    ["loading, even with events from before", { loading: true }, "Võistluste laadimine..."],
    ["no events", { events: [] }, "Võistlusi pole"],
  ])("%s shows its note and no list", (_name, props, note) => {
    const { dialog } = renderPicker(props);
    expect(within(dialog).getByText(note)).toBeInTheDocument();
    expect(within(dialog).queryByRole("button", { name: /Rogaini/ })).not.toBeInTheDocument();
  });

  it("lists the events in the order given, today's bold with its chip, past ones faded", () => {
    const { dialog } = renderPicker({ selectedEventId: "later" });
    const items = within(dialog).getAllByRole("button").filter((b) => b.textContent !== "Loobu");
    expect(items.map((b) => b.textContent)).toEqual([
      "Treening",
      "Kevadkross (2025-04-01)",
      "Rogaini (2025-05-10)TÄNA",
      "Suvepäevad (2025-07-01)",
    ]);
    const label = (text: string) => within(dialog).getByText(text);
    expect(label("Rogaini (2025-05-10)")).toHaveStyle({ fontWeight: "700", color: "rgba(0, 0, 0, 0.87)" });
    expect(label("Kevadkross (2025-04-01)")).toHaveStyle({ fontWeight: "400", color: "rgba(0, 0, 0, 0.38)" });
    expect(label("Treening")).toHaveStyle({ fontWeight: "400", color: "rgba(0, 0, 0, 0.87)" });
    expect(label("Suvepäevad (2025-07-01)")).toHaveStyle({ fontWeight: "400", color: "rgba(0, 0, 0, 0.87)" });
    expect(within(dialog).getAllByText("TÄNA")).toHaveLength(1);
    expect(within(items[2]).getByText("TÄNA")).toBeInTheDocument();
    expect(items.map((b) => b.classList.contains("Mui-selected"))).toEqual([false, false, false, true]);
  });

  it("choosing the selected event hands its id on and asks for nothing else", async () => {
    const { onClose, onSelectEvent, dialog } = renderPicker({ selectedEventId: "today" });
    await userEvent.click(within(dialog).getByRole("button", { name: /Rogaini/ }));
    expect(onSelectEvent.mock.calls).toEqual([["today"]]);
    expect(onClose).not.toHaveBeenCalled();
  });
});
