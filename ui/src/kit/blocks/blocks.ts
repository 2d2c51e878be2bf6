// What the hooks of a long list share: its blocks of rows, found by their number, inside the
// scrolling box that is their parent.
import { useCallback, type RefObject } from "react";

// A block's rows are drawn or left out together. Per row that bookkeeping would cost more than it
// saves.
export const ROWS_PER_BLOCK = 50;

export type BlockElements = ReadonlyMap<number, HTMLElement>;

// Without the engine's intersection reports (jsdom) every block is drawn.
export const canDefer = () => typeof IntersectionObserver !== "undefined";

export const blockOf = (index: number) => (index < 0 ? -1 : Math.floor(index / ROWS_PER_BLOCK));

export const blockNumber = (element: Element) => Number((element as HTMLElement).dataset.block);

export const scrollerOf = (blocks: BlockElements) => blocks.get(0)?.parentElement ?? null;

export const rowAt = (blocks: BlockElements, index: number) =>
  blocks.get(blockOf(index))?.children[index % ROWS_PER_BLOCK] as HTMLElement | undefined;

// The items a drawing showed and the question they answered. New items for another question
// start afresh: nothing known of the old ones holds for them.
export interface Answer {
  items: readonly unknown[] | null;
  question: unknown;
}

export const NO_ANSWER: Answer = { items: null, question: undefined };

export const isNewQuestion = (before: Answer, items: readonly unknown[], question: unknown) =>
  items !== before.items && question !== before.question;

// The ref of every block element: keeps the blocks as drawn by their number, and has `observe`
// watch each for as long as it is drawn.
export function useBlockWatch(blocks: RefObject<Map<number, HTMLElement>>, observe?: (element: HTMLElement) => () => void) {
  return useCallback(
    (element: HTMLDivElement | null) => {
      if (!element) return undefined;
      const block = blockNumber(element);
      blocks.current.set(block, element);
      const stop = observe?.(element);
      return () => {
        stop?.();
        if (blocks.current.get(block) === element) blocks.current.delete(block);
      };
    },
    [blocks, observe],
  );
}
