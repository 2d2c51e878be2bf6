import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

// Long lists go into blocks of rows. A block's rows are drawn only while the block is near the
// visible part of its scrolling box; out of reach a block is an empty box of its height, so rows
// out of sight cost neither time nor memory. Per row that bookkeeping would cost more than it saves.
export const ROWS_PER_BLOCK = 50;

// An item to bring to the middle of the view. A new token is what makes the blocks act again on
// the same item; `follow` acts again on every new list of items that holds it.
export interface BlockTarget {
  key: string;
  token: number;
  follow?: boolean;
}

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

// Within one height of the scrolling box above and below what it shows.
const REACH = "100% 0px";
const FIRST_BLOCK: ReadonlySet<number> = new Set([0]);

// Without the engine's intersection reports (jsdom) every block is drawn.
const canDefer = () => typeof IntersectionObserver !== "undefined";

const blockOf = (index: number) => (index < 0 ? -1 : Math.floor(index / ROWS_PER_BLOCK));

interface Measured {
  height: number;
  rows: number;
}

// The blocks' parent element is their scrolling box; each item draws one element, its row.
export function DeferredBlocks<T>(props: DeferredBlocksProps<T>) {
  const { items, className, itemKey, measureKey, question, target, revealIndex, children } = props;
  // A list starts at its top: the first block is drawn before anything is known of the view.
  const [near, setNear] = useState<ReadonlySet<number>>(FIRST_BLOCK);
  // So does every new question: what was in reach of the view before has nothing to do with it.
  const [nearFor, setNearFor] = useState(question);
  if (nearFor !== question) {
    setNearFor(question);
    setNear(FIRST_BLOCK);
  }
  // A row's height as laid out, from the rows drawn at the current text size; null until measured.
  const [rowHeight, setRowHeight] = useState<number | null>(null);
  // The item held in its place, and where its middle stands from the top of the view.
  const [heldKey, setHeldKey] = useState<string | null>(null);
  const heldOffset = useRef(0);
  // Each block's height as last laid out, with the number of rows it had, so that a block keeps
  // its place when its rows go.
  const heights = useRef(new Map<number, Measured>());
  const observer = useRef<IntersectionObserver | null>(null);
  const elements = useRef(new Map<number, HTMLDivElement>());

  const reported = useCallback((entries: IntersectionObserverEntry[]) => {
    for (const entry of entries) {
      const element = entry.target as HTMLElement;
      const rows = element.childElementCount;
      if (rows > 0 && entry.boundingClientRect.height > 0) {
        heights.current.set(Number(element.dataset.block), { height: entry.boundingClientRect.height, rows });
      }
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

  const watch = useCallback(
    (element: HTMLDivElement | null) => {
      if (!element) return undefined;
      const block = Number(element.dataset.block);
      elements.current.set(block, element);
      const watching = canDefer()
        ? (observer.current ??= new IntersectionObserver(reported, { root: element.parentElement, rootMargin: REACH }))
        : null;
      watching?.observe(element);
      return () => {
        watching?.unobserve(element);
        if (elements.current.get(block) === element) elements.current.delete(block);
      };
    },
    [reported],
  );

  const indexOf = useCallback((key: string | null | undefined) => (key ? items.findIndex((item) => itemKey(item) === key) : -1), [items, itemKey]);
  const targetKey = target?.key;
  const targetIndex = useMemo(() => indexOf(targetKey), [indexOf, targetKey]);
  const heldIndex = useMemo(() => indexOf(heldKey), [indexOf, heldKey]);

  const seen = useRef<{ items: readonly T[] | null; question: unknown; measureKey: unknown; token: number | null }>({
    items: null,
    question: undefined,
    measureKey,
    token: null,
  });
  const box = useRef<HTMLElement | null>(null);
  const release = useCallback(() => setHeldKey(null), []);

  // After every drawing, before it is painted: heights are measured, a target is put in place and
  // a held row kept in its place, and the blocks in view are drawn.
  useLayoutEffect(() => {
    const before = seen.current;
    const newItems = items !== before.items;
    const newQuestion = newItems && question !== before.question;
    const token = target?.token ?? null;
    const newToken = token !== before.token;
    seen.current = { items, question, measureKey, token };
    const scroller = elements.current.get(0)?.parentElement;
    if (!scroller) return;
    box.current = scroller;

    if (measureKey !== before.measureKey) heights.current.clear();
    if (newQuestion) heights.current.clear();
    let measuredHeight = 0;
    let measuredRows = 0;
    // Every block is drawn where nothing is deferred: no height is needed.
    for (const [block, element] of canDefer() ? elements.current : []) {
      const rows = element.childElementCount;
      if (rows === 0) continue;
      const height = element.getBoundingClientRect().height;
      // A box not laid out (folded away) tells nothing.
      if (height > 0) heights.current.set(block, { height, rows });
    }
    for (const { height, rows } of heights.current.values()) {
      measuredHeight += height;
      measuredRows += rows;
    }
    // The blocks not drawn are drawn again only for a height that differs by more than a little
    // (a target or a held row is put back in place all the same).
    const measured = measuredRows > 0 ? measuredHeight / measuredRows : null;
    if (measured !== null && (rowHeight === null || Math.abs(measured - rowHeight) > rowHeight * 0.02)) setRowHeight(measured);

    const view = () => scroller.getBoundingClientRect();
    const middleOf = (element: HTMLElement) => {
      const place = element.getBoundingClientRect();
      return place.top + place.height / 2 - view().top;
    };
    const rowAt = (index: number) => elements.current.get(blockOf(index))?.children[index % ROWS_PER_BLOCK] as HTMLElement | undefined;

    let held = heldKey;
    const act = target && (newToken || (newItems && (target.follow || newQuestion)));
    const row = act ? rowAt(targetIndex) : undefined;
    if (row && target) {
      row.scrollIntoView({ block: "center" });
      heldOffset.current = middleOf(row);
      held = target.key;
      if (held !== heldKey) setHeldKey(held);
    } else if (newQuestion) {
      scroller.scrollTop = 0;
      held = null;
      if (heldKey !== null) setHeldKey(null);
    }

    if (held !== null && !row) {
      const heldRow = rowAt(held === heldKey ? heldIndex : indexOf(held));
      if (heldRow) {
        const moved = middleOf(heldRow) - heldOffset.current;
        if (Math.abs(moved) >= 0.5) scroller.scrollTop += moved;
      }
    }

    // The blocks in view are drawn in this frame; those in reach besides follow with the
    // engine's reports.
    if (!canDefer() || rowHeight === null) return;
    const shown = view();
    if (shown.height === 0) return;
    const blocks = [...elements.current.keys()].sort((a, b) => a - b);
    let low = 0;
    let high = blocks.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (elements.current.get(blocks[middle])!.getBoundingClientRect().bottom <= shown.top) low = middle + 1;
      else high = middle;
    }
    const inView: number[] = [];
    for (let i = low; i < blocks.length; i++) {
      if (elements.current.get(blocks[i])!.getBoundingClientRect().top >= shown.bottom) break;
      inView.push(blocks[i]);
    }
    if (inView.some((block) => !near.has(block))) setNear((drawn) => new Set([...drawn, ...inView]));
  });

  // Whatever the operator does to scroll ends the hold.
  useEffect(() => {
    const scroller = box.current;
    if (!scroller || heldKey === null) return undefined;
    const onPointer = (event: Event) => {
      // On the box itself, not on a row: its scroll bar.
      if (event.target === scroller) release();
    };
    const events = ["wheel", "touchstart", "keydown"];
    for (const name of events) scroller.addEventListener(name, release, { passive: true });
    scroller.addEventListener("pointerdown", onPointer, { passive: true });
    return () => {
      for (const name of events) scroller.removeEventListener(name, release);
      scroller.removeEventListener("pointerdown", onPointer);
    };
  }, [heldKey, release]);

  useEffect(
    () => () => {
      observer.current?.disconnect();
      observer.current = null;
    },
    [],
  );

  const deferring = canDefer();
  const revealed = new Set([blockOf(revealIndex ?? -1), blockOf(targetIndex), blockOf(heldIndex)]);
  const blocks: ReactNode[] = [];
  for (let block = 0, start = 0; start < items.length; block++, start += ROWS_PER_BLOCK) {
    const rows = items.slice(start, start + ROWS_PER_BLOCK);
    const drawn = !deferring || near.has(block) || revealed.has(block);
    const known = heights.current.get(block);
    const height = known && known.rows === rows.length ? known.height : rows.length * (rowHeight ?? 0);
    blocks.push(
      <div className={className} key={block} data-block={block} ref={watch} style={drawn ? undefined : { height }}>
        {drawn && rows.map((item) => children(item))}
      </div>,
    );
  }
  return blocks;
}
