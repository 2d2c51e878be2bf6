import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { isNewQuestion, NO_ANSWER, rowAt, scrollerOf, type Answer, type BlockElements } from "./blocks";

// An item to bring to the middle of the view. A new token is what makes the list act again on the
// same item; `follow` acts again on every new list of items that holds it.
export interface BlockTarget {
  key: string;
  token: number;
  follow?: boolean;
}

export interface HeldTarget {
  // The items whose rows are to be drawn wherever they are; -1 for none.
  targetIndex: number;
  heldIndex: number;
}

// Whatever the operator does to scroll ends the hold; a pointer only on the box itself, its scroll
// bar, not on a row.
const RELEASING = ["wheel", "touchstart", "keydown"];

// A target's row is put in the middle of the view before the drawing is painted, and held there
// through the drawing of the blocks around it and new items, until the operator scrolls. Items
// for another question start at their first row, or at the target when one stands; items for the
// same question leave the view where it is.
export function useHeldTarget<T>(
  blocks: RefObject<BlockElements>,
  items: readonly T[],
  itemKey: (item: T) => string,
  question: unknown,
  target: BlockTarget | null | undefined,
): HeldTarget {
  const [heldKey, setHeldKey] = useState<string | null>(null);
  // The row held and where its middle stands from the top of the view; the key ahead of the state
  // within the drawing that put it there.
  const held = useRef<{ key: string; offset: number } | null>(null);

  const indexOf = useCallback((key: string | null | undefined) => (key ? items.findIndex((item) => itemKey(item) === key) : -1), [items, itemKey]);
  const targetKey = target?.key;
  const token = target?.token ?? null;
  const follow = target?.follow;
  const targetIndex = useMemo(() => indexOf(targetKey), [indexOf, targetKey]);
  const heldIndex = useMemo(() => indexOf(heldKey), [indexOf, heldKey]);

  const release = useCallback(() => {
    held.current = null;
    setHeldKey(null);
  }, []);

  // Acts on a new token, and on new items that follow or answer another question.
  const seen = useRef<Answer & { token: number | null }>({ ...NO_ANSWER, token: null });
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { items, question, token };
    const newItems = items !== before.items;
    const newQuestion = isNewQuestion(before, items, question);
    const acts = targetKey !== undefined && (token !== before.token || (newItems && (follow || newQuestion)));
    const scroller = scrollerOf(blocks.current);
    const row = acts ? rowAt(blocks.current, targetIndex) : undefined;
    if (row && scroller && targetKey !== undefined) {
      row.scrollIntoView({ block: "center" });
      held.current = { key: targetKey, offset: middleOf(row, scroller) };
      setHeldKey(targetKey);
    } else if (newQuestion) {
      if (scroller) scroller.scrollTop = 0;
      if (held.current) release();
    }
  }, [blocks, items, question, targetKey, token, follow, targetIndex, release]);

  // After every drawing: any of them may have moved the held row. A row put in place by this
  // drawing waits for its state, and has not moved since.
  useLayoutEffect(() => {
    const scroller = scrollerOf(blocks.current);
    if (!scroller || heldKey === null || held.current?.key !== heldKey) return;
    const row = rowAt(blocks.current, heldIndex);
    if (!row) return;
    const moved = middleOf(row, scroller) - held.current.offset;
    if (Math.abs(moved) >= 0.5) scroller.scrollTop += moved;
  });

  useEffect(() => {
    const scroller = scrollerOf(blocks.current);
    if (!scroller || heldKey === null) return undefined;
    const onPointer = (event: Event) => {
      if (event.target === scroller) release();
    };
    for (const name of RELEASING) scroller.addEventListener(name, release, { passive: true });
    scroller.addEventListener("pointerdown", onPointer, { passive: true });
    return () => {
      for (const name of RELEASING) scroller.removeEventListener(name, release);
      scroller.removeEventListener("pointerdown", onPointer);
    };
  }, [blocks, heldKey, release]);

  return { targetIndex, heldIndex };
}

function middleOf(element: HTMLElement, scroller: HTMLElement) {
  const place = element.getBoundingClientRect();
  return place.top + place.height / 2 - scroller.getBoundingClientRect().top;
}
