import { useCallback, useEffect, useRef, useState } from "react";
import { blockNumber, canDefer } from "./blocks";

// Within one height of the scrolling box above and below what it shows.
const REACH = "100% 0px";
const FIRST_BLOCK: ReadonlySet<number> = new Set([0]);

export interface BlocksInReach {
  // The blocks whose rows are drawn.
  near: ReadonlySet<number>;
  // Watches a block element for as long as it is drawn; gives what stops the watch.
  observe: (element: HTMLElement) => () => void;
  // Blocks known to be in view before the engine reports them.
  bring: (blocks: readonly number[]) => void;
}

// A block's rows are drawn while the engine reports the block within reach of the view of its
// scrolling box (the block's parent). A list starts at its top: the first block is drawn before
// anything is known of the view, and so is every new question's, since what was in reach before
// has nothing to do with it. A block that leaves reach is reported with the height it had, drawn,
// to `record`, which stays the same function: the engine's watch keeps the first.
export function useBlocksInReach(question: unknown, record: (block: number, rows: number, height: number) => void): BlocksInReach {
  const [near, setNear] = useState<ReadonlySet<number>>(FIRST_BLOCK);
  const [nearFor, setNearFor] = useState(question);
  if (nearFor !== question) {
    setNearFor(question);
    setNear(FIRST_BLOCK);
  }
  const observer = useRef<IntersectionObserver | null>(null);

  const reported = useCallback(
    (entries: IntersectionObserverEntry[]) => {
      for (const entry of entries) record(blockNumber(entry.target), entry.target.childElementCount, entry.boundingClientRect.height);
      setNear((held) => {
        const next = new Set(held);
        for (const entry of entries) {
          if (entry.isIntersecting) next.add(blockNumber(entry.target));
          else next.delete(blockNumber(entry.target));
        }
        return next.size === held.size && [...next].every((block) => held.has(block)) ? held : next;
      });
    },
    [record],
  );

  const observe = useCallback(
    (element: HTMLElement) => {
      const watching = canDefer()
        ? (observer.current ??= new IntersectionObserver(reported, { root: element.parentElement, rootMargin: REACH }))
        : null;
      watching?.observe(element);
      return () => watching?.unobserve(element);
    },
    [reported],
  );

  const bring = useCallback((blocks: readonly number[]) => {
    setNear((drawn) => (blocks.every((block) => drawn.has(block)) ? drawn : new Set([...drawn, ...blocks])));
  }, []);

  useEffect(
    () => () => {
      observer.current?.disconnect();
      observer.current = null;
    },
    [],
  );

  return { near, observe, bring };
}
