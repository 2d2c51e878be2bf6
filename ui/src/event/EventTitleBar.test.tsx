import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { event } from "../test/records";
import { EventTitleBar } from "./EventTitleBar";

const today = event("today", { name: "Rogaini", startDate: "2025-05-10" });
const past = event("past", { name: "Kevadkross", startDate: "2025-04-01" });
const undated = event("undated", { name: "Treening", startDate: null });

describe("event bar", () => {
  const bar = () => screen.getByRole("button");
  const BLINK = "titleBarPulse 2s step-end infinite";
  it.each([
    ["no event", null, false, "Vali võistlus", "none"],
    ["today's event", today, true, "Rogaini (2025-05-10)", "none"],
    ["a past event", past, false, "Kevadkross (2025-04-01)", BLINK],
    ["an undated event", undated, false, "Treening", BLINK],
  ])("with %s", async (_name, selectedEvent, isEventToday, label, animation) => {
    const onClick = vi.fn();
    render(<EventTitleBar selectedEvent={selectedEvent} isEventToday={isEventToday} onClick={onClick} />);
    expect(bar()).toHaveTextContent(label);
    // A name too long for the window is cut in the bar; its title holds it whole.
    expect(bar()).toHaveAttribute("title", label);
    expect(getComputedStyle(bar()).animation).toBe(animation);
    await userEvent.click(bar());
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("carries its keyframes under their own name", () => {
    render(<EventTitleBar selectedEvent={past} isEventToday={false} onClick={() => {}} />);
    const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
    const pulse = rules.find((r): r is CSSKeyframesRule => r instanceof CSSKeyframesRule && r.name === "titleBarPulse");
    expect([...(pulse?.cssRules ?? [])].map((r) => r.cssText)).toEqual([
      "0%, 49.999% { background-color: rgb(33, 33, 33); }",
      "50%, 100% { background-color: rgb(139, 0, 0); }",
    ]);
  });
});
