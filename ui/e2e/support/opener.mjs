// A stand-in for the desktop's default browser: a handler for http and https registered in the
// temporary XDG folders. It records each address it is given and opens nothing.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function installUrlOpener({ home, data, config }) {
  const record = join(home, "opened-urls");
  const script = join(home, "url-opener.sh");
  // Each address ends with a NUL byte, so any text the desk hands over is read back exactly.
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\0' "$@" >> '${record}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(data, "applications"), { recursive: true });
  writeFileSync(
    join(data, "applications", "quillonda-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=quillonda-test-browser.desktop\nx-scheme-handler/https=quillonda-test-browser.desktop\n",
  );
  // The addresses handed to the browser so far, oldest first.
  return () => (existsSync(record) ? readFileSync(record, "utf8").split("\0").slice(0, -1) : []);
}
