// The open and query rules of the desk data hook against a small model, on the fake bridge:
// seeded random sequences of what the operator does (typing, the filter, a tap on a registration,
// a row opened, a dialog closed, a group chosen in it) and what the store does (a query answered,
// failed or held, a sync and its reload, a write answered). After every step:
// - a dialog shows only for the competitor the operator chose last (a row, or a tap) and has not
//   closed, and for that one whenever the rows shown hold them; a tap whose own query failed or
//   did not hold its competitor never shows; no answer replaces the operator's choice;
// - at most one rows query is in flight, and none is sent for a question the screen no longer
//   shows; the rows shown are the answer to the question shown.
//
// A failing sequence names its seed; `MODEL_SEED=<seed> npx vitest run src/data/questions.model`
// runs that one alone and prints its steps.
import { act } from "@testing-library/react";
import { it } from "vitest";
import { ALL_FILTER, type DesktopQueryCompetitorsRequest } from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { elapse, settle, type FakeCall } from "../test/fakeBridge";
import { mount, type Hook, fakeDesk } from "../test/desk";
import { bootstrap, competitor, eventState, paymentGroup, queryResult, syncStatus } from "../test/records";
import { QUERY_DEBOUNCE_MS } from "./useDesktopData";

const SEQUENCES = 250;
const STEPS = 40;
const ONE_SEED: string | undefined = import.meta.env.MODEL_SEED;

const desk = fakeDesk();

// mulberry32: the same seed, the same sequence.
function randomFrom(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, pick: <T>(items: readonly T[]): T => items[Math.floor(next() * items.length)] };
}
type Random = ReturnType<typeof randomFrom>;

// The register: who is in it changes with syncs. The payment group pg1 covers three of them.
const LAST_NAMES: Record<string, string> = { c1: "Tamm", c2: "Tali", c3: "Saar", c4: "Sepp", c5: "Kask", c6: "Tamme" };
const COMPETITORS = Object.keys(LAST_NAMES);
const GROUP = paymentGroup("pg1", { competitorIds: ["c1", "c5", "c6"] });
const CHANGING = ["c2", "c3", "c6"];
const TEXTS = ["", "t", "ta", "tamm", "s", "sa", "k", "x"];
const FILTERS = [ALL_FILTER, "pg1"];

const keyOf = (filterId: string, query: string) => JSON.stringify([filterId, query]);

type Choice =
  | { competitorId: string; waits: null }
  // `asked`: a query for its question, sent at `since` or later, has been seen in flight.
  | { competitorId: string; waits: { question: string; since: number; asked: boolean } }
  | null;

// What the desk should do, worked out from the steps alone.
interface Model {
  // Counts the store's changes the page hears of: a write answered, a sync.
  version: number;
  inRegister: Set<string>;
  // Who was in the register at each version: a read answers as the store stood when it was sent,
  // before whatever it was not sent after.
  registerAt: Map<number, Set<string>>;
  syncs: number;
  filter: string;
  typed: string;
  debounced: string;
  // Fake milliseconds until the typed text becomes the question; null when it is.
  debounceLeft: number | null;
  rows: string[];
  rowsAnswer: { question: string; version: number };
  choice: Choice;
  // The question shown is owed an answer from a query sent at this version or later: a question
  // asked, a tap waiting, a reload or a write that asks again.
  owed: number | null;
  // Why the latest tap that waited opened nothing, for the messages.
  ended: string;
  // The version each rows query was sent at.
  sentAt: Map<FakeCall, number>;
  checked: number;
  log: string[];
}

const shownQuestion = (m: Model) => keyOf(m.filter, m.debounced);
const fresh = (m: Model) => m.rowsAnswer.question === shownQuestion(m) && m.rowsAnswer.version >= m.version;
const owe = (m: Model) => {
  if (!fresh(m)) m.owed = m.version;
};

function answerRows(register: Set<string>, { filterId, query }: DesktopQueryCompetitorsRequest) {
  return COMPETITORS.filter(
    (id) =>
      register.has(id) &&
      (filterId === ALL_FILTER || GROUP.competitorIds.includes(id)) &&
      LAST_NAMES[id].toLowerCase().startsWith(query.toLowerCase()),
  );
}

const rowsOf = (ids: string[]) => queryResult(ids.map((id) => competitor(id, { lastName: LAST_NAMES[id] })));

// The question shown changes: a tap's wait ends, and so does a dialog that rows hide.
function questionChanged(m: Model, filter: string, debounced: string) {
  if (filter === m.filter && debounced === m.debounced) return;
  m.filter = filter;
  m.debounced = debounced;
  m.owed = null;
  owe(m);
  const choice = m.choice;
  if (choice === null) return;
  if (choice.waits) m.ended = `tap on ${choice.competitorId}: the question changed`;
  if (choice.waits || !m.rows.includes(choice.competitorId)) m.choice = null;
}

