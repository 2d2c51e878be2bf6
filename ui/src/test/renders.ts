// Counts how often components were drawn, by name, through the hook React offers its developer
// tools: after every commit it hands over the fiber tree. A component drew in that commit when its
// fiber was mounted or carries the "performed work" flag; a subtree whose parent kept its old
// children was not visited and is not looked at. Installed before React loads (a setup file).
//
//   const drawn = countRenders(["RecentRow", "StatusBar"]);
//   ... type, answer ...
//   expect(drawn()).toEqual({ RecentRow: 0, StatusBar: 0 });

interface Fiber {
  type: unknown;
  flags: number;
  child: Fiber | null;
  sibling: Fiber | null;
  alternate: Fiber | null;
}

interface FiberRoot {
  current: Fiber;
}

// React's own flag for a component that ran its render in this commit.
const PERFORMED_WORK = 1;

let counts: Map<string, number> | null = null;

// The transform numbers a function's name when the component's constant has the same name
// (`const Row = memo(function Row ...)` gives "Row2").
function nameOf(fiber: Fiber): string | undefined {
  return typeof fiber.type === "function" ? fiber.type.name.replace(/\d+$/, "") : undefined;
}

function note(fiber: Fiber) {
  const name = nameOf(fiber);
  if (name !== undefined && counts?.has(name)) counts.set(name, counts.get(name)! + 1);
}

function mounted(fiber: Fiber) {
  for (let f: Fiber | null = fiber; f; f = f.sibling) {
    note(f);
    if (f.child) mounted(f.child);
  }
}

function updated(fiber: Fiber, before: Fiber) {
  if (fiber.flags & PERFORMED_WORK) note(fiber);
  if (fiber.child === before.child) return;
  for (let child = fiber.child; child; child = child.sibling) {
    if (child.alternate) updated(child, child.alternate);
    else {
      note(child);
      if (child.child) mounted(child.child);
    }
  }
}

(globalThis as { __REACT_DEVTOOLS_GLOBAL_HOOK__?: unknown }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
  supportsFiber: true,
  isDisabled: false,
  renderers: new Map(),
  inject: () => 1,
  checkDCE: () => {},
  onCommitFiberUnmount: () => {},
  onPostCommitFiberRoot: () => {},
  onCommitFiberRoot: (_renderer: number, root: FiberRoot) => {
    if (!counts) return;
    const before = root.current.alternate;
    if (before) updated(root.current, before);
    else mounted(root.current);
  },
};

// Starts counting the draws of the named components; the returned function gives the counts so far.
export function countRenders(names: readonly string[]): () => Record<string, number> {
  counts = new Map(names.map((name) => [name, 0]));
  const mine = counts;
  return () => Object.fromEntries(mine);
}
