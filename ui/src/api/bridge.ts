// The page's only way to the native side: named commands with one JSON argument object, and
// native events. A failing command rejects with its error text as a plain string, so callers can
// tell a native failure from their own errors (which are Error objects).

type MessageHandler = { postMessage(message: string): Promise<unknown> };

interface NativeWindow {
  webkit?: { messageHandlers?: { quillonda?: MessageHandler } };
  __QUILLONDA__?: { deliver: typeof deliver; invoke: typeof invoke; listen: typeof listen };
}

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: NativeEvent<T>) => void;
export type Unlisten = () => void;

const handlers = new Map<number, EventHandler<unknown>>();

function handler(): MessageHandler {
  const h = (window as unknown as NativeWindow).webkit?.messageHandlers?.quillonda;
  if (!h) throw new Error("the native bridge is not available");
  return h;
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Keys whose value is undefined are left out, as JSON.stringify does.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let answer: unknown;
  try {
    answer = await handler().postMessage(JSON.stringify({ cmd, args }));
  } catch (reason) {
    throw errorText(reason);
  }
  if (typeof answer !== "string") throw "the native side sent no answer";
  return JSON.parse(answer) as T;
}

export async function listen<T>(event: string, onEvent: EventHandler<T>): Promise<Unlisten> {
  const id = await invoke<number>("event.listen", { event });
  handlers.set(id, onEvent as EventHandler<unknown>);
  return () => {
    handlers.delete(id);
    // Nothing reaches the handler any more; a failed unlisten on the native side changes nothing.
    unlisten(event, id).catch(() => {});
  };
}

export async function unlisten(event: string, id: number): Promise<void> {
  handlers.delete(id);
  await invoke("event.unlisten", { event, eventId: id });
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("event.emit", { event, payload });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("event.emit_to", { target, event, payload });
}

// Called by the native side with the ids of the listeners an event reaches. Also the way in for
// scripts that drive the page from outside (the window test).
export function deliver(event: string, ids: number[], payload: string): void {
  const value = JSON.parse(payload) as unknown;
  for (const id of ids) {
    const h = handlers.get(id);
    if (h) h({ event, id, payload: value });
  }
}

if (typeof window !== "undefined") {
  (window as unknown as NativeWindow).__QUILLONDA__ = { deliver, invoke, listen };
}
