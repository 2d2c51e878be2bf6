import DOMPurify from "dompurify";

// Besides what the sanitiser removes anyway (scripts, event handlers, script addresses), nothing
// from the portal may load another document into the window, take input, or restyle or redirect
// the page.
const FORBIDDEN_ELEMENTS = [
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "form",
  "input",
  "button",
  "textarea",
  "select",
  "base",
  "meta",
  "link",
  "style",
];

// Portal markup made safe to insert. Inline styles, marked text and images stay: the organisers
// colour their pages through style attributes.
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { FORBID_TAGS: FORBIDDEN_ELEMENTS });
}
