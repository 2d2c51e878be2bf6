// Every dialog of the desk is a DeskDialog inside one DeskDialogs: a double click that opens or
// closes a dialog ends with its first click, the screen hears of every dialog that opens (in the
// drawing that opens it), and when the last open dialog closes, the screen takes the focus back
// (to the search).
import Dialog, { type DialogProps } from "@mui/material/Dialog";
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

interface ClickEventLike {
  type: string;
  // The browser's count of the clicks of one multi-click: 1 begins a sequence, more continue it.
  detail: number;
}

// The clicks that follow, in one multi-click, the click that opened or closed a dialog: the
// second click of a double click on a row would otherwise land on the backdrop that has just
// appeared, or on the desk under a dialog that has just gone.
export function clickSequenceGuard() {
  let sequence = 0;
  let claimed = -1;
  return {
    // Whether the event is the rest of a claimed sequence and so reaches nothing.
    swallows(event: ClickEventLike): boolean {
      if (event.type === "mousedown" && event.detail <= 1) sequence++;
      return event.detail > 1 && sequence === claimed;
    },
    // The sequence under way (if any) has done its work.
    claim() {
      claimed = sequence;
    },
  };
}

const SEQUENCE_EVENTS = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"] as const;

interface Dialogs {
  claim(): void;
  // In the drawing that shows the dialog, before anything else can happen.
  showing(): void;
  opened(): void;
  closed(): void;
}

const DialogsContext = createContext<Dialogs | null>(null);

export function DeskDialogs({
  onAllClosed,
  onOpened = () => {},
  children,
}: {
  onAllClosed: () => void;
  onOpened?: () => void;
  children: ReactNode;
}) {
  const allClosed = useRef(onAllClosed);
  const anyOpened = useRef(onOpened);
  useLayoutEffect(() => {
    allClosed.current = onAllClosed;
    anyOpened.current = onOpened;
  });
  const [guard] = useState(clickSequenceGuard);
  const [dialogs] = useState<Dialogs>(() => {
    let open = 0;
    return {
      claim: guard.claim,
      showing: () => anyOpened.current(),
      opened: () => {
        open++;
      },
      closed: () => {
        open--;
        // Once the change that closed it is done: a dialog opening in its place in the same
        // change keeps the focus, and the closing dialog has given back its own by then.
        queueMicrotask(() => {
          if (open === 0) allClosed.current();
        });
      },
    };
  });

  useEffect(() => {
    const swallow = (event: MouseEvent) => {
      if (!guard.swallows(event)) return;
      event.stopImmediatePropagation();
      if (event.type !== "pointerdown" && event.type !== "pointerup") event.preventDefault();
    };
    for (const type of SEQUENCE_EVENTS) window.addEventListener(type, swallow, true);
    return () => {
      for (const type of SEQUENCE_EVENTS) window.removeEventListener(type, swallow, true);
    };
  }, [guard]);

  return <DialogsContext.Provider value={dialogs}>{children}</DialogsContext.Provider>;
}

// The kit's dialog, known to the screen while it is open.
export function DeskDialog(props: DialogProps) {
  const dialogs = useContext(DialogsContext);
  const { open } = props;
  // Opening and closing end the click sequence under way, at once: before its next click arrives.
  useLayoutEffect(() => {
    if (!open || !dialogs) return;
    dialogs.claim();
    dialogs.showing();
    return dialogs.claim;
  }, [dialogs, open]);
  useEffect(() => {
    if (!open || !dialogs) return;
    dialogs.opened();
    return dialogs.closed;
  }, [dialogs, open]);
  return <Dialog {...props} />;
}
