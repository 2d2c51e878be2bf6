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
