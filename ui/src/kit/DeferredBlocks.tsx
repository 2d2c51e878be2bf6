import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

// Long lists go into blocks of rows. A block's rows are drawn only while the block is near the
// visible part of its scrolling box; out of reach a block is an empty box of its height, so rows
// out of sight cost neither time nor memory. Per row that bookkeeping would cost more than it saves.
export const ROWS_PER_BLOCK = 50;

// The style rule for a list's blocks: a drawn block that has scrolled out of sight (but not out of
// reach) is neither laid out nor painted.
export function deferredBlockRule(rowHeightPx: number) {
  return { contentVisibility: "auto", containIntrinsicSize: `auto ${ROWS_PER_BLOCK * rowHeightPx}px` } as const;
}

interface DeferredBlocksProps<T> {
  items: readonly T[];
  // The class that carries the list's block rule.
  className: string;
  // A row's height as laid out, in pixels: the height of a block not drawn yet.
  rowHeightPx: number;
  // An item whose block is drawn wherever it is, so that its row can be scrolled to.
  revealIndex?: number;
  children: (item: T) => ReactNode;
}

// Within one height of the scrolling box above and below what it shows.
const REACH = "100% 0px";
const FIRST_BLOCK: ReadonlySet<number> = new Set([0]);

// Without the engine's intersection reports (jsdom) every block is drawn.
const canDefer = () => typeof IntersectionObserver !== "undefined";

// The blocks' parent element is their scrolling box.
export function DeferredBlocks<T>({ items, className, rowHeightPx, revealIndex, children }: DeferredBlocksProps<T>) {
  // A list starts at its top: the first block is drawn before anything is known of the view.
  const [near, setNear] = useState<ReadonlySet<number>>(FIRST_BLOCK);
  const observer = useRef<IntersectionObserver | null>(null);
  // A block's height as last laid out, so that it keeps its place when its rows go; only for the
  // items it was measured with.
  const heights = useRef(new Map<number, number>());
  const [nearFor, setNearFor] = useState(items);
  if (nearFor !== items) {
    setNearFor(items);
    setNear(FIRST_BLOCK);
    heights.current.clear();
  }

  const reported = useCallback((entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      const block = Number((entry.target as HTMLElement).dataset.block);
      if (entry.target.firstChild) heights.current.set(block, entry.boundingClientRect.height);
    }
    setNear((held) => {
      const next = new Set(held);
      for (const entry of entries) {
        const block = Number((entry.target as HTMLElement).dataset.block);
        if (entry.isIntersecting) next.add(block);
        else next.delete(block);
      }
      return next.size === held.size && [...next].every((block) => held.has(block)) ? held : next;
    });
  }, []);

  const elements = useRef(new Map<number, HTMLDivElement>());
  const watch = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element || !canDefer()) return undefined;
      observer.current ??= new IntersectionObserver(reported, { root: element.parentElement, rootMargin: REACH });
      const watching = observer.current;
      const block = Number(element.dataset.block);
      elements.current.set(block, element);
      watching.observe(element);
      return () => {
        watching.unobserve(element);
        if (elements.current.get(block) === element) elements.current.delete(block);
      };
    },
    [reported],
  );

  // New items: the blocks in view where the box stands scrolled are drawn before the frame is
  // painted; those in reach besides follow with the engine's next report, which, as it tells only
  // of changes, is asked for afresh.
  useLayoutEffect(() => {
    const view = elements.current.get(0)?.parentElement?.getBoundingClientRect();
    // A box not laid out (folded away) shows nothing.
    if (view?.height) {
      const inView = [...elements.current].filter(([, element]) => {
        const place = element.getBoundingClientRect();
        return place.bottom > view.top && place.top < view.bottom;
      });
      setNear(new Set(inView.map(([block]) => block)));
    }
    const watching = observer.current;
    if (!watching) return;
    for (const element of elements.current.values()) {
      watching.unobserve(element);
      watching.observe(element);
    }
  }, [items]);

  useEffect(
    () => () => {
      observer.current?.disconnect();
      observer.current = null;
    },
    [],
  );

  const deferring = canDefer();
  const revealed = revealIndex === undefined || revealIndex < 0 ? -1 : Math.floor(revealIndex / ROWS_PER_BLOCK);
  const blocks: ReactNode[] = [];
  for (let block = 0, start = 0; start < items.length; block++, start += ROWS_PER_BLOCK) {
    const rows = items.slice(start, start + ROWS_PER_BLOCK);
    const drawn = !deferring || near.has(block) || block === revealed;
    blocks.push(
      <div
        className={className}
        key={block}
        data-block={block}
        ref={watch}
        style={drawn ? undefined : { height: heights.current.get(block) ?? rows.length * rowHeightPx }}
      >
        {drawn && rows.map((item) => children(item))}
      </div>,
    );
  }
  return blocks;
}