function settleTap(m: Model, question: string, sentAt: number, rows: string[] | null) {
  const choice = m.choice;
  if (!choice?.waits || choice.waits.question !== question || sentAt < choice.waits.since) return;
  const id = choice.competitorId;
  if (rows?.includes(id)) m.choice = { competitorId: id, waits: null };
  else {
    m.choice = null;
    m.ended = `tap on ${id}: its own query ${rows ? "did not hold them" : "failed"}`;
  }
}

const expectedDialog = (m: Model) =>
  m.choice !== null && m.choice.waits === null && m.rows.includes(m.choice.competitorId) ? m.choice.competitorId : null;

interface Step {
  weight: number;
  // A step of the operator's, whose pace differs from one sequence to the next.
  operator?: boolean;
  // Whether the step can be taken now; `dialog` is the competitor whose dialog shows.
  can(m: Model, dialog: string | null): boolean;
  run(m: Model, hook: Hook, random: Random): Promise<string>;
}

const requestOf = (call: FakeCall) => call.args.request as DesktopQueryCompetitorsRequest;
const questionOf = (call: FakeCall) => keyOf(requestOf(call).filterId, requestOf(call).query);
const pendingQuery = () => desk.native.pending("desktop_query_competitors")[0];

// The query in flight is answered or fails: it settles what waited for it.
function settleQuery(m: Model, call: FakeCall, rows: string[] | null) {
  const question = questionOf(call);
  if (question !== shownQuestion(m)) return;
  const sentAt = m.sentAt.get(call)!;
  if (rows) {
    m.rows = rows;
    m.rowsAnswer = { question, version: sentAt };
  }
  // A failure stands too: nothing asks the question again by itself.
  if (m.owed !== null && sentAt >= m.owed) m.owed = null;
  settleTap(m, question, sentAt, rows);
}
const syncTime = (n: number) => `2025-05-10T09:${String(n).padStart(2, "0")}:00Z`;

