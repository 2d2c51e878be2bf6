import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// jsdom lays nothing out and has no scrolling; components that scroll a row into view run as
// in the window, and a test spies on this to see what was scrolled.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

// The page tests share the machine with the native tests and builds: a wait for what is about to
// show gets longer than the library's one second before it counts as not shown.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => cleanup());
