import { useLayoutEffect, type RefObject } from "react";
import { canDefer, scrollerOf, type BlockElements } from "./blocks";

// The blocks in view are drawn in the frame that brought them there (a jump, a held row put back,
// new items), not a frame later with the engine's reports, which bring those in reach besides.
// Until a row's height is known every block not drawn is empty and none is told from another.
export function useBlocksInView(
  blocks: RefObject<BlockElements>,
  rowHeight: number | null,
  near: ReadonlySet<number>,
  bring: (blocks: readonly number[]) => void,
) {
  // After every drawing, once the others have put the view where it stands.
  useLayoutEffect(() => {
    const scroller = scrollerOf(blocks.current);
    if (!canDefer() || rowHeight === null || !scroller) return;
    const shown = scroller.getBoundingClientRect();
    if (shown.height === 0) return;
    const inView = blocksBetween(blocks.current, shown.top, shown.bottom);
    if (inView.some((block) => !near.has(block))) bring(inView);
  });
}

// The blocks that stand between two heights of the page, found by halving: they stand in order.
function blocksBetween(blocks: BlockElements, top: number, bottom: number) {
  const numbers = [...blocks.keys()].sort((a, b) => a - b);
  const place = (i: number) => blocks.get(numbers[i])!.getBoundingClientRect();
  let low = 0;
  let high = numbers.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (place(middle).bottom <= top) low = middle + 1;
    else high = middle;
  }
  const found: number[] = [];
  for (let i = low; i < numbers.length && place(i).top < bottom; i++) found.push(numbers[i]);
  return found;
}