const STEP_KINDS: Record<string, Step> = {
  type: {
    operator: true,
    weight: 4,
    can: (_m, dialog) => dialog === null,
    run: async (m, hook, random) => {
      const text = random.pick(TEXTS);
      act(() => hook.result.current.setSearchInput(text));
      if (text !== m.typed) {
        m.typed = text;
        m.debounceLeft = QUERY_DEBOUNCE_MS;
      }
      await settle();
      return `type ${JSON.stringify(text)}`;
    },
  },
  wait: {
    weight: 3,
    can: () => true,
    run: async (m, _hook, random) => {
      const ms = random.pick([100, QUERY_DEBOUNCE_MS]);
      await elapse(ms);
      if (m.debounceLeft !== null) {
        m.debounceLeft -= ms;
        if (m.debounceLeft <= 0) {
          m.debounceLeft = null;
          questionChanged(m, m.filter, m.typed);
        }
      }
      return `wait ${ms} ms`;
    },
  },
  filter: {
    operator: true,
    weight: 2,
    can: (_m, dialog) => dialog === null,
    run: async (m, hook) => {
      const filter = FILTERS.find((f) => f !== m.filter)!;
      act(() => hook.result.current.setSelectedFilter(filter));
      questionChanged(m, filter, m.debounced);
      await settle();
      return `filter ${filter}`;
    },
  },
  tap: {
    operator: true,
    weight: 3,
    can: (_m, dialog) => dialog === null,
    run: async (m, hook, random) => {
      // Half the time someone the search text finds, whom its rows may bring.
      const found = answerRows(m.inRegister, { filterId: ALL_FILTER, query: m.debounced });
      const id = found.length > 0 && random.next() < 0.5 ? random.pick(found) : random.pick(COMPETITORS);
      act(() => hook.result.current.openCompetitor(id));
      questionChanged(m, ALL_FILTER, m.debounced);
      const question = shownQuestion(m);
      if (m.rows.includes(id)) m.choice = { competitorId: id, waits: null };
      else if (fresh(m)) {
        m.choice = null;
        m.ended = `tap on ${id}: the rows shown answer its question and do not hold them`;
      } else {
        m.choice = { competitorId: id, waits: { question, since: m.version, asked: false } };
        owe(m);
      }
      await settle();
      return `tap ${id}`;
    },
  },
  row: {
    operator: true,
    weight: 3,
    can: (m, dialog) => dialog === null && m.rows.length > 0,
    run: async (m, hook, random) => {
      const id = random.pick(m.rows);
      act(() => hook.result.current.openRow(id));
      m.choice = { competitorId: id, waits: null };
      await settle();
      return `open row ${id}`;
    },
  },
  close: {
    operator: true,
    weight: 2,
    can: (_m, dialog) => dialog !== null,
    run: async (m, hook) => {
      act(() => hook.result.current.closeCompetitor());
      m.choice = null;
      await settle();
      return "close the dialog";
    },
  },
  group: {
    operator: true,
    weight: 2,
    can: (_m, dialog) => dialog !== null && desk.native.pending("desktop_set_competition_group").length === 0,
    run: async (_m, hook) => {
      const id = hook.result.current.openCompetitorId!;
      act(() => void hook.result.current.selectCompetitionGroupForCompetitor(id, "N21"));
      await settle();
      return `choose a group for ${id}`;
    },
  },
  answerWrite: {
    weight: 2,
    can: () => desk.native.pending("desktop_set_competition_group").length > 0,
    run: async (m, _hook, random) => {
      const write = desk.native.pending("desktop_set_competition_group")[0];
      const fails = random.next() < 0.25;
      // The store may have written it either way: the page asks again only after an answer.
      m.version++;
      m.registerAt.set(m.version, new Set(m.inRegister));
      if (fails) await write.reject("database is locked");
      else {
        owe(m);
        await write.resolve(null);
      }
      return fails ? "the group's write fails" : "the group's write answers";
    },
  },
  answerQuery: {
    weight: 6,
    can: () => pendingQuery() !== undefined,
    run: async (m) => {
      const call = pendingQuery();
      const rows = answerRows(m.registerAt.get(m.sentAt.get(call)!)!, requestOf(call));
      settleQuery(m, call, rows);
      await call.resolve(rowsOf(rows));
      return `answer ${questionOf(call)} with ${JSON.stringify(rows)}`;
    },
  },
  failQuery: {
    weight: 3,
    can: () => pendingQuery() !== undefined,
    run: async (m) => {
      const call = pendingQuery();
      settleQuery(m, call, null);
      await call.reject("database is locked");
      return `fail ${questionOf(call)}`;
    },
  },
  sync: {
    weight: 2,
    can: (m) => m.syncs < 50,
    run: async (m, _hook, random) => {
      // Half the time the one whose dialog the operator chose: a sync may take them away, and
      // bring them back.
      const chosen = m.choice?.waits === null ? m.choice.competitorId : null;
      const id = chosen && random.next() < 0.5 ? chosen : random.pick(CHANGING);
      if (m.inRegister.has(id)) m.inRegister.delete(id);
      else m.inRegister.add(id);
      m.version++;
      m.registerAt.set(m.version, new Set(m.inRegister));
      m.syncs++;
      await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: syncTime(m.syncs) }));
      return `a sync ${m.inRegister.has(id) ? "adds" : "removes"} ${id}`;
    },
  },
  answerBootstrap: {
    weight: 2,
    can: () => desk.native.pending("desktop_bootstrap").length > 0,
    run: async (m) => {
      const answer = bootstrap({
        paymentGroups: [GROUP],
        eventState: eventState("e1"),
        syncStatus: syncStatus({ lastSuccessfulSyncAt: syncTime(m.syncs) }),
      });
      // The newest reload asks for the rows; an older one is overtaken.
      if (desk.native.pending("desktop_bootstrap").length === 1) owe(m);
      await desk.native.answer("desktop_bootstrap", answer);
      return "the reload's bootstrap answers";
    },
  },
};

const STEP_NAMES = Object.keys(STEP_KINDS);

const fail = (what: string): never => {
  throw new Error(what);
};

