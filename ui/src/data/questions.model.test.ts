// The open, wait and query rules of the desk data hook against a small model, on the fake bridge:
// seeded random sequences of what the operator does (typing, the filter, a tap on a registration
// in the recent panel or in the list of all registrations, a row opened, the dialog closed or
// saved, another dialog opened and closed, a settings save, an event picked), what the store does
// (a query, a select, a bootstrap or a write answered, failed, held, or a query that never
// answers) and what the portal does (a sync, with its reload). After every step:
// - loading: when nothing is on its way (no command unanswered, no search text waiting for its
//   pause), nothing says it is loading and no wait is open: no save spins, no event loads;
// - one dialog: while another dialog is open, no registration dialog shows;
// - tap: a registration dialog shows only for the operator's own choice: a row, or a tap after
//   which the operator has done nothing else, in the event it was made in, whose rows (shown at
//   once, or its own question's answer) held the competitor;
// - stays: a dialog that has shown stays until the operator closes or saves it or picks an event;
// - rows: the rows shown are the newest answer applied, read after the store took the event, and
//   an answer is applied only when it is for the question shown;
// - queries: at most one rows query is in flight, none is sent for a question not shown, nor for
//   one the rows shown answer as the store is now;
// - failure text: the query's failure text goes once good rows for the question shown are shown;
// and at the end, once the store has answered everything, the rows answer the question shown as
// the store is then (unless its query failed, or one never answered).
//
// Every sequence runs; a failure names its property, its seed and its steps, and the counts per
// property are given. `MODEL_SEED=<seed> npx vitest run src/data/questions.model` runs one alone
// and prints its steps.
import { act } from "@testing-library/react";
import { expect, it } from "vitest";
import { ALL_FILTER, type DesktopQueryCompetitorsRequest } from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { elapse, settle, type FakeCall } from "../test/fakeBridge";
import { mount, type Hook, fakeDesk } from "../test/desk";
import { bootstrap, competitor, event, eventState, mutation, paymentGroup, queryResult, syncStatus } from "../test/records";
import { translate } from "../text/translations";
import { QUERY_DEBOUNCE_MS } from "./useDesktopData";

const SEQUENCES = 400;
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
const EVENTS = ["e1", "e2", "e3"];
const OTHER_DIALOGS = ["newcomer", "settings", "picker", "all registrations"] as const;
type OtherDialog = (typeof OTHER_DIALOGS)[number];
const WRITES = ["desktop_set_competition_group", "desktop_create_registration"];
const STORE_FAILURE = "database is locked";
const QUERY_FAILED = translate("failed_query_competitors");

const PROPERTIES = ["loading", "one dialog", "tap", "stays", "rows", "queries", "failure text", "end"] as const;
type Property = (typeof PROPERTIES)[number];

// The rules a sequence broke, each with the step at which it first did: a sequence goes on after
// a break (the model takes what the hook shows), so that every rule is counted.
type Broken = Map<Property, { step: number; what: string }>;
let broken: Broken = new Map();
let stepsSoFar = 0;
function fail(property: Property, what: string) {
  if (!broken.has(property)) broken.set(property, { step: stepsSoFar, what: `[${property}] ${what}` });
}

const keyOf = (filterId: string, query: string) => JSON.stringify([filterId, query]);

// A rows query as the model saw it go.
interface Query {
  question: string;
  // The store's changes the desk had heard of when it was sent.
  version: number;
  // It was on its way when the desk asked the store for an event: its answer is of the event left.
  ofEventLeft: boolean;
  // The rows' epoch it was sent in: a select sent since makes it one of the event left.
  epoch: number;
  outcome: "waiting" | "answered" | "failed" | "never";
  rows: string[];
  // Answered while its question was the one shown and its event the one taken.
  applied: boolean;
}

type Choice =
  | null
  // The dialog shows (or, with `maybe`, may show: the hook could not have known better).
  | { kind: "open"; id: string; maybe: boolean }
  // A tap waiting for the answer to its question; `endedMaybe`: the rows shown then answered its
  // question, perhaps as the store was, so its wait may have ended at once.
  | { kind: "waits"; id: string; question: string; version: number; endedMaybe: boolean };

