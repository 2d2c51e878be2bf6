import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BlockBox, blockElement, installBlockLayout, rows, useBlockElements, type Row } from "../../test/blockBox";
import type { LayoutStandIn } from "../../test/layoutStandIn";
import { useBlockHeights } from "./useBlockHeights";

interface Drawing {
  items: readonly Row[];
  question?: string;
  measureKey?: number;
  // The blocks whose rows are drawn.
  drawn: number[];
}

function Heights({ items, question = "q", measureKey = 1, drawn }: Drawing) {
  const { blocks, watch } = useBlockElements();
  const heights = useBlockHeights(blocks, items, question, measureKey);
  return <BlockBox items={items} watch={watch} drawn={(block) => drawn.includes(block)} heightOf={heights.heightOf} />;
}

let layout: LayoutStandIn;
beforeEach(() => {
  layout = installBlockLayout();
});
afterEach(() => layout.remove());

// Blocks of 50 rows: 20, 40 and 30 px high, then the same rows at a larger text size.
const list = [...rows(50, 20), ...rows(50, 40, 50), ...rows(50, 30, 100)];
const sameRows = [...list];
const larger = list.map((row) => ({ ...row, height: row.height + 10 }));
const shorter = list.slice(0, 120);
const slightly = (by: number) => list.map((row) => ({ ...row, height: row.height * by }));

describe("the height of a block whose rows are not drawn", () => {
  it.each<{ name: string; drawings: Drawing[]; block: number; height: number }>([
    {
      name: "is the height it had when last drawn",
      drawings: [{ items: list, drawn: [0, 1] }, { items: list, drawn: [0] }],
      block: 1,
      height: 50 * 40,
    },
    {
      name: "never drawn, is its rows at the height measured of the rows drawn",
      drawings: [{ items: list, drawn: [0, 1] }],
      block: 2,
      height: 50 * 30,
    },
    {
      name: "never drawn and shorter, is its own number of rows at that height",
      drawings: [{ items: shorter, drawn: [0, 1] }],
      block: 2,
      height: 20 * 30,
    },
    {
      name: "drawn with another number of rows, is its rows at the height measured",
      drawings: [{ items: list, drawn: [0, 1, 2] }, { items: shorter, drawn: [0, 1] }],
      block: 2,
      height: 20 * 30,
    },
    {
      name: "is kept through new items for the same question",
      drawings: [{ items: list, drawn: [0, 1] }, { items: sameRows, drawn: [0] }],
      block: 1,
      height: 50 * 40,
    },
    {
      name: "is forgotten with the items of another question",
      drawings: [{ items: list, drawn: [0, 1] }, { items: sameRows, question: "other", drawn: [0] }],
      block: 1,
      height: 50 * 20,
    },
    {
      name: "is forgotten with a text size that changes the rows' heights",
      drawings: [{ items: list, drawn: [0, 1] }, { items: larger, measureKey: 2, drawn: [0] }],
      block: 1,
      height: 50 * 30,
    },
    {
      name: "is forgotten with a text size changed while nothing was listed",
      drawings: [{ items: list, drawn: [0, 1] }, { items: [], measureKey: 2, drawn: [] }, { items: larger, measureKey: 2, drawn: [0] }],
      block: 1,
      height: 50 * 30,
    },
    {
      name: "stays as it was for rows measured a little differently",
      drawings: [{ items: list, drawn: [0] }, { items: slightly(1.01), drawn: [0] }],
      block: 2,
      height: 50 * 20,
    },
    {
      name: "follows rows measured more than a little differently",
      drawings: [{ items: list, drawn: [0] }, { items: slightly(1.05), drawn: [0] }],
      block: 2,
      height: 50 * 21,
    },
  ])("$name", ({ drawings, block, height }) => {
    const { rerender } = render(<Heights {...drawings[0]} />);
    for (const drawing of drawings.slice(1)) rerender(<Heights {...drawing} />);
    expect(blockElement(block).childElementCount).toBe(0);
    expect(blockElement(block).style.height).toBe(`${height}px`);
  });
});
