import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InfoPagePayload } from "../api/contracts";
import { installFakeBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { InfoPagesDialog } from "./InfoPagesDialog";

const page = (id: string, content = `<p>Leht ${id}</p>`): InfoPagePayload => ({
  id,
  title: `Juhend ${id}`,
  content,
  updatedAt: "2025-05-01T12:00:00Z",
});

const LINKS = page(
  "links",
  [
    '<p><a href="https://example.org/juhend"><strong>https</strong></a></p>',
    '<p><a href="http://example.org/kaart">http</a></p>',
    // The web view follows a MathML element's address like a link's.
    '<p><math><mi href="https://example.org/valem">mathml</mi></math></p>',
    // An image's address is no link.
    '<p><svg><image href="https://example.org/pilt.png"><title>svg image</title></image></svg></p>',
    '<p><a href="mailto:info@example.org">mail</a></p>',
    '<p><a href="tulemused.html">relative</a></p>',
    '<p><a href="file:///etc/passwd">file</a></p>',
    "<p>plain text</p>",
  ].join(""),
);

let native: FakeBridge;
let kitMessages: ReturnType<typeof vi.spyOn>[];
beforeEach(() => {
  native = installFakeBridge();
  kitMessages = [vi.spyOn(console, "error"), vi.spyOn(console, "warn")];
});
afterEach(() => {
  for (const spy of kitMessages) expect(spy).not.toHaveBeenCalled();
  vi.restoreAllMocks();
});

const opened = () => native.sent("open_external_url").map((c) => c.json);

describe("information pages", () => {
  it("hands http and https links to the system's browser and keeps the page where it is", async () => {
    render(<InfoPagesDialog open infoPages={[LINKS]} onClose={() => {}} />);
    // A click on an element inside the link counts as a click on the link.
    expect(fireEvent.click(screen.getByText("https"))).toBe(false);
    expect(fireEvent.click(screen.getByText("http"))).toBe(false);
    expect(fireEvent.click(screen.getByText("mathml"))).toBe(false);
    await settle();
    expect(opened()).toEqual([
      '{"url":"https://example.org/juhend"}',
      '{"url":"http://example.org/kaart"}',
      '{"url":"https://example.org/valem"}',
    ]);
    // Its failure shows nothing.
    await native.fail("open_external_url", "no handler");
    await native.answer("open_external_url", null);
    await native.answer("open_external_url", null);
    expect(screen.getByText("https")).toBeInTheDocument();
  });

  it.each(["mail", "relative", "file", "plain text", "svg image"])("a click on %s opens nothing", async (text) => {
    render(<InfoPagesDialog open infoPages={[LINKS]} onClose={() => {}} />);
    const target = screen.getByText(text);
    const navigates = fireEvent.click(target);
    await settle();
    expect(opened()).toEqual([]);
    // Links with an address never navigate the window; the sanitiser took the file address away.
    expect(navigates).toBe(target.closest("a")?.hasAttribute("href") ? false : true);
  });

  it("takes a middle click on a link like a click", async () => {
    render(<InfoPagesDialog open infoPages={[LINKS]} onClose={() => {}} />);
    const middle = (text: string) =>
      fireEvent(screen.getByText(text), new MouseEvent("auxclick", { button: 1, bubbles: true, cancelable: true }));
    expect(middle("https")).toBe(false);
    expect(middle("relative")).toBe(false);
    expect(middle("mathml")).toBe(false);
    await settle();
    expect(opened()).toEqual(['{"url":"https://example.org/juhend"}', '{"url":"https://example.org/valem"}']);
  });

  it("inserts the page's markup sanitised", () => {
    const dirty = page("dirty", '<p onclick="alert(1)">Tere<script>alert(2)</script></p><iframe src="https://x.example"></iframe>');
    render(<InfoPagesDialog open infoPages={[dirty]} onClose={() => {}} />);
    const text = screen.getByText("Tere");
    expect(text.outerHTML).toBe("<p>Tere</p>");
    expect(screen.getByRole("dialog").querySelector("iframe, script")).toBeNull();
  });

  it("keeps the chosen tab, and marks none while it is past the end", async () => {
    const three = [page("a"), page("b"), page("c")];
    const { rerender } = render(<InfoPagesDialog open infoPages={three} onClose={() => {}} />);
    await userEvent.click(screen.getByRole("tab", { name: "Juhend c" }));
    expect(screen.getByText("Leht c")).toBeInTheDocument();

    rerender(<InfoPagesDialog open={false} infoPages={three} onClose={() => {}} />);
    rerender(<InfoPagesDialog open infoPages={three} onClose={() => {}} />);
    expect(screen.getByRole("tab", { name: "Juhend c" })).toHaveAttribute("aria-selected", "true");

    rerender(<InfoPagesDialog open infoPages={[page("a")]} onClose={() => {}} />);
    expect(screen.getByRole("tab", { name: "Juhend a" })).toHaveAttribute("aria-selected", "false");
    expect(screen.queryByText("Leht a")).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole("tab", { name: "Juhend a" }));
    expect(screen.getByText("Leht a")).toBeInTheDocument();
  });

  it("shows the title alone without pages, and closes by its button", async () => {
    const onClose = vi.fn();
    render(<InfoPagesDialog open infoPages={[]} onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Infolehed" });
    expect(within(dialog).queryByRole("tablist")).not.toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Sulge" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
