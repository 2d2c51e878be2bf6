// The questions the competitor list asks the store, whose registration dialog is open, and who
// waits for rows: plain functions over one state. The hook sends the query a step names, feeds
// back what comes, and settles the waits a step names.
//
// - At most one rows query is in flight. The question shown is the only one waiting: a newer one
//   replaces it, and it is sent when the one in flight has answered. An answer is applied only
//   when it is for the question shown.
// - A generation counts what may change an answer (a write answered, a sync, another event taken
//   by the store). An answer serves a wish for fresh rows only when its query was sent at or after
//   the generation the wish was made at: a read sent before a write was answered may not see it.
// - A tap opens its competitor's dialog at once when the rows shown hold them; otherwise it waits
//   for the answer of its own question, asked now, and opens only if that answer holds them. Any
//   other step of the operator ends the wait for good, and so do that answer, that query's
//   failure and another question.
// - A dialog that has shown stays, with the competitor as it showed them (refreshed by rows that
//   hold them), until the operator closes it or picks an event; rows that do not hold them do not
//   take it away. A close ends only the opening it was made for.
// - Every wait for rows ends with rows that answer the question shown from a query sent at or
//   after its generation, or with the failure of such a query. While one waits, or the question
//   shown is owed an answer, that question is on its way: in flight, or sent as soon as the query
//   in flight, the start-up load or the event's select has answered.
// - From an event's pick until the store has taken it (or failed to), no rows are shown or asked:
//   every answer would be of the event left.
import type { DesktopCompetitorRow } from "../api/contracts";

export interface Question {
  filterId: string;
  query: string;
}

// What a query asks, as one text: rows for the same question are the same list, perhaps changed.
export const questionKey = ({ filterId, query }: Question) => JSON.stringify([filterId, query]);

const same = (a: Question, b: Question) => a.filterId === b.filterId && a.query === b.query;

interface Asked {
  question: Question;
  generation: number;
}

// A query sent before the store was told to take another event: its answer is of the event left.
interface Sent extends Asked {
  ofEventLeft: boolean;
}

export type Choice =
  // The dialog shows, with this row; `opening` tells one opening from the next.
  | { competitorId: string; opening: number; row: DesktopCompetitorRow; waitsFor: null }
  // A tap whose competitor the rows shown did not hold: it waits for the answer to `question`
  // from a query sent at generation `since` or later.
  | { competitorId: string; opening: number; row: null; waitsFor: { question: Question; since: number } }
  | null;

export interface Waiter {
  id: number;
  since: number;
}

export interface Questions {
  shown: Question;
  generation: number;
  // The start-up load is on its way.
  loadHeld: boolean;
  // The store is about to take another event.
  eventHeld: boolean;
  // The question shown wants an answer from a query sent at this generation or later.
  wanted: number | null;
  inFlight: Sent | null;
  rows: readonly DesktopCompetitorRow[];
  // The question the rows answer, and when its query was sent; null while the rows answer none.
  answered: Asked | null;
  // The question whose latest query failed, until rows answer it.
  failed: Question | null;
  choice: Choice;
  openings: number;
  // Those who wait for rows as the store is now (a save, an event load).
  waiters: readonly Waiter[];
}

export type Action =
  | { type: "ask"; question: Question }
  | { type: "changed" }
  | { type: "refresh" }
  | { type: "wait"; id: number }
  | { type: "holdLoad" }
  | { type: "releaseLoad" }
  | { type: "eventLoad" }
  | { type: "eventLoaded" }
  | { type: "answered"; rows: readonly DesktopCompetitorRow[] }
  | { type: "failed" }
  // A tap asks `question` (all competitors, the text in the search field) at once.
  | { type: "tap"; competitorId: string; question: Question }
  | { type: "rowClicked"; competitorId: string }
  // Any other step of the operator (a key typed, another dialog opened); or the page's event
  // changed under a tap.
  | { type: "stepped" }
  | { type: "picked" }
  | { type: "closed"; opening?: number };

