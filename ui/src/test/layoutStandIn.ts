// A stand-in for the engine's layout inside one scrolling box, which jsdom lacks: elements stack
// from the top of the box; a row is as high as the test says, an element with a height in its
// style is that high, any other is as high as its children together. The box scrolls (scrollTop,
// scroll-into-view), and the engine's intersection reports are worked out from these places.
import { act } from "@testing-library/react";
import { installIntersectionStandIn, type IntersectionStandIn } from "./intersectionStandIn";

export interface LayoutStandIn {
  box: HTMLElement;
  // Where an element stands, as the page's getBoundingClientRect gives it.
  rect(element: Element): { top: number; bottom: number; height: number };
  // The engine's next frames: intersection reports until nothing more changes.
  frames(): void;
  // The operator scrolls the box by a wheel.
  wheel(byPx: number): void;
  remove(): void;
}

interface Options {
  // Finds the scrolling box once the component is drawn.
  box: () => HTMLElement | null;
  viewHeight: number;
  isRow: (element: HTMLElement) => boolean;
  rowHeight: (row: HTMLElement) => number;
}

export function installLayoutStandIn(options: Options): LayoutStandIn {
  const reach: IntersectionStandIn = installIntersectionStandIn();
  const original = {
    rect: Element.prototype.getBoundingClientRect,
    scrollIntoView: Element.prototype.scrollIntoView,
  };
  let scrollTop = 0;
  const inReach = new Map<Element, boolean>();

  const box = () => {
    const found = options.box();
    if (!found) throw new Error("the scrolling box is not drawn");
    return found;
  };
  const heightOf = (element: Element): number => {
    if (!(element instanceof HTMLElement)) return 0;
    if (options.isRow(element)) return options.rowHeight(element);
    const styled = /^([\d.]+)px$/.exec(element.style.height);
    if (styled) return Number(styled[1]);
    let sum = 0;
    for (const child of element.children) sum += heightOf(child);
    return sum;
  };
  // From the top of the box's content.
  const offsetOf = (element: Element, inside: HTMLElement): number | null => {
    if (element === inside) return 0;
    const parent = element.parentElement;
    if (!parent) return null;
    const base = offsetOf(parent, inside);
    if (base === null) return null;
    let offset = base;
    for (let sibling = element.previousElementSibling; sibling; sibling = sibling.previousElementSibling) offset += heightOf(sibling);
    return offset;
  };
  const limit = (value: number) => Math.max(0, Math.min(value, heightOf(box()) - options.viewHeight));
  // As laid out: a box that shrank under what it showed has scrolled back.
  const shownTop = () => (scrollTop = limit(scrollTop));

  function rect(element: Element) {
    const inside = box();
    if (element === inside) return { top: 0, bottom: options.viewHeight, height: options.viewHeight };
    const offset = offsetOf(element, inside);
    if (offset === null) return { top: 0, bottom: 0, height: 0 };
    const height = heightOf(element);
    const top = offset - shownTop();
    return { top, bottom: top + height, height };
  }

  Element.prototype.getBoundingClientRect = function (this: Element) {
    const { top, bottom, height } = rect(this);
    return { top, bottom, height, left: 0, right: 0, width: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
  Element.prototype.scrollIntoView = function (this: Element, arg?: boolean | ScrollIntoViewOptions) {
    const inside = box();
    const offset = offsetOf(this, inside);
    if (offset === null) return;
    if (typeof arg === "object" && arg.block === "center") scrollTop = limit(offset + heightOf(this) / 2 - options.viewHeight / 2);
    else scrollTop = limit(offset);
  };

  // The box's own scrolling; every other element stays where it is.
  const descriptors = {
    scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop"),
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
  };
  Object.defineProperties(Element.prototype, {
    scrollTop: {
      configurable: true,
      get(this: Element) {
        return this === options.box() ? shownTop() : 0;
      },
      set(this: Element, value: number) {
        if (this === options.box()) scrollTop = limit(value);
      },
    },
    clientHeight: {
      configurable: true,
      get(this: Element) {
        return this === options.box() ? options.viewHeight : 0;
      },
    },
  });
  // The box shrank under what it showed.
  const define = () => {
    scrollTop = limit(scrollTop);
  };

  return {
    get box() {
      return box();
    },
    rect,
    frames() {
      for (let round = 0; round < 50; round++) {
        define();
        const view = rect(box());
        const changed: [Element, boolean][] = [];
        for (const element of reach.watched()) {
          const place = rect(element);
          const near = place.bottom > view.top - options.viewHeight && place.top < view.bottom + options.viewHeight;
          if (inReach.get(element) !== near) changed.push([element, near]);
        }
        if (changed.length === 0) return;
        for (const [element, near] of changed) inReach.set(element, near);
        const entering = changed.filter(([, near]) => near).map(([element]) => element);
        const leaving = changed.filter(([, near]) => !near).map(([element]) => element);
        if (entering.length) reach.report(entering, true);
        if (leaving.length) reach.report(leaving, false);
      }
      throw new Error("the reports never settled");
    },
    wheel(byPx) {
      define();
      act(() => {
        box().dispatchEvent(new WheelEvent("wheel", { deltaY: byPx }));
        scrollTop = limit(shownTop() + byPx);
        box().dispatchEvent(new Event("scroll"));
      });
    },
    remove() {
      Element.prototype.getBoundingClientRect = original.rect;
      Element.prototype.scrollIntoView = original.scrollIntoView;
      for (const [name, descriptor] of Object.entries(descriptors)) {
        if (descriptor) Object.defineProperty(Element.prototype, name, descriptor);
      }
      reach.remove();
    },
  };
}