interface Model {
  version: number;
  inRegister: Set<string>;
  registerAt: Map<number, Set<string>>;
  syncs: number;
  filter: string;
  typed: string;
  debounced: string;
  debounceLeft: number | null;
  // Bumped whenever a select goes to the store: every answer on its way is of the event left.
  epoch: number;
  picked: string;
  // The picked event's lists are in: the recent panel lists its registrations.
  eventReady: boolean;
  storeEvent: string;
  choice: Choice;
  ended: string;
  other: OtherDialog | null;
  saving: { id: string; done: boolean } | null;
  stalled: boolean;
  reloadKey: number;
  queries: Map<FakeCall, Query>;
  order: Query[];
  bootstrapEvent: Map<FakeCall, string>;
  // The bridge's calls looked at so far.
  seen: number;
  log: string[];
}

const shownQuestion = (m: Model) => keyOf(m.filter, m.debounced);

function answerRows(register: Set<string>, { filterId, query }: DesktopQueryCompetitorsRequest) {
  return COMPETITORS.filter(
    (id) =>
      register.has(id) &&
      (filterId === ALL_FILTER || GROUP.competitorIds.includes(id)) &&
      LAST_NAMES[id].toLowerCase().startsWith(query.toLowerCase()),
  );
}

const rowsOf = (ids: string[]) => queryResult(ids.map((id) => competitor(id, { lastName: LAST_NAMES[id] })));
const requestOf = (call: FakeCall) => call.args.request as DesktopQueryCompetitorsRequest;
const questionOf = (call: FakeCall) => keyOf(requestOf(call).filterId, requestOf(call).query);
const syncTime = (n: number) => `2025-05-10T09:${String(n).padStart(2, "0")}:00Z`;

// The newest answer applied since the last select, which the rows shown must be.
const lastApplied = (m: Model) => [...m.order].reverse().find((q) => q.applied && q.epoch === m.epoch) ?? null;

// Any other step of the operator ends a tap's wait.
function stepped(m: Model, what: string) {
  if (m.choice?.kind === "waits") {
    m.ended = `tap on ${m.choice.id}: then ${what}`;
    m.choice = null;
  }
}

function questionChanged(m: Model, filter: string, debounced: string) {
  m.filter = filter;
  m.debounced = debounced;
}

const opened = (m: Model, id: string, maybe = false) => {
  m.choice = { kind: "open", id, maybe };
};

interface Step {
  weight: number;
  operator?: boolean;
  // Whether the step can be taken now; `dialog` is the competitor whose dialog shows.
  can(m: Model, dialog: string | null): boolean;
  run(m: Model, hook: Hook, random: Random): Promise<string>;
}

const pendingQueries = (m: Model) => desk.native.pending("desktop_query_competitors").filter((call) => m.queries.get(call)?.outcome !== "never");
const pendingWrites = () => WRITES.flatMap((cmd) => desk.native.pending(cmd));

// The operator can act only on the desk itself: no other dialog, no save spinning.
const atDesk = (m: Model, dialog: string | null) => m.other === null && m.saving === null && dialog === null;

function tapped(m: Model, hook: Hook, id: string) {
  stepped(m, "another tap");
  act(() => hook.result.current.openCompetitor(id));
  // A tap shows all competitors, with the text in the field.
  questionChanged(m, ALL_FILTER, m.typed);
  m.debounceLeft = null;
  const question = shownQuestion(m);
  const shown = hook.result.current.rows.map((r) => r.competitorId);
  const rowsShown = lastApplied(m);
  if (shown.includes(id)) opened(m, id);
  else m.choice = { kind: "waits", id, question, version: m.version, endedMaybe: rowsShown?.question === question };
}

