import { beforeEach, describe, expect, it } from "vitest";

// A stand-in for WebKit's message handler: answers like the native bridge does.
type Answer = { ok: string } | { error: string };
let answers: Answer[] = [];
const sent: { cmd: string; args: Record<string, unknown> }[] = [];

beforeEach(() => {
  answers = [];
  sent.length = 0;
  (globalThis as Record<string, unknown>).window = {
    webkit: {
      messageHandlers: {
        quillonda: {
          postMessage(message: string) {
            sent.push(JSON.parse(message));
            const a = answers.shift()!;
            return "ok" in a ? Promise.resolve(a.ok) : Promise.reject(new Error(a.error));
          },
        },
      },
    },
  };
});

describe("bridge", async () => {
  const bridge = await import("./bridge");

  it("resolves with the parsed result and rejects with the plain error text", async () => {
    answers.push({ ok: '{"status":"idle"}' }, { error: "invalid args `eventId` for command `x`: y" });
    await expect(bridge.invoke("desktop_get_sync_status")).resolves.toEqual({ status: "idle" });
    const failure = await bridge.invoke("x", { eventId: 5, absent: undefined }).catch((e: unknown) => e);
    expect(failure).toBe("invalid args `eventId` for command `x`: y");
    expect(sent[1]).toEqual({ cmd: "x", args: { eventId: 5 } });
  });

  it("delivers events to the listeners named and stops after unlisten", async () => {
    answers.push({ ok: "7" }, { ok: "8" }, { ok: "null" });
    const seen: string[] = [];
    const stop = await bridge.listen<{ n: number }>("e", (ev) => seen.push(`a${ev.payload.n}`));
    await bridge.listen<{ n: number }>("e", (ev) => seen.push(`b${ev.payload.n}`));
    bridge.deliver("e", [7, 8], '{"n":1}');
    stop();
    bridge.deliver("e", [7, 8], '{"n":2}');
    expect(seen).toEqual(["a1", "b1", "b2"]);
    expect(sent.at(-1)).toEqual({ cmd: "event.unlisten", args: { event: "e", eventId: 7 } });
  });
});
