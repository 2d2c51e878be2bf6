import { useRef, type ReactNode } from "react";
import { blockOf, canDefer, ROWS_PER_BLOCK, useBlockWatch } from "./blocks/blocks";
import { useBlockHeights } from "./blocks/useBlockHeights";
import { useBlocksInReach } from "./blocks/useBlocksInReach";
import { useBlocksInView } from "./blocks/useBlocksInView";
import { useHeldTarget, type BlockTarget } from "./blocks/useHeldTarget";

export { ROWS_PER_BLOCK, type BlockTarget };

interface DeferredBlocksProps<T> {
  items: readonly T[];
  // The class of the list's blocks.
  className: string;
  itemKey: (item: T) => string;
  // Changes with whatever changes the rows' heights (the text size): what was measured before is
  // forgotten.
  measureKey?: unknown;
  // What the items answer. Items that answer another question start at their first row, or at the
  // target when one stands; items for the same question leave the view where it is.
  question?: unknown;
  // Put in the middle of the view and held there, through the drawing of the blocks around it and
  // new items, until the operator scrolls.
  target?: BlockTarget | null;
  // An item whose block is drawn wherever it is.
  revealIndex?: number;
  children: (item: T) => ReactNode;
}

// Long lists go into blocks of rows. A block's rows are drawn only while the block is near the
// visible part of its scrolling box; out of reach a block is an empty box of its height, so rows
// out of sight cost neither time nor memory. The blocks' parent element is their scrolling box;
// each item draws one element, its row.
export function DeferredBlocks<T>(props: DeferredBlocksProps<T>) {
  const { items, className, itemKey, measureKey, question, target, revealIndex, children } = props;
  const elements = useRef(new Map<number, HTMLElement>());
  // The order of these is the order of their work after a drawing: heights measured, the target
  // put in place or the held row kept there, then the blocks in view drawn.
  const heights = useBlockHeights(elements, items, question, measureKey);
  const reach = useBlocksInReach(question, heights.record);
  const watch = useBlockWatch(elements, reach.observe);
  const { targetIndex, heldIndex } = useHeldTarget(elements, items, itemKey, question, target);
  useBlocksInView(elements, heights.rowHeight, reach.near, reach.bring);

  const deferring = canDefer();
  const revealed = new Set([blockOf(revealIndex ?? -1), blockOf(targetIndex), blockOf(heldIndex)]);
  const blocks: ReactNode[] = [];
  for (let block = 0, start = 0; start < items.length; block++, start += ROWS_PER_BLOCK) {
    const rows = items.slice(start, start + ROWS_PER_BLOCK);
    const drawn = !deferring || reach.near.has(block) || revealed.has(block);
    blocks.push(
      <div className={className} key={block} data-block={block} ref={watch} style={drawn ? undefined : { height: heights.heightOf(block, rows.length) }}>
        {drawn && rows.map((item) => children(item))}
      </div>,
    );
  }
  return blocks;
}
