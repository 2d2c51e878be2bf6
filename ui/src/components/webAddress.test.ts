import { expect, it } from "vitest";
import { webAddress } from "./webAddress";

it.each([
  ["https://example.org/juhend?a=1#b", "https://example.org/juhend?a=1#b"],
  ["http://example.org", "http://example.org/"],
  ["  HTTPS://Example.org/a  ", "https://example.org/a"],
  ["mailto:info@example.org", null],
  ["file:///etc/passwd", null],
  ["javascript:alert(1)", null],
  ["juhend.html", null],
  ["/juhend", null],
  ["//example.org/juhend", null],
  ["#algus", null],
  ["", null],
])("%j", (href, address) => {
  expect(webAddress(href)).toBe(address);
});
