import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AlphabetJumpBar, ESTONIAN_ALPHABET } from "./AlphabetJumpBar";

const labels = () => screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent);

function bar(selectedPrefix: string | null, availableLetters: string[] = [], subPrefixesForSelected: string[] = []) {
  const onJump = vi.fn();
  render(
    <AlphabetJumpBar
      availableLetters={new Set(availableLetters)}
      subPrefixesForSelected={subPrefixesForSelected}
      selectedPrefix={selectedPrefix}
      onJump={onJump}
    />,
  );
  return onJump;
}

describe("letter view", () => {
  it("has the 32 letters in Estonian order", () => {
    expect([...ESTONIAN_ALPHABET]).toHaveLength(32);
    bar(null, [...ESTONIAN_ALPHABET].reverse());
    expect(labels().join("")).toBe("ABCDEFGHIJKLMNOPQRSŠZŽTUVWÕÄÖÜXY");
  });

  it.each([
    { letters: [], shown: [] },
    { letters: ["T", "Ž", "Z", "K"], shown: ["K", "Z", "Ž", "T"] },
    { letters: ["É", "2", "Y", "Ä", "Õ"], shown: ["Õ", "Ä", "Y"] },
  ])("shows $shown for $letters", ({ letters, shown }) => {
    bar(null, letters);
    expect(labels()).toEqual(shown);
  });

  it("reports the letter pressed", async () => {
    const onJump = bar(null, ["K", "T"]);
    await userEvent.click(screen.getByRole("button", { name: "T" }));
    expect(onJump.mock.calls).toEqual([["T"]]);
  });
});

describe("sub-prefix view", () => {
  it.each([
    { selected: "K", pressed: "Ka", reports: "KA" },
    { selected: "KA", pressed: "Ka", reports: "K" },
    { selected: "KA", pressed: "Ke", reports: "KE" },
    { selected: "KA", pressed: "Close", reports: null },
    { selected: "K", pressed: "Close", reports: null },
  ])("under $selected, pressing $pressed reports $reports", async ({ selected, pressed, reports }) => {
    const onJump = bar(selected, ["K", "T"], ["KA", "KE", "KÕ"]);
    expect(labels()).toEqual(["Close", "Ka", "Ke", "Kõ"]);
    const chosen = screen.queryAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(chosen).toEqual(selected.length === 2 ? ["Ka"] : []);
    await userEvent.click(screen.getByRole("button", { name: pressed }));
    expect(onJump.mock.calls).toEqual([[reports]]);
  });

  it("shows the close button alone without sub-prefixes", () => {
    bar("O", ["O"], []);
    expect(labels()).toEqual(["Close"]);
  });
});
