// A stand-in for the native side behind WebKit's message handler, so the page's own bridge module
// runs unchanged and the test sees the exact JSON text it hands over. Every command waits until
// the test answers it; event subscriptions are granted at once unless the test holds them.
//
//   const native = installFakeBridge();
//   render(...);
//   await native.answer("desktop_bootstrap", bootstrap());
//   expect(native.sent("desktop_query_competitors")[0].json).toBe('{"request":{...}}');
//   await native.emit("desktop://sync-status", syncStatus());
import { act } from "@testing-library/react";
import { vi } from "vitest";
import { deliver } from "../api/bridge";

export interface FakeCall {
  cmd: string;
  // The argument object as parsed, and exactly as the page's bridge wrote it.
  args: Record<string, unknown>;
  json: string;
  answered: boolean;
  // Answer with a JSON value (null when left out), or fail with the native side's error text.
  resolve(value?: unknown): Promise<void>;
  reject(text: string): Promise<void>;
}

export interface Subscription {
  event: string;
  id: number;
  live: boolean;
}

export interface FakeBridgeOptions {
  // Hold "event.listen" calls for the test to answer, to try a subscription that comes late.
  holdListen?: boolean;
}

const LISTEN = "event.listen";
const UNLISTEN = "event.unlisten";

// Unique across tests, so a handler left over from an earlier test never hears a later one.
let nextSubscriptionId = 1;

// Lets the page's promise chains and React's updates run to their next wait.
export async function settle(): Promise<void> {
  for (let round = 0; round < 3; round++) {
    await act(async () => {
      for (let i = 0; i < 50; i++) await Promise.resolve();
    });
  }
}

// Moves fake timers on (vi.useFakeTimers) and lets what they started run.
export async function elapse(ms: number): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

export class FakeBridge {
  readonly calls: FakeCall[] = [];
  readonly subscriptions: Subscription[] = [];

  constructor(private readonly options: FakeBridgeOptions) {}

  // Every call of `cmd` (every call when no command is named), in the order sent.
  sent(cmd?: string): FakeCall[] {
    return this.calls.filter((c) => cmd === undefined || c.cmd === cmd);
  }

  // The commands sent so far, without the event plumbing.
  commands(): string[] {
    return this.calls.filter((c) => !c.cmd.startsWith("event.")).map((c) => c.cmd);
  }

  pending(cmd?: string): FakeCall[] {
    return this.sent(cmd).filter((c) => !c.answered);
  }

  // The oldest unanswered call of `cmd`, once the page has had the chance to send it.
  async next(cmd: string): Promise<FakeCall> {
    await settle();
    const call = this.pending(cmd)[0];
    if (!call) {
      const waiting = this.pending().map((c) => c.cmd);
      throw new Error(`no ${cmd} is waiting for an answer (waiting: ${waiting.join(", ") || "nothing"})`);
    }
    return call;
  }

  async answer(cmd: string, value?: unknown): Promise<void> {
    await (await this.next(cmd)).resolve(value);
  }

  async fail(cmd: string, text: string): Promise<void> {
    await (await this.next(cmd)).reject(text);
  }

  live(event: string): Subscription[] {
    return this.subscriptions.filter((s) => s.event === event && s.live);
  }

  // Sends a native event to every live subscription, through the page's bridge.
  async emit(event: string, payload: unknown): Promise<void> {
    const ids = this.live(event).map((s) => s.id);
    await act(async () => deliver(event, ids, JSON.stringify(payload)));
    await settle();
  }

  receive(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    const prefix = `{"cmd":${JSON.stringify(cmd)},"args":`;
    if (!message.startsWith(prefix) || !message.endsWith("}")) throw new Error(`unexpected message form: ${message}`);
    return new Promise<string>((done, fail) => {
      const call: FakeCall = {
        cmd,
        args,
        json: message.slice(prefix.length, -1),
        answered: false,
        resolve: async (value = null) => {
          this.settleCall(call);
          if (cmd === LISTEN && value === null) value = this.subscribe(args.event as string);
          done(JSON.stringify(value));
          await settle();
        },
        reject: async (text) => {
          this.settleCall(call);
          // WebKit rejects with an error object; the page's bridge turns it into plain text.
          fail(new Error(text));
          await settle();
        },
      };
      this.calls.push(call);
      if (cmd === UNLISTEN) {
        const s = this.subscriptions.find((x) => x.id === args.eventId);
        if (s) s.live = false;
        this.settleCall(call);
        done("null");
      } else if (cmd === LISTEN && !this.options.holdListen) {
        this.settleCall(call);
        done(JSON.stringify(this.subscribe(args.event as string)));
      }
    });
  }

  private settleCall(call: FakeCall): void {
    if (call.answered) throw new Error(`${call.cmd} was answered twice`);
    call.answered = true;
  }

  private subscribe(event: string): number {
    const id = nextSubscriptionId++;
    this.subscriptions.push({ event, id, live: true });
    return id;
  }
}

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const fake = new FakeBridge(options);
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { quillonda: { postMessage: (message: string) => fake.receive(message) } },
  };
  return fake;
}