function check(m: Model, hook: Hook) {
  const sent = desk.native.sent("desktop_query_competitors");
  for (const call of sent.slice(m.checked)) {
    m.sentAt.set(call, m.version);
    if (questionOf(call) !== shownQuestion(m)) fail(`a query was sent for ${questionOf(call)}, which the screen does not show (${shownQuestion(m)})`);
    if (m.rowsAnswer.question === shownQuestion(m) && m.rowsAnswer.version >= m.version) {
      fail(`a query was sent for ${shownQuestion(m)}, which the rows shown answer as the store is now`);
    }
  }
  m.checked = sent.length;
  // A tap asks for its rows at once, or as soon as the query in flight has answered; one that
  // asks nothing waits for nothing.
  const wait = m.choice?.waits;
  if (wait && !wait.asked) {
    const pending = desk.native.pending("desktop_query_competitors");
    if (pending.some((call) => questionOf(call) === wait.question && m.sentAt.get(call)! >= wait.since)) wait.asked = true;
    else if (pending.length === 0) {
      m.ended = `tap on ${m.choice!.competitorId}: nothing asked for its rows`;
      m.choice = null;
    }
  }
  if (desk.native.pending("desktop_query_competitors").length > 1) fail("more than one rows query is in flight");

  const shown = hook.result.current.openCompetitorId;
  const expected = expectedDialog(m);
  if (shown !== expected) {
    if (shown === null) fail(`no dialog shows for ${expected}, the operator's choice, whose row is shown`);
    if (m.choice?.waits && m.choice.competitorId === shown) fail(`a dialog shows for ${shown}, whose tap still waits for the answer to its own question`);
    const chosen = m.choice === null ? "none" : m.choice.competitorId;
    fail(`a dialog shows for ${shown}; the operator's latest choice is ${chosen}${m.ended ? ` (${m.ended})` : ""}`);
  }
  const rows = hook.result.current.rows.map((r) => r.competitorId);
  if (JSON.stringify(rows) !== JSON.stringify(m.rows)) fail(`the rows shown ${JSON.stringify(rows)} are not the answer to the question shown ${JSON.stringify(m.rows)}`);
}

async function runSequence(seed: number): Promise<void> {
  const random = randomFrom(seed);
  // Some operators are slow, and let the store's answers and syncs play out between their steps.
  const pace = random.pick([0.1, 0.5, 1]);
  const inRegister = new Set(COMPETITORS.filter((id) => id !== "c6"));
  const m: Model = {
    version: 0,
    inRegister,
    registerAt: new Map([[0, new Set(inRegister)]]),
    syncs: 0,
    filter: ALL_FILTER,
    typed: "",
    debounced: "",
    debounceLeft: null,
    rows: [],
    rowsAnswer: { question: keyOf(ALL_FILTER, ""), version: 0 },
    choice: null,
    owed: null,
    ended: "",
    sentAt: new Map(),
    checked: 0,
    log: [],
  };
  const hook = mount();
  await desk.native.answer("desktop_bootstrap", bootstrap({ paymentGroups: [GROUP], eventState: eventState("e1"), syncStatus: syncStatus({ lastSuccessfulSyncAt: syncTime(0) }) }));
  m.rows = answerRows(inRegister, { filterId: ALL_FILTER, query: "" });
  await desk.native.answer("desktop_query_competitors", rowsOf(m.rows));
  m.checked = desk.native.sent("desktop_query_competitors").length;
  try {
    check(m, hook);
    for (let n = 0; n < STEPS; n++) {
      const dialog = hook.result.current.openCompetitorId;
      const open = STEP_NAMES.filter((name) => STEP_KINDS[name].can(m, dialog));
      const weight = (name: string) => STEP_KINDS[name].weight * (STEP_KINDS[name].operator ? pace : 1);
      const total = open.reduce((sum, name) => sum + weight(name), 0);
      let at = random.next() * total;
      const name = open.find((candidate) => (at -= weight(candidate)) < 0) ?? open[open.length - 1];
      m.log.push(`${n + 1}. ${await STEP_KINDS[name].run(m, hook, random)}`);
      check(m, hook);
    }
    // The store answers whatever is left: every question owed an answer is asked.
    for (let more = true; more; ) {
      const name = ["answerQuery", "answerBootstrap", "answerWrite"].find((candidate) => STEP_KINDS[candidate].can(m, null));
      more = name !== undefined;
      if (name) {
        m.log.push(`then: ${await STEP_KINDS[name].run(m, hook, random)}`);
        check(m, hook);
      }
    }
    if (m.owed !== null) fail(`the question shown ${shownQuestion(m)} is owed fresh rows, and no query asks it`);
  } catch (failure) {
    const what = failure instanceof Error ? failure.message : String(failure);
    throw new Error(`seed ${seed}, after step ${m.log.length}: ${what}\n${m.log.join("\n")}\n(rerun: MODEL_SEED=${seed})`);
  } finally {
    hook.unmount();
  }
  if (ONE_SEED) console.log(`seed ${seed}:\n${m.log.join("\n")}`);
}

it(ONE_SEED ? `the open and query rules hold for seed ${ONE_SEED}` : `the open and query rules hold over ${SEQUENCES} random sequences`, { timeout: 120_000 }, async () => {
  const seeds = ONE_SEED ? [Number(ONE_SEED)] : Array.from({ length: SEQUENCES }, (_, i) => i + 1);
  for (const seed of seeds) {
    desk.reinstall();
    await runSequence(seed);
  }
});
