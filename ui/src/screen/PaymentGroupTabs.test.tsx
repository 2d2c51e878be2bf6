import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { paymentGroup } from "../test/records";
import { groupToggleColors, PaymentGroupTabs } from "./PaymentGroupTabs";

describe("groupToggleColors", () => {
  it.each([
    ["#4CAF50", false, { border: "#4CAF50", text: "#4CAF50", background: "#4CAF5014", hoverBackground: "#4CAF5024" }],
    ["#4CAF50", true, { border: "#4CAF50", text: "#fff", background: "#4CAF50", hoverBackground: "#4CAF50" }],
    ["#a0a0a0", true, { border: "#a0a0a0", text: "#fff", background: "#a0a0a0", hoverBackground: "#a0a0a0" }],
    ["#a1a1a1", true, { border: "#a1a1a1", text: "#111", background: "#a1a1a1", hoverBackground: "#a1a1a1" }],
    [null, true, undefined],
    [null, false, undefined],
  ])("%s, selected %s", (colour, selected, expected) => {
    expect(groupToggleColors(colour, selected)).toEqual(expected);
  });
});

describe("PaymentGroupTabs", () => {
  const groups = [paymentGroup("pg1", { name: "Klubi" }), paymentGroup("pg2", { name: "Kool", colorHex: null })];

  function tabs(value: string) {
    const onChange = vi.fn();
    render(<PaymentGroupTabs paymentGroups={groups} value={value} onChange={onChange} />);
    return onChange;
  }

  it.each([
    { value: "all", pressed: "Kool", reports: ["pg2"] },
    { value: "pg2", pressed: "Kõik", reports: ["all"] },
    { value: "all", pressed: "Kõik", reports: null },
    { value: "pg1", pressed: "Klubi", reports: null },
    { value: "gone", pressed: "Klubi", reports: ["pg1"] },
  ])("with $value, pressing $pressed reports $reports", async ({ value, pressed, reports }) => {
    const onChange = tabs(value);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Kõik", "Klubi", "Kool"]);
    const selected = screen.queryAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(selected).toEqual(value === "gone" ? [] : [{ all: "Kõik", pg1: "Klubi", pg2: "Kool" }[value]]);
    await userEvent.click(screen.getByRole("button", { name: pressed }));
    expect(onChange.mock.calls).toEqual(reports ? [reports] : []);
  });
});
