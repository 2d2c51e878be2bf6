// The question rules one at a time, where the model-based test of the hook would take long to
// reach them: which answer serves after a write, what is held back and when a hidden dialog comes
// back.
import { describe, expect, it } from "vitest";
import { competitor } from "../test/records";
import { dialogCompetitor, initialQuestions, step, type Action, type Question, type Questions } from "./questions";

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
  it.each<[string, Action[], string | null]>([
    ["a tap on a competitor of the rows shown: at once", [{ type: "tap", competitorId: "c2" }], "c2"],
    ["a tap that the rows answering its question do not hold: never", [{ type: "tap", competitorId: "c3" }, { type: "changed" }, { type: "refresh" }, answered("c3")], null],
    ["a tap whose own answer holds them", [ask("", "pg"), answered("c1"), ask(""), { type: "tap", competitorId: "c3" }, answered("c3")], "c3"],
    // The answer in flight was read before the write: the tap waits for the one after it.
    ["a tap behind a write: the answer read after it decides", [ask("t"), { type: "changed" }, { type: "tap", competitorId: "c3" }, answered("c3"), answered()], null],
    ["a tap whose query failed: never, also when later rows hold them", [ask("t"), { type: "tap", competitorId: "c3" }, { type: "failed" }, ask(""), ask("t"), answered("c3")], null],
    ["a tap and then the operator's own row: the row", [ask("t"), { type: "tap", competitorId: "c3" }, { type: "rowClicked", competitorId: "c1" }, answered("c1", "c3")], "c1"],
    ["a dialog hidden by new rows, then another question: it stays closed", [{ type: "rowClicked", competitorId: "c1" }, { type: "changed" }, { type: "refresh" }, answered("c2"), ask("t"), answered("c1")], null],
    ["an event picked: none", [{ type: "rowClicked", competitorId: "c1" }, { type: "eventLoad" }, { type: "eventLoaded" }, answered("c1")], null],
  ])("%s", (_name, actions, shown) => {
    expect(dialogCompetitor(run(actions).state)).toBe(shown);
  });

  it("a hidden dialog comes back with rows that hold them", () => {
    const { state } = run([{ type: "rowClicked", competitorId: "c1" }, { type: "changed" }, { type: "refresh" }, answered("c2")]);
    expect(dialogCompetitor(state)).toBeNull();
    const back = step(step(step(state, { type: "changed" }).state, { type: "refresh" }).state, answered("c1", "c2")).state;
    expect(dialogCompetitor(back)).toBe("c1");
  });
});
