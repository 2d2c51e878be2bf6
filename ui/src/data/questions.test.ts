// The question rules one at a time, where the model-based test of the hook would take long to
// reach them: which answer serves after a write, what is held back, whose dialog shows and when a
// wait for rows ends.
import { describe, expect, it } from "vitest";
import { competitor } from "../test/records";
import { dialogRow, initialQuestions, step, type Action, type Question, type Questions } from "./questions";

const q = (query: string, filterId = "all"): Question => ({ filterId, query });
const ask = (query: string, filterId = "all"): Action => ({ type: "ask", question: q(query, filterId) });
const answered = (...ids: string[]): Action => ({ type: "answered", rows: ids.map((id) => competitor(id)) });

// Runs the actions from a desk whose start-up load has shown the rows of "" (c1, c2), and gives
// the queries each one sent.
function run(actions: Action[]): { state: Questions; sent: (string | null)[] } {
  let state = initialQuestions(q(""));
  for (const action of [{ type: "releaseLoad" } as const, answered("c1", "c2")]) state = step(state, action).state;
  const sent: (string | null)[] = [];
  for (const action of actions) {
    const next = step(state, action);
    state = next.state;
    sent.push(next.send && next.send.query);
  }
  return { state, sent };
}

describe("what is sent", () => {
  it.each<[string, Action[], (string | null)[]]>([
    ["the newest question only, once the one in flight has answered", [ask("t"), ask("ta"), ask("tam"), answered(), answered()], ["t", null, null, "tam", null]],
    ["nothing for a question the rows answer as the store is now", [ask("t"), ask(""), answered()], ["t", null, null]],
    // A read sent before a write was answered may not see it.
    ["once more for a write answered while the question was in flight", [ask("t"), { type: "changed" }, { type: "refresh" }, answered(), answered()], ["t", null, null, "t", null]],
    ["nothing more for a write answered before the question was sent", [{ type: "changed" }, ask("t"), { type: "refresh" }, answered()], [null, "t", null, null]],
    ["a failed question is not asked again by itself", [ask("t"), { type: "failed" }, { type: "refresh" }], ["t", null, "t"]],
    ["a failed question typed again is asked again", [ask("t"), { type: "failed" }, ask("t")], ["t", null, "t"]],
    ["nothing while the store takes another event; then the question shown", [{ type: "eventLoad" }, ask("t"), { type: "changed" }, { type: "eventLoaded" }], [null, null, null, "t"]],

  ])("%s", (_name, actions, sent) => {
    expect(run(actions).sent).toEqual(sent);
  });

  it("applies no answer of the event left", () => {
    const { state } = run([ask("t"), { type: "eventLoad" }, answered("c9")]);
    expect(state.rows).toEqual([]);
    expect(state.answered).toBeNull();
  });
});

describe("whose dialog shows", () => {
  const tap = (competitorId: string, query = ""): Action => ({ type: "tap", competitorId, question: q(query) });
  it.each<[string, Action[], string | null]>([
    ["a tap on a competitor of the rows shown: at once", [tap("c2")], "c2"],
    ["a tap that the rows answering its question do not hold: never", [tap("c3"), { type: "changed" }, { type: "refresh" }, answered("c3")], null],
    ["a tap whose own answer holds them", [ask("", "pg"), answered("c1"), tap("c3"), answered("c3")], "c3"],
    // The answer in flight was read before the write: the tap waits for the one after it.
    ["a tap behind a write: the answer read after it decides", [ask("t"), { type: "changed" }, tap("c3", "t"), answered("c3"), answered()], null],
    ["a tap whose query failed: never, also when later rows hold them", [ask("t"), tap("c3", "t"), { type: "failed" }, ask(""), ask("t"), answered("c3")], null],
    ["a tap and then the operator's own row: the row", [ask("t"), tap("c3", "t"), { type: "rowClicked", competitorId: "c1" }, answered("c1", "c3")], "c1"],
    ["a tap and then another dialog: never", [ask("t"), tap("c3", "t"), { type: "stepped" }, answered("c3")], null],
    ["a tap and then an event pick: never", [ask("t"), tap("c3", "t"), { type: "picked" }, { type: "eventLoad" }, { type: "eventLoaded" }, answered("c3")], null],
    ["a dialog whose competitor new rows do not hold: it stays", [{ type: "rowClicked", competitorId: "c1" }, ask("t"), answered("c2")], "c1"],
    ["a dialog through a reload of its event: it stays", [{ type: "rowClicked", competitorId: "c1" }, { type: "eventLoad" }, { type: "eventLoaded" }, answered("c2")], "c1"],
    ["an event picked: none", [{ type: "rowClicked", competitorId: "c1" }, { type: "picked" }, { type: "eventLoad" }, { type: "eventLoaded" }, answered("c1")], null],
  ])("%s", (_name, actions, shown) => {
    expect(dialogRow(run(actions).state)?.competitorId ?? null).toBe(shown);
  });

  it("keeps the competitor as shown, refreshed when rows bring them again", () => {
    const { state } = run([{ type: "rowClicked", competitorId: "c1" }, ask("t"), answered("c2")]);
    expect(dialogRow(state)).toEqual(competitor("c1"));
    const renamed = { ...competitor("c1"), firstName: "Uus" };
    const back = step(step(state, ask("")).state, { type: "answered", rows: [renamed] }).state;
    expect(dialogRow(back)).toEqual(renamed);
  });

  it("a close ends only its own opening", () => {
    const { state } = run([{ type: "rowClicked", competitorId: "c1" }]);
    const first = state.choice!.opening;
    const second = step(step(state, { type: "closed", opening: first }).state, { type: "rowClicked", competitorId: "c2" }).state;
    expect(dialogRow(step(second, { type: "closed", opening: first }).state)?.competitorId).toBe("c2");
  });
});

describe("waits for rows", () => {
  const wait = (id: number): Action => ({ type: "wait", id });
  it.each<[string, Action[], { resolved: number[]; rejected: number[]; sent: (string | null)[] }]>([
    ["rows as the store is now: at once", [wait(1)], { resolved: [1], rejected: [], sent: [null] }],
    ["behind a write: the answer read after it", [{ type: "changed" }, wait(1), answered()], { resolved: [1], rejected: [], sent: [null, "", null] }],
    ["a failed query ends it with the failure", [{ type: "changed" }, wait(1), { type: "failed" }], { resolved: [], rejected: [1], sent: [null, "", null] }],
    // A sync's reload changed the generation and its bootstrap failed: the rows read after the
    // write still end the wait.
    ["a change after it does not strand it", [{ type: "changed" }, wait(1), { type: "changed" }, answered()], { resolved: [1], rejected: [], sent: [null, "", null, null] }],
    ["through an event load: the rows of the event taken", [{ type: "changed" }, wait(1), { type: "eventLoad" }, answered(), { type: "eventLoaded" }, answered()], { resolved: [1], rejected: [], sent: [null, "", null, null, "", null] }],
  ])("%s", (_name, actions, expected) => {
    let state = initialQuestions(q(""));
    for (const action of [{ type: "releaseLoad" } as const, answered("c1", "c2")]) state = step(state, action).state;
    const resolved: number[] = [];
    const rejected: number[] = [];
    const sent: (string | null)[] = [];
    for (const action of actions) {
      const next = step(state, action);
      state = next.state;
      resolved.push(...next.resolved);
      rejected.push(...next.rejected);
      sent.push(next.send && next.send.query);
    }
    expect({ resolved, rejected, sent }).toEqual(expected);
    expect(state.waiters).toEqual([]);
  });
});
