// A long list's parts for the tests of its hooks: a scrolling box of blocks of rows, each row as
// high as its item says (through the layout stand-in), the blocks kept as the list keeps them.
import { useRef } from "react";
import { ROWS_PER_BLOCK, useBlockWatch } from "../kit/blocks/blocks";
import { installLayoutStandIn } from "./layoutStandIn";

export interface Row {
  key: string;
  height: number;
}

export const VIEW = 600;

// `count` rows of one height each, keyed from `from` on.
export const rows = (count: number, height: number, from = 0): Row[] =>
  Array.from({ length: count }, (_, i) => ({ key: `r${from + i}`, height }));

export const installBlockLayout = () =>
  installLayoutStandIn({
    box: () => document.querySelector<HTMLElement>(".box"),
    viewHeight: VIEW,
    isRow: (element) => element.classList.contains("row"),
    rowHeight: (row) => Number(row.dataset.height),
  });

export function useBlockElements(observe?: (element: HTMLElement) => () => void) {
  const blocks = useRef(new Map<number, HTMLElement>());
  return { blocks, watch: useBlockWatch(blocks, observe) };
}

interface BoxProps {
  items: readonly Row[];
  watch: (element: HTMLDivElement | null) => void;
  // The rows of a block not drawn are left out, and the block is as high as this says.
  drawn?: (block: number) => boolean;
  heightOf?: (block: number, rows: number) => number;
}

export function BlockBox({ items, watch, drawn = () => true, heightOf = () => 0 }: BoxProps) {
  const blocks = [];
  for (let block = 0, start = 0; start < items.length; block++, start += ROWS_PER_BLOCK) {
    const rows = items.slice(start, start + ROWS_PER_BLOCK);
    const shown = drawn(block);
    blocks.push(
      <div className="block" key={block} data-block={block} ref={watch} style={shown ? undefined : { height: heightOf(block, rows.length) }}>
        {shown && rows.map((row) => <div className="row" key={row.key} data-key={row.key} data-height={row.height} />)}
      </div>,
    );
  }
  return <div className="box">{blocks}</div>;
}

export const blockElement = (block: number) => document.querySelector<HTMLElement>(`.block[data-block="${block}"]`)!;
