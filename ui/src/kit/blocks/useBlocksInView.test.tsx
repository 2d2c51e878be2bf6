import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BlockBox, installBlockLayout, rows, useBlockElements } from "../../test/blockBox";
import type { LayoutStandIn } from "../../test/layoutStandIn";
import { useBlocksInView } from "./useBlocksInView";

// Ten blocks of 50 rows of 20 px: 1,000 px each, drawn or not.
const list = rows(500, 20);

function InView({ rowHeight, near, bring }: { rowHeight: number | null; near: ReadonlySet<number>; bring: (blocks: readonly number[]) => void }) {
  const { blocks, watch } = useBlockElements();
  useBlocksInView(blocks, rowHeight, near, bring);
  return <BlockBox items={list} watch={watch} drawn={(block) => near.has(block)} heightOf={(_, count) => count * (rowHeight ?? 0)} />;
}

let layout: LayoutStandIn;
beforeEach(() => {
  layout = installBlockLayout();
});
afterEach(() => layout.remove());

describe("the blocks in view", () => {
  it.each<{ name: string; scrollTop: number; rowHeight: number | null; near: number[]; brought: number[][] }>([
    { name: "are drawn in the same frame", scrollTop: 4700, rowHeight: 20, near: [0], brought: [[4, 5]] },
    { name: "are drawn from a block's edge on", scrollTop: 5000, rowHeight: 20, near: [0], brought: [[5]] },
    { name: "are not asked for again when drawn", scrollTop: 4700, rowHeight: 20, near: [0, 4, 5], brought: [] },
    // Every block not drawn is empty then, and all of them would stand in view.
    { name: "are not told apart before a row's height is known", scrollTop: 700, rowHeight: null, near: [0, 9], brought: [] },
  ])("$name", ({ scrollTop, rowHeight, near, brought }) => {
    const bring = vi.fn();
    const { rerender } = render(<InView rowHeight={20} near={new Set([0])} bring={() => {}} />);
    layout.box.scrollTop = scrollTop;
    rerender(<InView rowHeight={rowHeight} near={new Set(near)} bring={bring} />);
    expect(bring.mock.calls.map(([blocks]) => blocks)).toEqual(brought);
  });
});
