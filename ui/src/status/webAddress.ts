// Web addresses, judged by the web view's own URL parser.

// The address a link of the portal's markup may open in the system's browser: only an absolute
// http or https address. Relative addresses would resolve against the page's own origin.
export function webAddress(href: string): string | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

// A portal address the sync engine can append its paths to: http or https, a host, a port of 1 to
// 65535 if any, no user or password, no query or fragment. The address is written once, so one
// that reaches nothing would lock the desk out of its portal for good. The text is stored as
// typed, so it must say what the parser reads in it: no backslash or blank (the parser would take
// a slash or drop it), the two slashes after the scheme and a host between them (it would supply
// them) and no colon without a port (it would drop it).
export function isPortalAddress(text: string): boolean {
  const typed = text.trim();
  let url: URL;
  try {
    url = new URL(typed);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  if (/[\s\\?#]/.test(typed)) return false;
  const rest = typed.slice(url.protocol.length);
  if (!rest.startsWith("//")) return false;
  const authority = rest.slice(2).split("/")[0];
  if (authority === "" || authority.endsWith(":")) return false;
  return url.username === "" && url.password === "" && url.port !== "0";
}