// A rows query has settled: a tap that waited for its question's answer opens or ends.
function settleTap(m: Model, query: Query) {
  const choice = m.choice;
  if (choice?.kind !== "waits" || !query.applied && query.outcome === "answered") return;
  if (query.question !== choice.question || query.ofEventLeft || query.epoch !== m.epoch) return;
  if (query.outcome === "failed") {
    m.choice = null;
    m.ended = `tap on ${choice.id}: its own query failed`;
    return;
  }
  if (!query.rows.includes(choice.id)) {
    m.choice = null;
    m.ended = `tap on ${choice.id}: its own answer did not hold them`;
    return;
  }
  // Read before the tap, it may be older than what the tap waits for; or the wait ended at once.
  opened(m, choice.id, choice.endedMaybe || query.version < choice.version);
}

function settleQuery(m: Model, call: FakeCall, outcome: "answered" | "failed") {
  const query = m.queries.get(call)!;
  query.outcome = outcome;
  const current = !query.ofEventLeft && query.epoch === m.epoch && query.question === shownQuestion(m);
  if (outcome === "answered") {
    query.rows = answerRows(m.registerAt.get(query.version)!, requestOf(call));
    query.applied = current;
    // The dialog that shows keeps its competitor whatever the rows hold.
  }
  if (current) settleTap(m, query);
}

const bootstrapAnswer = (m: Model, call: FakeCall) =>
  bootstrap({
    events: EVENTS.map((id) => event(id)),
    paymentGroups: [GROUP],
    eventState: eventState(m.bootstrapEvent.get(call) ?? m.storeEvent),
    syncStatus: syncStatus({ lastSuccessfulSyncAt: syncTime(m.syncs) }),
  });

const changed = (m: Model) => {
  m.version++;
  m.registerAt.set(m.version, new Set(m.inRegister));
};

// The save the registration dialog runs, closing the dialog when it succeeds.
function save(m: Model, hook: Hook, random: Random): string {
  const data = hook.result.current;
  const id = data.openDialog!.row.competitorId;
  const opening = data.openDialog!.opening;
  const group = random.next() < 0.5;
  const saving = { id, done: false };
  m.saving = saving;
  let done!: Promise<boolean>;
  act(() => {
    done = group ? data.selectCompetitionGroupForCompetitor(id, "N21") : data.selectCourseForCompetitor(id, random.pick(["A", "B"]));
  });
  void done.then((ok) => {
    saving.done = true;
    if (ok) act(() => hook.result.current.closeCompetitor(opening));
    else (saving as { failed?: boolean }).failed = true;
  });
  return `save ${id}'s ${group ? "group" : "course"}`;
}

