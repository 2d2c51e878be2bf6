import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { SearchField } from "./SearchField";

describe("SearchField", () => {
  function field(value: string) {
    const onChange = vi.fn();
    render(<SearchField value={value} onChange={onChange} />);
    return onChange;
  }

  it("is a search box that leaves typing alone", () => {
    field("");
    const input = screen.getByRole("searchbox");
    expect(input).toHaveAttribute("placeholder", "Otsi...");
    expect(input).toHaveAttribute("type", "search");
    expect(input).toHaveAttribute("autocomplete", "off");
    expect(input).toHaveAttribute("inputmode", "search");
    expect(input).toHaveAttribute("autocorrect", "off");
    expect(input).toHaveAttribute("autocapitalize", "off");
    expect(input).toHaveAttribute("spellcheck", "false");
  });

  it("reports each edit as the whole text", async () => {
    const onChange = field("Kas");
    await userEvent.type(screen.getByRole("searchbox"), "k");
    expect(onChange.mock.calls).toEqual([["Kask"]]);
  });

  it.each([
    { value: "", clear: false },
    { value: " ", clear: true },
    { value: "Kask", clear: true },
  ])("offers to clear $value: $clear", async ({ value, clear }) => {
    const onChange = field(value);
    const button = screen.queryByRole("button", { name: "Tühjenda otsing" });
    expect(!!button).toBe(clear);
    if (button) {
      await userEvent.click(button);
      expect(onChange.mock.calls).toEqual([[""]]);
    }
  });
});
