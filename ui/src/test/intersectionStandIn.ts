// A stand-in for the engine's intersection reports, which jsdom (laying nothing out) lacks: the
// test says which of the observed elements have come within reach of their box and which have left.
import { act } from "@testing-library/react";

type Report = (entries: IntersectionObserverEntry[], observer: IntersectionObserver) => void;

export interface IntersectionStandIn {
  // Every element some observer watches now.
  watched(): Element[];
  report(elements: Element[], inReach: boolean): void;
  remove(): void;
}

export function installIntersectionStandIn(): IntersectionStandIn {
  const observers = new Set<StandIn>();

  class StandIn {
    readonly targets = new Set<Element>();
    constructor(readonly callback: Report) {
      observers.add(this);
    }
    observe(element: Element) {
      this.targets.add(element);
    }
    unobserve(element: Element) {
      this.targets.delete(element);
    }
    disconnect() {
      this.targets.clear();
      observers.delete(this);
    }
    takeRecords() {
      return [];
    }
  }

  const global = window as unknown as { IntersectionObserver?: unknown };
  global.IntersectionObserver = StandIn;
  return {
    watched: () => [...observers].flatMap((o) => [...o.targets]),
    report(elements, inReach) {
      act(() => {
        for (const observer of observers) {
          const entries = elements
            .filter((element) => observer.targets.has(element))
            .map((target) => ({ target, isIntersecting: inReach, boundingClientRect: target.getBoundingClientRect() }));
          if (entries.length) observer.callback(entries as unknown as IntersectionObserverEntry[], observer as unknown as IntersectionObserver);
        }
      });
    },
    remove() {
      delete global.IntersectionObserver;
    },
  };
}