const STEP_KINDS: Record<string, Step> = {
  type: {
    operator: true,
    weight: 4,
    can: atDesk,
    run: async (m, hook, random) => {
      const text = random.pick(TEXTS);
      stepped(m, "typing");
      act(() => hook.result.current.setSearchInput(text));
      m.typed = text;
      m.debounceLeft = QUERY_DEBOUNCE_MS;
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
    can: atDesk,
    run: async (m, hook) => {
      const filter = FILTERS.find((f) => f !== m.filter)!;
      stepped(m, "a filter");
      act(() => hook.result.current.setSelectedFilter(filter));
      questionChanged(m, filter, m.debounced);
      await settle();
      return `filter ${filter}`;
    },
  },
  tap: {
    operator: true,
    weight: 3,
    can: (m, dialog) => atDesk(m, dialog) && m.eventReady,
    run: async (m, hook, random) => {
      // Half the time someone the search text finds, whom its rows may bring.
      const found = answerRows(m.inRegister, { filterId: ALL_FILTER, query: m.typed });
      const id = found.length > 0 && random.next() < 0.5 ? random.pick(found) : random.pick(COMPETITORS);
      tapped(m, hook, id);
      await settle();
      return `tap ${id} in the recent panel`;
    },
  },
  row: {
    operator: true,
    weight: 3,
    can: (m, dialog) => atDesk(m, dialog) && (lastApplied(m)?.rows.length ?? 0) > 0,
    run: async (m, hook, random) => {
      const rows = hook.result.current.rows.map((r) => r.competitorId);
      if (rows.length === 0) return "look at no rows";
      const id = random.pick(rows);
      stepped(m, "a row click");
      act(() => hook.result.current.openRow(id));
      opened(m, id);
      await settle();
      return `open row ${id}`;
    },
  },
  close: {
    operator: true,
    weight: 2,
    can: (m, dialog) => dialog !== null && m.saving === null && m.other === null,
    run: async (m, hook) => {
      const opening = (hook.result.current as { openDialog?: { opening: number } | null }).openDialog?.opening;
      act(() => hook.result.current.closeCompetitor(opening));
      m.choice = null;
      await settle();
      return "close the dialog";
    },
  },
  save: {
    operator: true,
    weight: 3,
    can: (m, dialog) => dialog !== null && m.saving === null && m.other === null && m.picked !== "",
    run: async (m, hook, random) => {
      const what = save(m, hook, random);
      await settle();
      return what;
    },
  },
  openOther: {
    operator: true,
    weight: 2,
    can: atDesk,
    run: async (m, hook, random) => {
      const kind = random.pick(OTHER_DIALOGS);
      stepped(m, `the ${kind} dialog opened`);
      m.other = kind;
      // The screen tells the data hook of every dialog that opens.
      act(() => (hook.result.current as { endTapWait?: () => void }).endTapWait?.());
      await settle();
      return `open the ${kind} dialog`;
    },
  },
  closeOther: {
    operator: true,
    weight: 2,
    can: (m) => m.other !== null,
    run: async (m, hook, random) => {
      const kind = m.other!;
      m.other = null;
      // A settings save and a newcomer added run the start-up load again.
      if ((kind === "settings" || kind === "newcomer") && random.next() < 0.5) {
        m.reloadKey++;
        changed(m);
        hook.rerender({ reloadKey: m.reloadKey });
        await settle();
        return `save in the ${kind} dialog`;
      }
      await settle();
      return `close the ${kind} dialog`;
    },
  },
  pick: {
    operator: true,
    weight: 3,
    can: (m) => m.other === "picker",
    run: async (m, hook, random) => {
      const id = random.pick(EVENTS);
      m.other = null;
      m.choice = null;
      m.ended = `an event picked`;
      m.picked = id;
      act(() => hook.result.current.setSelectedEventId(id));
      await settle();
      return `pick ${id}`;
    },
  },
  tapInAll: {
    operator: true,
    weight: 3,
    // The list loads the registrations of the event picked, also while its select waits.
    can: (m) => m.other === "all registrations" && m.picked !== "",
    run: async (m, hook, random) => {
      const id = random.pick(COMPETITORS);
      // A row of the list closes it and then opens the competitor.
      m.other = null;
      tapped(m, hook, id);
      await settle();
      return `tap ${id} in the list of all registrations`;
    },
  },
  answerQuery: {
    weight: 6,
    can: (m) => pendingQueries(m).length > 0,
    run: async (m) => {
      const call = pendingQueries(m)[0];
      settleQuery(m, call, "answered");
      const query = m.queries.get(call)!;
      await call.resolve(rowsOf(query.rows));
      return `answer ${query.question} with ${JSON.stringify(query.rows)}`;
    },
  },
  failQuery: {
    weight: 2,
    can: (m) => pendingQueries(m).length > 0,
    run: async (m) => {
      const call = pendingQueries(m)[0];
      settleQuery(m, call, "failed");
      await call.reject(STORE_FAILURE);
      return `fail ${questionOf(call)}`;
    },
  },
  // Rare: a query that never answers.
  stallQuery: {
    weight: 0.15,
    can: (m) => !m.stalled && pendingQueries(m).length > 0,
    run: async (m) => {
      const call = pendingQueries(m)[0];
      m.queries.get(call)!.outcome = "never";
      m.stalled = true;
      return `${questionOf(call)} never answers`;
    },
  },
  answerWrite: {
    weight: 2,
    can: () => pendingWrites().length > 0,
    run: async (m) => {
      const write = pendingWrites()[0];
      changed(m);
      const args = write.args.request as { eventId: string; competitorId: string; courseId?: string };
      if (write.cmd === "desktop_create_registration") await write.resolve(mutation(args.eventId, { [args.competitorId]: args.courseId! }));
      else await write.resolve(null);
      return `the store answers ${write.cmd}`;
    },
  },
  failWrite: {
    weight: 1,
    can: () => pendingWrites().length > 0,
    run: async (m) => {
      const write = pendingWrites()[0];
      // The store may have written it either way.
      changed(m);
      await write.reject(STORE_FAILURE);
      return `${write.cmd} fails`;
    },
  },
  answerSelect: {
    weight: 3,
    can: () => desk.native.pending("desktop_select_event").length > 0,
    run: async (m) => {
      const call = desk.native.pending("desktop_select_event")[0];
      const id = call.args.eventId as string;
      m.storeEvent = id;
      changed(m);
      await call.resolve(eventState(id));
      return `the store takes ${id}`;
    },
  },
  failSelect: {
    weight: 1,
    can: () => desk.native.pending("desktop_select_event").length > 0,
    run: async (m) => {
      const call = desk.native.pending("desktop_select_event")[0];
      changed(m);
      await call.reject(STORE_FAILURE);
      return `the select of ${String(call.args.eventId)} fails`;
    },
  },
  sync: {
    weight: 2,
    can: (m) => m.syncs < 50,
    run: async (m, hook, random) => {
      // Half the time the one whose dialog shows: a sync may take them out of the rows.
      const chosen = hook.result.current.openDialog?.row.competitorId ?? null;
      const id = chosen && random.next() < 0.5 ? chosen : random.pick(CHANGING);
      if (m.inRegister.has(id)) m.inRegister.delete(id);
      else m.inRegister.add(id);
      changed(m);
      m.syncs++;
      await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: syncTime(m.syncs) }));
      return `a sync ${m.inRegister.has(id) ? "adds" : "removes"} ${id}`;
    },
  },
  answerBootstrap: {
    weight: 2,
    can: () => desk.native.pending("desktop_bootstrap").length > 0,
    run: async (m) => {
      const call = desk.native.pending("desktop_bootstrap")[0];
      await call.resolve(bootstrapAnswer(m, call));
      return "a bootstrap answers";
    },
  },
  failBootstrap: {
    weight: 1,
    can: () => desk.native.pending("desktop_bootstrap").length > 0,
    run: async () => {
      const call = desk.native.pending("desktop_bootstrap")[0];
      await call.reject(STORE_FAILURE);
      return "a bootstrap fails";
    },
  },
};