export interface Step {
  state: Questions;
  // The query to send now; it is in flight in `state`.
  send: Question | null;
  // The waits that end now: with the rows shown, or with the failure of the query in flight.
  resolved: number[];
  rejected: number[];
}

const NO_ROWS: readonly DesktopCompetitorRow[] = [];

// Nothing is sent until the start-up load releases it.
export const initialQuestions = (shown: Question): Questions => ({
  shown,
  generation: 0,
  loadHeld: true,
  eventHeld: false,
  wanted: 0,
  inFlight: null,
  rows: NO_ROWS,
  answered: null,
  failed: null,
  choice: null,
  openings: 0,
  waiters: [],
});

const rowOf = (rows: readonly DesktopCompetitorRow[], competitorId: string) => rows.find((row) => row.competitorId === competitorId);

// The rows answer the question shown as the store is now.
export const fresh = (state: Questions) =>
  state.answered !== null && same(state.answered.question, state.shown) && state.answered.generation >= state.generation;

// The competitor whose registration dialog shows, as it shows them.
export const dialogRow = (state: Questions): DesktopCompetitorRow | null => state.choice?.row ?? null;

// The query in flight asks the question shown, so its answer or failure is the screen's.
export const inFlightIsShown = (state: Questions) =>
  state.inFlight !== null && !state.inFlight.ofEventLeft && same(state.inFlight.question, state.shown);

// Rows for the question shown are on their way.
export const rowsOnTheirWay = (state: Questions) => state.wanted !== null || inFlightIsShown(state);

// What the list says of its rows.
export interface RowsStatus {
  // Rows for the question shown are on their way.
  loading: boolean;
  // The question shown failed, and nothing asks it now.
  failed: boolean;
  // The rows shown answer an earlier question, and the shown one is on its way.
  earlier: boolean;
}

export function rowsStatus(state: Questions): RowsStatus {
  const loading = rowsOnTheirWay(state);
  return {
    loading,
    failed: !loading && state.failed !== null && same(state.failed, state.shown),
    earlier: loading && state.rows.length > 0 && state.answered !== null && !same(state.answered.question, state.shown),
  };
}

// The rows shown are a good answer to the question shown.
export const answersShown = (state: Questions) =>
  state.answered !== null && same(state.answered.question, state.shown) && !(state.failed !== null && same(state.failed, state.shown));

const wantFresh = (state: Questions): Questions => (fresh(state) ? state : { ...state, wanted: state.generation });

const waiting = (choice: Choice) => choice !== null && choice.waitsFor !== null;

// The operator did something else: a tap's wait ends; a dialog that shows stays.
const endWait = (state: Questions): Questions => (waiting(state.choice) ? { ...state, choice: null } : state);

function opened(state: Questions, row: DesktopCompetitorRow): Questions {
  const opening = state.openings + 1;
  return { ...state, openings: opening, choice: { competitorId: row.competitorId, opening, row, waitsFor: null } };
}

function settleTap(state: Questions, sent: Asked, rows: readonly DesktopCompetitorRow[] | null): Questions {
  const wait = state.choice?.waitsFor;
  if (!wait || !same(wait.question, sent.question) || sent.generation < wait.since) return state;
  const row = rows && rowOf(rows, state.choice!.competitorId);
  return row ? opened(state, row) : { ...state, choice: null };
}

function ask(state: Questions, question: Question): Questions {
  // The same question asked again is asked again, unless the rows answer it as the store is now.
  if (same(question, state.shown)) return wantFresh(state);
  const next = endWait({ ...state, shown: question });
  return fresh(next) ? { ...next, wanted: null } : { ...next, wanted: next.generation };
}

