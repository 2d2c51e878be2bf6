import Button from "@mui/material/Button";
import DialogTitle from "@mui/material/DialogTitle";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { clickSequenceGuard, DeskDialog, DeskDialogs } from "./DeskDialog";

describe("click sequences", () => {
  // Each step: a mouse event with its click count, then whether a dialog opened or closed on it.
  type Step = [type: string, detail: number, claims?: "claims"];
  it.each<[string, Step[], boolean[]]>([
    [
      "the rest of a double click that opened a dialog",
      [["mousedown", 1], ["mouseup", 1], ["click", 1, "claims"], ["mousedown", 2], ["mouseup", 2], ["click", 2], ["dblclick", 2]],
      [false, false, false, true, true, true, true],
    ],
    [
      "a triple click's third click as well",
      [["mousedown", 1], ["click", 1, "claims"], ["mousedown", 2], ["click", 2], ["mousedown", 3], ["click", 3]],
      [false, false, true, true, true, true],
    ],
    ["nothing of a double click that opened nothing", [["mousedown", 1], ["click", 1], ["mousedown", 2], ["click", 2]], [false, false, false, false]],
    [
      "nothing of the next click, which begins a sequence of its own",
      [["mousedown", 1], ["click", 1, "claims"], ["mousedown", 1], ["click", 1], ["mousedown", 2], ["click", 2]],
      [false, false, false, false, false, false],
    ],
    ["nothing of a click from the keyboard", [["click", 0, "claims"], ["click", 0]], [false, false]],
  ])("swallow %s", (_name, steps, swallowed) => {
    const guard = clickSequenceGuard();
    const seen = steps.map(([type, detail, claims]) => {
      const swallows = guard.swallows({ type, detail });
      if (claims) guard.claim();
      return swallows;
    });
    expect(seen).toEqual(swallowed);
  });
});

// A row that opens a dialog on click, a field for the focus, and a second dialog that can take
// the first one's place.
function Desk({ onAllClosed, onDismiss, onOpened }: { onAllClosed: () => void; onDismiss?: (reason: string) => void; onOpened?: () => void }) {
  const [open, setOpen] = useState<"" | "first" | "second" | "both">("");
  return (
    <DeskDialogs onAllClosed={onAllClosed} onOpened={onOpened}>
      <div role="row" onClick={() => setOpen("first")}>
        Mari Tamm
      </div>
      <DeskDialog
        open={open === "first" || open === "both"}
        onClose={(_, reason) => {
          onDismiss?.(reason);
          setOpen("");
        }}
      >
        <DialogTitle>first</DialogTitle>
        <Button onClick={() => setOpen("")}>Loobu</Button>
        <Button onClick={() => setOpen("second")}>Edasi</Button>
        <Button onClick={() => setOpen("both")}>Ka teine</Button>
      </DeskDialog>
      <DeskDialog open={open === "second" || open === "both"} onClose={() => setOpen(open === "both" ? "first" : "")}>
        <DialogTitle>second</DialogTitle>
        <Button onClick={() => setOpen(open === "both" ? "first" : "")}>Sulge</Button>
      </DeskDialog>
    </DeskDialogs>
  );
}

// Behind an open dialog the row is out of the operator's reach, but a click can still land on it.
const row = () => screen.getByText("Mari Tamm");
const backdrop = () => document.querySelector<HTMLElement>(".MuiDialog-container")!;
// A click as the browser sends it, with its count in the multi-click.
function click(element: HTMLElement, detail: number) {
  fireEvent.mouseDown(element, { detail });
  fireEvent.mouseUp(element, { detail });
  fireEvent.click(element, { detail });
}

describe("desk dialogs", () => {
  it("stay open under the second click of the double click that opened them, and close at the next click beside them", async () => {
    const onAllClosed = vi.fn();
    const onDismiss = vi.fn();
    render(<Desk onAllClosed={onAllClosed} onDismiss={onDismiss} />);
    click(row(), 1);
    click(backdrop(), 2);
    expect(onDismiss).not.toHaveBeenCalled();

    click(backdrop(), 1);
    expect(onDismiss).toHaveBeenCalledWith("backdropClick");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "first" })).toBeNull());
    expect(onAllClosed).toHaveBeenCalledTimes(1);
  });

  it("let the rest of a double click that closed one reach nothing under it", async () => {
    render(<Desk onAllClosed={() => {}} />);
    click(row(), 1);
    // Loobu goes on the first click; the second lands on the row that was under it.
    click(screen.getByRole("button", { name: "Loobu" }), 1);
    click(row(), 2);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    click(row(), 1);
    expect(screen.getByRole("dialog", { name: "first" })).toBeInTheDocument();
  });

  it.each([
    ["closes alone", "Loobu", 1],
    ["is replaced by another in the same change", "Edasi", 0],
  ])("give the focus back once the last one closes: when one %s", async (_name, button, calls) => {
    const onAllClosed = vi.fn();
    render(<Desk onAllClosed={onAllClosed} />);
    click(row(), 1);
    fireEvent.click(screen.getByRole("button", { name: button }));
    await act(async () => {});
    expect(onAllClosed).toHaveBeenCalledTimes(calls);
  });

  it("tell the screen of each dialog that opens, before anything else can happen, and of none that closes", () => {
    const onOpened = vi.fn();
    render(<Desk onAllClosed={() => {}} onOpened={onOpened} />);
    click(row(), 1);
    // Already in the drawing that shows the dialog.
    expect(onOpened).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Ka teine" }));
    expect(onOpened).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole("button", { name: "Sulge" }));
    expect(onOpened).toHaveBeenCalledTimes(2);
  });

  it("keep the focus in the dialog under one that closes over it", async () => {
    const onAllClosed = vi.fn();
    render(<Desk onAllClosed={onAllClosed} />);
    click(row(), 1);
    fireEvent.click(screen.getByRole("button", { name: "Ka teine" }));
    fireEvent.click(screen.getByRole("button", { name: "Sulge" }));
    await waitFor(() => expect(screen.getByRole("dialog", { name: "first" })).toBeInTheDocument());
    expect(onAllClosed).not.toHaveBeenCalled();
  });
});