const STEP_NAMES = Object.keys(STEP_KINDS);

// What the list says of rows on their way; the screen shows it while no rows are shown.
const listLoading = (hook: Hook) => {
  const data = hook.result.current as { rowsLoading?: boolean };
  return data.rowsLoading ?? false;
};

function check(m: Model, hook: Hook) {
  const data = hook.result.current;
  // What went since the last step, in the order it went.
  for (const call of desk.native.calls.slice(m.seen)) {
    if (call.cmd === "desktop_select_event") {
      m.epoch++;
      for (const query of m.queries.values()) if (query.outcome === "waiting") query.ofEventLeft = true;
    } else if (call.cmd === "desktop_bootstrap") m.bootstrapEvent.set(call, m.storeEvent);
    else if (call.cmd === "desktop_query_competitors") {
      const question = questionOf(call);
      const query: Query = { question, version: m.version, ofEventLeft: false, epoch: m.epoch, outcome: "waiting", rows: [], applied: false };
      m.queries.set(call, query);
      m.order.push(query);
      if (question !== shownQuestion(m)) fail("queries", `a query was sent for ${question}, which the screen does not show (${shownQuestion(m)})`);
      const shown = lastApplied(m);
      if (shown && shown.question === question && shown.version >= m.version) {
        fail("queries", `a query was sent for ${question}, which the rows shown answer as the store is now`);
      }
    }
  }
  m.seen = desk.native.calls.length;
  if (desk.native.pending("desktop_query_competitors").length > 1) fail("queries", "more than one rows query is in flight");

  // A save that succeeded closed its dialog; one that failed leaves it.
  if (m.saving?.done) {
    if (!(m.saving as { failed?: boolean }).failed && m.choice?.kind === "open" && m.choice.id === m.saving.id) m.choice = null;
    m.saving = null;
  }

  // Rows.
  const rows = data.rows.map((r) => r.competitorId);
  const applied = lastApplied(m);
  const expectedRows = applied?.rows ?? [];
  if (JSON.stringify(rows) !== JSON.stringify(expectedRows)) {
    fail("rows", `the rows shown ${JSON.stringify(rows)} are not the newest answer applied since the event was taken (${JSON.stringify(expectedRows)} for ${applied?.question ?? "none"})`);
  }

  // Dialogs.
  const shown = data.openDialog?.row.competitorId ?? null;
  if (m.other !== null && shown !== null) fail("one dialog", `${shown}'s registration dialog shows over the ${m.other} dialog`);
  const choice = m.choice;
  if (choice?.kind === "open" && choice.maybe) {
    // The hook could not know better: what it shows decides.
    if (shown === choice.id) opened(m, choice.id);
    else if (shown === null) m.choice = null;
  }
  const expected = m.choice?.kind === "open" ? m.choice.id : null;
  if (shown !== expected) {
    if (shown !== null) {
      const why = m.choice?.kind === "waits" ? `its tap still waits` : m.ended ? `(${m.ended})` : "nobody chose them";
      fail("tap", `a dialog shows for ${shown}: ${why}; the operator's choice is ${expected ?? "none"}`);
    } else fail("stays", `${expected}'s dialog, which the operator opened and did not close, is gone`);
    m.choice = shown === null ? null : { kind: "open", id: shown, maybe: false };
  }

  // Waits: nothing on its way, nothing says loading.
  const onItsWay = desk.native.pending().length > 0 || m.debounceLeft !== null;
  if (!onItsWay) {
    const says: string[] = [];
    if (data.loading) says.push("the desk loading");
    if (data.eventLoading) says.push("the event loading");
    if (listLoading(hook) || (rows.length === 0 && (data.loading || data.eventLoading || data.rowsQuestion === null) && !("rowsLoading" in data))) {
      says.push("the list loading");
    }
    if (data.submittingCompetitorIds.size > 0) says.push(`a save spinning for ${[...data.submittingCompetitorIds].join(", ")}`);
    if (m.saving !== null) says.push(`${m.saving.id}'s save not ended`);
    if (says.length > 0) fail("loading", `nothing is on its way, and yet: ${says.join("; ")}`);
  }

  // The query's failure text, once good rows for the question shown are shown.
  if (data.error === QUERY_FAILED && applied && applied.question === shownQuestion(m)) {
    const settled = [...m.order].reverse().find((q) => q.question === applied.question && q.epoch === m.epoch && (q.outcome === "failed" || q.applied));
    if (settled === applied) fail("failure text", `"${QUERY_FAILED}" stands over good rows for the question shown`);
  }
}

