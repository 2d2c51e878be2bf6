import { fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BlockBox, installBlockLayout, rows, useBlockElements, VIEW, type Row } from "../../test/blockBox";
import type { LayoutStandIn } from "../../test/layoutStandIn";
import { useHeldTarget, type BlockTarget } from "./useHeldTarget";

interface Drawing {
  items: readonly Row[];
  question?: string;
  target?: BlockTarget | null;
}

const rowKey = (row: Row) => row.key;

// Every block drawn: where a row stands is the hook's doing alone.
function Held({ items, question = "q", target = null }: Drawing) {
  const { blocks, watch } = useBlockElements();
  useHeldTarget(blocks, items, rowKey, question, target);
  return <BlockBox items={items} watch={watch} />;
}

let layout: LayoutStandIn;
beforeEach(() => {
  layout = installBlockLayout();
});
afterEach(() => layout.remove());

const rowElement = (key: string) => document.querySelector<HTMLElement>(`.row[data-key="${key}"]`)!;
// How far the row's middle stands from the view's middle, as the drawing left it: no frame since.
const offCentre = (key: string) => {
  const place = layout.rect(rowElement(key));
  return place.top + place.height / 2 - VIEW / 2;
};

const list = rows(400, 20);
// The rows above r300 drawn taller (blocks around it drawn, a larger text), the same rows below.
const taller = [...rows(300, 30), ...list.slice(300)];
const oneMore = [{ key: "new", height: 20 }, ...list];
const at = (key: string, token = 1, follow?: boolean): BlockTarget => ({ key, token, follow });

function draw(drawings: Drawing[]) {
  const { rerender } = render(<Held {...drawings[0]} />);
  for (const drawing of drawings.slice(1)) rerender(<Held {...drawing} />);
  return (drawing: Drawing) => rerender(<Held {...drawing} />);
}

describe("a target's row", () => {
  it.each<{ name: string; drawings: Drawing[] }>([
    { name: "is put in the middle of the view", drawings: [{ items: list, target: at("r300") }] },
    { name: "stays there when the rows above it grow", drawings: [{ items: list, target: at("r300") }, { items: taller, target: at("r300") }] },
    { name: "stays there once the target is gone", drawings: [{ items: list, target: at("r300") }, { items: oneMore }, { items: taller }] },
    { name: "is put there with another question's items", drawings: [{ items: list }, { items: taller, question: "other", target: at("r300", 1) }] },
    { name: "is put there again with a new token", drawings: [{ items: list, target: at("r300") }, { items: list, target: at("r100", 2) }, { items: list, target: at("r300", 3) }] },
  ])("$name", ({ drawings }) => {
    draw(drawings);
    expect(offCentre(drawings.at(-1)!.target?.key ?? "r300")).toBe(0);
  });

  it.each<{ name: string; release: () => void; held: boolean }>([
    { name: "a wheel", release: () => layout.wheel(-100), held: false },
    { name: "a key", release: () => fireEvent.keyDown(layout.box, { key: "PageUp" }), held: false },
    { name: "a touch", release: () => fireEvent.touchStart(layout.box), held: false },
    { name: "a pointer on the scroll bar", release: () => fireEvent.pointerDown(layout.box), held: false },
    { name: "a pointer on a row", release: () => fireEvent.pointerDown(rowElement("r310")), held: true },
  ])("is held until the operator scrolls: after $name, held $held", ({ release, held }) => {
    const again = draw([{ items: list, target: at("r300") }]);
    const before = offCentre("r300");
    release();
    const where = offCentre("r300");
    again({ items: taller, target: at("r300") });
    expect(before).toBe(0);
    if (held) expect(offCentre("r300")).toBe(0);
    else expect(offCentre("r300")).toBe(where + 300 * 10);
  });

  it.each<{ name: string; next: Drawing; off: number }>([
    { name: "the same token with new items: left where the operator put it", next: { items: oneMore, target: at("r300") }, off: 220 },
    { name: "a followed target with new items: put back", next: { items: oneMore, target: at("r300", 1, true) }, off: 0 },
    { name: "a new token: put back", next: { items: list, target: at("r300", 2) }, off: 0 },
  ])("after the operator scrolled 200 px, $name", ({ next, off }) => {
    const again = draw([{ items: list, target: { ...at("r300"), follow: next.target?.follow } }]);
    layout.wheel(-200);
    again(next);
    expect(offCentre("r300")).toBe(off);
  });

  it("not among the items is not looked for when it comes later under the same token", () => {
    const again = draw([{ items: list.slice(0, 200), target: at("r300") }]);
    expect(layout.box.scrollTop).toBe(0);
    again({ items: list, target: at("r300") });
    expect(layout.box.scrollTop).toBe(0);
  });
});

describe("another question's items", () => {
  it("start at their first row, the hold ended", () => {
    const again = draw([{ items: list, target: at("r300") }, { items: list }]);
    expect(layout.box.scrollTop).toBeGreaterThan(0);
    again({ items: taller, question: "other" });
    expect(layout.box.scrollTop).toBe(0);
    again({ items: [...taller], question: "other" });
    expect(layout.box.scrollTop).toBe(0);
  });
});