function reduce(state: Questions, action: Action): Questions {
  switch (action.type) {
    case "ask":
      return ask(state, action.question);
    case "changed":
      return { ...state, generation: state.generation + 1 };
    case "refresh":
      return wantFresh(state);
    case "wait":
      return wantFresh({ ...state, waiters: [...state.waiters, { id: action.id, since: state.generation }] });
    case "holdLoad":
      return { ...state, loadHeld: true };
    case "releaseLoad":
      return { ...state, loadHeld: false };
    case "eventLoad":
      // The rows are of the event left: none is shown until the new event's come, and those are
      // on their way from now.
      return {
        ...state,
        eventHeld: true,
        rows: NO_ROWS,
        answered: null,
        wanted: state.generation,
        inFlight: state.inFlight && { ...state.inFlight, ofEventLeft: true },
      };
    // The store took the event, or failed to: the question shown is asked of what it holds.
    case "eventLoaded":
      return state.eventHeld ? wantFresh({ ...state, eventHeld: false }) : state;
    case "answered": {
      const sent = state.inFlight!;
      let next: Questions = { ...state, inFlight: null };
      if (!inFlightIsShown(state)) return next;
      next = { ...next, rows: action.rows, answered: sent, failed: null };
      if (next.wanted !== null && sent.generation >= next.wanted) next = { ...next, wanted: null };
      // The dialog that shows takes its competitor's fresh row.
      const choice = next.choice;
      const row = choice?.row && rowOf(action.rows, choice.competitorId);
      if (choice?.row && row) next = { ...next, choice: { ...choice, row } };
      return settleTap(next, sent, action.rows);
    }
    case "failed": {
      const sent = state.inFlight!;
      let next: Questions = { ...state, inFlight: null };
      if (!inFlightIsShown(state)) return next;
      // A failure stands: the question is not asked again by itself.
      next = { ...next, failed: sent.question };
      if (next.wanted !== null && sent.generation >= next.wanted) next = { ...next, wanted: null };
      return settleTap(next, sent, null);
    }
    case "tap": {
      const next = endWait(ask(state, action.question));
      const row = rowOf(next.rows, action.competitorId);
      if (row) return opened(next, row);
      // The rows shown are the answer to its question as the store is now, and they do not hold
      // the competitor.
      if (fresh(next)) return { ...next, choice: null };
      const opening = next.openings + 1;
      const waitsFor = { question: next.shown, since: next.generation };
      return { ...next, openings: opening, choice: { competitorId: action.competitorId, opening, row: null, waitsFor }, wanted: next.generation };
    }
    case "rowClicked": {
      const row = rowOf(state.rows, action.competitorId);
      return row ? opened(state, row) : state;
    }
    case "stepped":
      return endWait(state);
    case "picked":
      return { ...state, choice: null };
    case "closed":
      return action.opening === undefined || state.choice?.opening === action.opening ? { ...state, choice: null } : state;
  }
}

export function step(state: Questions, action: Action): Step {
  let next = reduce(state, action);
  const resolved: number[] = [];
  const rejected: number[] = [];
  if (next.waiters.length > 0) {
    // Rows of the question shown from a query sent at or after a wait's generation end it; the
    // failure of such a query ends it too.
    const answered = next.answered !== null && same(next.answered.question, next.shown) ? next.answered.generation : null;
    const failedAt = action.type === "failed" && inFlightIsShown(state) ? state.inFlight!.generation : null;
    const left = next.waiters.filter((waiter) => {
      if (answered !== null && answered >= waiter.since) resolved.push(waiter.id);
      else if (failedAt !== null && failedAt >= waiter.since) rejected.push(waiter.id);
      else return true;
      return false;
    });
    if (left.length !== next.waiters.length) next = { ...next, waiters: left };
  }
  if (next.inFlight !== null || next.wanted === null || next.loadHeld || next.eventHeld) {
    return { state: next, send: null, resolved, rejected };
  }
  const sent = { question: next.shown, generation: next.generation, ofEventLeft: false };
  return { state: { ...next, inFlight: sent }, send: next.shown, resolved, rejected };
}