interface Outcome {
  seed: number;
  broken: Broken;
  log: string[];
}

async function runSequence(seed: number): Promise<Outcome> {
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
    epoch: 0,
    picked: "",
    eventReady: false,
    storeEvent: "e1",
    choice: null,
    ended: "",
    other: null,
    saving: null,
    stalled: false,
    reloadKey: 0,
    queries: new Map(),
    order: [],
    bootstrapEvent: new Map(),
    seen: 0,
    log: [],
  };
  broken = new Map();
  stepsSoFar = 0;
  const hook = mount();
  await settle();
  try {
    check(m, hook);
    for (let n = 0; n < STEPS; n++) {
      // The page's event is the store's once a bootstrap has told it.
      m.picked = hook.result.current.selectedEventId;
      m.eventReady = m.picked !== "" && hook.result.current.loadedEventId === m.picked;
      const dialog = hook.result.current.openDialog?.row.competitorId ?? null;
      const open = STEP_NAMES.filter((name) => STEP_KINDS[name].can(m, dialog));
      const weight = (name: string) => STEP_KINDS[name].weight * (STEP_KINDS[name].operator ? pace : 1);
      const total = open.reduce((sum, name) => sum + weight(name), 0);
      let at = random.next() * total;
      const name = open.find((candidate) => (at -= weight(candidate)) < 0) ?? open[open.length - 1];
      m.log.push(`${n + 1}. ${await STEP_KINDS[name].run(m, hook, random)}`);
      stepsSoFar = n + 1;
      if (ONE_SEED) m.log.push(`   (${desk.native.pending().map((c) => c.cmd.replace("desktop_", "")).join(" ")}; rows ${hook.result.current.rowsQuestion}, event ${hook.result.current.selectedEventId}/${hook.result.current.loadedEventId}${hook.result.current.loading ? ", loading" : ""}${hook.result.current.eventLoading ? ", event loading" : ""})`);
      check(m, hook);
    }
    // The operator leaves the desk as it is; the store answers whatever is left.
    for (let left = 0; left < 200; left++) {
      if (m.debounceLeft !== null) {
        m.log.push(`then: ${await STEP_KINDS.wait.run(m, hook, random)}`);
        stepsSoFar++;
        check(m, hook);
        continue;
      }
      const name = ["answerQuery", "answerBootstrap", "answerSelect", "answerWrite"].find((candidate) => STEP_KINDS[candidate].can(m, null));
      if (!name) break;
      m.log.push(`then: ${await STEP_KINDS[name].run(m, hook, random)}`);
      stepsSoFar++;
      check(m, hook);
    }
    const shown = lastApplied(m);
    const last = [...m.order].reverse().find((q) => q.question === shownQuestion(m) && q.epoch === m.epoch && q.outcome !== "waiting");
    if (!m.stalled && last?.outcome !== "failed") {
      const asNow = answerRows(m.inRegister, JSON.parse(`{"filterId":${JSON.stringify(m.filter)},"query":${JSON.stringify(m.debounced)}}`));
      if (shown?.question !== shownQuestion(m) || JSON.stringify(shown.rows) !== JSON.stringify(asNow)) {
        fail("end", `with everything answered the rows shown (${JSON.stringify(shown?.rows ?? [])} for ${shown?.question ?? "none"}) do not answer ${shownQuestion(m)} as the store is now (${JSON.stringify(asNow)})`);
      }
    }
  } finally {
    hook.unmount();
  }
  return { seed, broken, log: m.log };
}

