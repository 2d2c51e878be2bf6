import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { SiCardButton } from "./SiCardButton";

describe("SiCardButton", () => {
  it("waits disabled and plain while no card is buffered", () => {
    render(<SiCardButton bufferedCard={null} onCardSelect={() => {}} />);
    const button = screen.getByRole("button", { name: "SI" });
    expect(button).toBeDisabled();
    expect(button).not.toHaveStyle({ borderColor: "rgb(25, 118, 210)" });
    expect(button).toHaveStyle({ minWidth: "56px", fontWeight: "700", whiteSpace: "nowrap" });
  });

  it("hands the buffered card over on a press, with a blue border while it waits", async () => {
    const onCardSelect = vi.fn();
    render(<SiCardButton bufferedCard={212345} onCardSelect={onCardSelect} />);
    const button = screen.getByRole("button", { name: "SI" });
    expect(button).toHaveStyle({ borderWidth: "2px", borderColor: "rgb(25, 118, 210)" });
    await userEvent.click(button);
    expect(onCardSelect).toHaveBeenCalledExactlyOnceWith(212345);
  });
});
