import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

// jsdom lays nothing out and has no scrolling; components that scroll a row into view run as
// in the window, and a test spies on this to see what was scrolled.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => cleanup());