it(
  ONE_SEED ? `the open, wait and query rules hold for seed ${ONE_SEED}` : `the open, wait and query rules hold over ${SEQUENCES} random sequences`,
  { timeout: 300_000 },
  async () => {
    const seeds = ONE_SEED ? [Number(ONE_SEED)] : Array.from({ length: SEQUENCES }, (_, i) => i + 1);
    const outcomes: Outcome[] = [];
    for (const seed of seeds) {
      desk.reinstall();
      const outcome = await runSequence(seed);
      if (ONE_SEED) console.log(`seed ${seed}:\n${outcome.log.join("\n")}`);
      outcomes.push(outcome);
    }
    const failed = outcomes.filter((o) => o.broken.size > 0);
    const report = PROPERTIES.flatMap((property) => {
      const breaking = failed.filter((o) => o.broken.has(property));
      if (breaking.length === 0) return [];
      const first = breaking[0];
      const { step, what } = first.broken.get(property)!;
      return [`${property}: broken in ${breaking.length} of ${seeds.length} sequences; first seed ${first.seed}, at step ${step}: ${what}\n${first.log.slice(0, step).join("\n")}\n(rerun: MODEL_SEED=${first.seed})`];
    });
    expect(report.join("\n\n"), `${failed.length} of ${seeds.length} sequences broke a rule`).toBe("");
  },
);
