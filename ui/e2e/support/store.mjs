// Reads (and, for seeding before start, writes) the desk's SQLite file through python3's sqlite3
// module: Node 20 has no SQLite of its own. A second process can also hold the file's write lock,
// as another program on the machine might.
import { execFile, spawn } from "node:child_process";

const RUNNER = `
import json, sqlite3, sys
job = json.load(sys.stdin)
db = sqlite3.connect(job["path"], timeout=5)
db.row_factory = sqlite3.Row
rows = []
try:
    for statement in job["statements"]:
        rows = [dict(row) for row in db.execute(statement["sql"], statement["params"])]
    if job["write"]:
        db.commit()
except sqlite3.Error as error:
    sys.exit(str(error))
finally:
    db.close()
json.dump(rows, sys.stdout, ensure_ascii=False)
`;

function run(path, statements, write) {
  return new Promise((resolve, reject) => {
    const child = execFile("python3", ["-c", RUNNER], { maxBuffer: 256 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`store ${path}: ${stderr.trim() || error.message}`));
      else resolve(JSON.parse(stdout));
    });
    child.stdin.end(JSON.stringify({ path, statements, write }));
  });
}

// The rows of one statement as plain objects keyed by column name; `params` binds "?" in order.
export function queryStore(path, sql, params = []) {
  return run(path, [{ sql, params }], false);
}

// Runs statements (each {sql, params}) in one transaction; for seeding before the desk starts.
export function writeStore(path, statements) {
  return run(path, statements.map(({ sql, params = [] }) => ({ sql, params })), true);
}

const LOCKER = `
import select, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
select.select([sys.stdin], [], [], float(sys.argv[2]) / 1000)
db.execute("COMMIT")
`;

// Holds the store's write lock from a second process for `ms` milliseconds (readers go on in WAL
// mode; every write waits, then fails after the desk's busy timeout). `held` resolves once the
// lock is taken, `released` once it is given back; `release()` gives it back early.
export function lockStore(path, ms) {
  const child = spawn("python3", ["-c", LOCKER, path, String(ms)], { stdio: ["pipe", "pipe", "inherit"] });
  const released = new Promise((resolve, reject) =>
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`store lock ${path}: exit ${code}`)))),
  );
  const held = new Promise((resolve, reject) => {
    child.stdout.once("data", () => resolve());
    released.catch(reject);
  });
  return { held, released, release: () => child.stdin.end("\n") };
}
