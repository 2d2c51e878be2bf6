import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installIntersectionStandIn, type IntersectionStandIn } from "../../test/intersectionStandIn";
import { BlockBox, blockElement, rows, useBlockElements } from "../../test/blockBox";
import { useBlocksInReach } from "./useBlocksInReach";

const list = rows(300, 20);

function Reach({ question, record = () => {} }: { question: string; record?: (block: number, rows: number, height: number) => void }) {
  const reach = useBlocksInReach(question, record);
  const { watch } = useBlockElements(reach.observe);
  return <BlockBox items={list} watch={watch} drawn={(block) => reach.near.has(block)} />;
}

let engine: IntersectionStandIn;
beforeEach(() => {
  engine = installIntersectionStandIn();
});
afterEach(() => engine.remove());

const drawnBlocks = () => [...document.querySelectorAll<HTMLElement>(".block")].filter((b) => b.childElementCount > 0).map((b) => Number(b.dataset.block));
const report = (blocks: number[], inReach: boolean) => engine.report(blocks.map(blockElement), inReach);

describe("the blocks drawn", () => {
  it.each<{ name: string; steps: [number[], boolean][]; drawn: number[] }>([
    { name: "at first, the first block alone", steps: [], drawn: [0] },
    { name: "those reported in reach", steps: [[[2, 3], true]], drawn: [0, 2, 3] },
    { name: "not those reported out of reach since", steps: [[[2, 3], true], [[0, 2], false]], drawn: [3] },
    { name: "none, when all have gone out of reach", steps: [[[0], false]], drawn: [] },
  ])("are $name", ({ steps, drawn }) => {
    render(<Reach question="q" />);
    for (const [blocks, inReach] of steps) report(blocks, inReach);
    expect(drawnBlocks()).toEqual(drawn);
  });

  it("go back to the first block alone with another question, and the watch ends with the list", () => {
    const { rerender, unmount } = render(<Reach question="q" />);
    report([0], false);
    report([4, 5], true);
    rerender(<Reach question="q" />);
    expect(drawnBlocks()).toEqual([4, 5]);
    rerender(<Reach question="other" />);
    expect(drawnBlocks()).toEqual([0]);
    expect(engine.watched()).toHaveLength(6);
    unmount();
    expect(engine.watched()).toEqual([]);
  });

  it("hand on the height of each reported block that had rows", () => {
    const record = vi.fn();
    render(<Reach question="q" record={record} />);
    for (const block of [0, 1]) vi.spyOn(blockElement(block), "getBoundingClientRect").mockReturnValue({ height: 1000 } as DOMRect);
    report([0, 1], false);
    expect(record.mock.calls).toEqual([
      [0, 50, 1000],
      [1, 0, 1000],
    ]);
  });
});
