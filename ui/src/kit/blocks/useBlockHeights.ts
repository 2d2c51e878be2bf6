import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { canDefer, isNewQuestion, NO_ANSWER, type Answer, type BlockElements } from "./blocks";

interface Measured {
  height: number;
  rows: number;
}

export interface BlockHeights {
  // A row's height as laid out, from the rows drawn at the current text size; null until measured.
  rowHeight: number | null;
  // A block's height as laid out with that many rows; a box not laid out (folded away) tells nothing.
  record: (block: number, rows: number, height: number) => void;
  // The height a block of that many rows keeps while its rows are not drawn.
  heightOf: (block: number, rows: number) => number;
}

// A block keeps the height it had when last drawn, so that it keeps its place when its rows go; a
// block never drawn is as high as its rows measured elsewhere at the current text size. What
// changes the rows' heights (`measureKey`) or their question forgets what was measured. Heights
// are measured once a drawing is laid out, never while drawing.
export function useBlockHeights(
  blocks: RefObject<BlockElements>,
  items: readonly unknown[],
  question: unknown,
  measureKey: unknown,
): BlockHeights {
  const [rowHeight, setRowHeight] = useState<number | null>(null);
  // What the heights were measured for, as the last drawing saw it.
  const measured = useRef<Answer & { measureKey: unknown; heights: Map<number, Measured> }>({ ...NO_ANSWER, measureKey, heights: new Map() });
  // The drawing that forgets them already draws without them.
  const forgotten = (seen: Answer & { measureKey: unknown }) => measureKey !== seen.measureKey || isNewQuestion(seen, items, question);

  const record = useCallback((block: number, rows: number, height: number) => {
    if (rows > 0 && height > 0) measured.current.heights.set(block, { height, rows });
  }, []);

  // After every drawing: any of them may have drawn or changed rows.
  useLayoutEffect(() => {
    if (forgotten(measured.current)) measured.current.heights.clear();
    Object.assign(measured.current, { items, question, measureKey });
    // Every block is drawn where nothing is deferred: no height is needed.
    if (!canDefer()) return;
    for (const [block, element] of blocks.current) {
      const rows = element.childElementCount;
      if (rows > 0) record(block, rows, element.getBoundingClientRect().height);
    }
    let totalHeight = 0;
    let totalRows = 0;
    for (const { height, rows } of measured.current.heights.values()) {
      totalHeight += height;
      totalRows += rows;
    }
    // The blocks not drawn are drawn again only for a height that differs by more than a little.
    const average = totalRows > 0 ? totalHeight / totalRows : null;
    if (average !== null && (rowHeight === null || Math.abs(average - rowHeight) > rowHeight * 0.02)) setRowHeight(average);
  });

  const known = forgotten(measured.current) ? undefined : measured.current.heights;
  const heightOf = (block: number, rows: number) => {
    const height = known?.get(block);
    return height && height.rows === rows ? height.height : rows * (rowHeight ?? 0);
  };
  return { rowHeight, record, heightOf };
}
