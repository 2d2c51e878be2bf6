import { describe, expect, it } from "vitest";
import { isPortalAddress, webAddress } from "./webAddress";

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

describe("a portal address", () => {
  it.each<[string, boolean]>([
    ["https://portaal.example.ee", true],
    ["HTTP://Portaal.Example.ee/api/", true],
    ["  https://portaal.example.ee//  ", true],
    ["https://portaal.example.ee:8443/desk/v1", true],
    ["http://127.0.0.1:5000", true],
    ["http://[::1]:8080/desk", true],
    ["http://portaal:1", true],
    ["http://portaal:65535", true],
    ["http://x.ee:80", true],
    ["http://:80", false],
    ["http://x.ee:notaport", false],
    ["http://x.ee:0", false],
    ["http://x.ee:65536", false],
    ["http://x.ee:-1", false],
    ["http://x.ee:", false],
    ["http://user@x.ee", false],
    ["http://user:salasõna@x.ee", false],
    ["http://:salasõna@x.ee", false],
    ["http://x.ee\\evil", false],
    ["http:\\\\x.ee", false],
    ["http:x.ee", false],
    ["http:/x.ee", false],
    ["https:///desk", false],
    ["https://", false],
    ["https://portaal.example.ee/?device=1", false],
    ["https://portaal.example.ee/?", false],
    ["https://portaal.example.ee#top", false],
    ["https://portaal example.ee", false],
    ["https://portaal.example.ee/a b", false],
    ["portaal.example.ee", false],
    ["ftp://portaal.example.ee", false],
    ["javascript:alert(1)", false],
    ["", false],
  ])("%j is one: %s", (text, ok) => {
    expect(isPortalAddress(text)).toBe(ok);
  });
});
