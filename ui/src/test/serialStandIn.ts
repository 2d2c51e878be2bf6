// A stand-in for the native side behind WebKit's message handler: the serial-port plugin and event
// listening, answering as the desk does. Tests make an operation fail once with a plugin text,
// hold an operation until they release it, and send the plugin's events to the live listeners.
import type { deliver } from "../api/bridge";
import type { PortInfo } from "../api/serial";

// Events go in the way the native side sends them, through the bridge the page put on the window.
const bridge = () => (window as unknown as { __QUILLONDA__: { deliver: typeof deliver } }).__QUILLONDA__;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Match = (args: Record<string, unknown>) => boolean;

export function usbPort(vid: string, pid = "32778"): PortInfo {
  return { type: "USB", vid, pid, manufacturer: "Silicon Labs", product: "SPORTident", serial_number: "1" };
}

export const plainPort: PortInfo = {
  type: "Unknown",
  vid: "Unknown",
  pid: "Unknown",
  manufacturer: "Unknown",
  product: "Unknown",
  serial_number: "Unknown",
};

export function installSerialStandIn(ports: Record<string, PortInfo>) {
  const calls: Call[] = [];
  const failures: { cmd: string; text: string; match: Match }[] = [];
  const holds: { cmd: string; match: Match; release: Promise<void> }[] = [];
  const listeners = new Map<number, string>();
  let nextId = 1;

  async function answer({ cmd, args }: Call): Promise<unknown> {
    const hold = holds.findIndex((h) => h.cmd === cmd && h.match(args));
    if (hold >= 0) await holds.splice(hold, 1)[0].release;
    const failure = failures.findIndex((f) => f.cmd === cmd && f.match(args));
    if (failure >= 0) throw new Error(failures.splice(failure, 1)[0].text);
    switch (cmd) {
      case "event.listen":
        listeners.set(nextId, args.event as string);
        return nextId++;
      case "event.unlisten":
        listeners.delete(args.eventId as number);
        return null;
      case "serial.available_ports":
        return ports;
      case "serial.write_binary":
        return (args.value as number[]).length;
      default:
        return null;
    }
  }

  (globalThis.window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: {
      quillonda: {
        async postMessage(message: string) {
          const call = JSON.parse(message) as Call;
          calls.push(call);
          return JSON.stringify(await answer(call));
        },
      },
    },
  };

  return {
    calls,
    ports,
    // The next call of `cmd` (whose arguments match) fails with the plugin's text.
    failNext(cmd: string, text: string, match: Match = () => true) {
      failures.push({ cmd, text, match });
    },
    // The next call of `cmd` waits for the returned release.
    hold(cmd: string, match: Match = () => true): () => void {
      let release!: () => void;
      holds.push({ cmd, match, release: new Promise<void>((r) => (release = r)) });
      return release;
    },
    // Sends a plugin event to every listener of it, as the native side does.
    send(event: string, payload: unknown) {
      const ids = [...listeners].filter(([, name]) => name === event).map(([id]) => id);
      bridge().deliver(event, ids, JSON.stringify(payload));
    },
    listenerCount(event: string) {
      return [...listeners.values()].filter((name) => name === event).length;
    },
    // Byte lists written to the ports, in order.
    written(path?: string) {
      return calls
        .filter((c) => c.cmd === "serial.write_binary" && (path === undefined || c.args.path === path))
        .map((c) => c.args.value as number[]);
    },
  };
}

export type SerialStandIn = ReturnType<typeof installSerialStandIn>;
