import { expect, it } from "vitest";
import { sanitizeHtml } from "./sanitizeHtml";

it.each([
  ["a script element", "<p>Tere<script>alert(1)</script></p>", "<p>Tere</p>"],
  ["an event handler", '<img src="https://portal.example/kaart.png" onerror="alert(1)">', '<img src="https://portal.example/kaart.png">'],
  ["a javascript: link", '<a href="javascript:alert(1)">ava</a>', "<a>ava</a>"],
  ["a javascript: link in SVG", '<svg><a xlink:href="javascript:alert(1)"><text>s</text></a></svg>', "<svg><a><text>s</text></a></svg>"],
  ["frames", '<iframe src="https://x.example"></iframe><frameset><frame src="a"></frameset><p>jääb</p>', "<p>jääb</p>"],
  ["objects and embeds", '<object data="a.swf">varu</object><embed src="a.swf">', "varu"],
  [
    "forms and their controls",
    '<form action="https://x.example"><input name="a"><button>Saada</button><textarea>tekst</textarea><select></select></form>',
    "Saadatekst",
  ],
  [
    "elements that redirect or restyle the page",
    '<base href="https://x.example/"><meta http-equiv="refresh" content="0;url=https://x.example"><link rel="stylesheet" href="https://x.example/a.css"><style>body{display:none}</style><p>jääb</p>',
    "<p>jääb</p>",
  ],
  [
    "style attributes with the colour variables, and marked text",
    '<p style="color: var(--tt-color-text-red)">punane</p><mark style="background-color: var(--tt-color-highlight-yellow)">märgitud</mark>',
    '<p style="color: var(--tt-color-text-red)">punane</p><mark style="background-color: var(--tt-color-highlight-yellow)">märgitud</mark>',
  ],
  [
    "images and style url()s",
    '<img src="https://portal.example/kaart.png" alt="Kaart"><span style="background-image: url(https://portal.example/taust.png)">t</span>',
    '<img src="https://portal.example/kaart.png" alt="Kaart"><span style="background-image: url(https://portal.example/taust.png)">t</span>',
  ],
  [
    "formatting and links",
    '<h1>a</h1><h2>b</h2><ol><li><p>c</p></li></ol><blockquote>d</blockquote><em>e</em><strong>f</strong><a href="https://x.example/">g</a>',
    '<h1>a</h1><h2>b</h2><ol><li><p>c</p></li></ol><blockquote>d</blockquote><em>e</em><strong>f</strong><a href="https://x.example/">g</a>',
  ],
])("%s", (_name, html, clean) => {
  expect(sanitizeHtml(html)).toBe(clean);
});
