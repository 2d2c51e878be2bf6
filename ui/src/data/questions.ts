// The questions the competitor list asks the store, and whose registration dialog is open: plain
// functions over one state. The hook sends the query a step names and feeds back what comes.
//
// - At most one rows query is in flight. The question shown is the only one waiting: a newer one
//   replaces it, and it is sent when the one in flight has answered. An answer is applied only
//   when it is for the question shown.
// - A generation counts what may change an answer (a write answered, a sync, another event taken
//   by the store). An answer serves a wish for fresh rows only when its query was sent at or after
//   the generation the wish was made at: a read sent before a write was answered may not see it.
// - The operator's latest choice is the open competitor: a row click, or a tap on a registration.
//   A tap opens at once when the rows shown hold its competitor; otherwise it waits for the answer
//   of its own question, asked now, and opens only if that answer holds them. The wait ends for
//   good with that answer, with that query's failure, with another question or another choice.
//   A dialog that new rows hide comes back when rows hold its competitor again, unless the
//   question changes while it is hidden.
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
  | { competitorId: string; waitsFor: null }
  // A tap whose competitor the rows shown did not hold: it waits for the answer to `question`
  // from a query sent at generation `since` or later.
  | { competitorId: string; waitsFor: { question: Question; since: number } }
  | null;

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
  choice: Choice;
}

export type Action =
  | { type: "ask"; question: Question }
  | { type: "changed" }
  | { type: "refresh" }
  | { type: "holdLoad" }
  | { type: "releaseLoad" }
  | { type: "eventLoad" }
  | { type: "eventLoaded" }
  | { type: "answered"; rows: readonly DesktopCompetitorRow[] }
  | { type: "failed" }
  | { type: "tap"; competitorId: string }
  | { type: "rowClicked"; competitorId: string }
  | { type: "closed" };

export interface Step {
  state: Questions;
  // The query to send now; it is in flight in `state`.
  send: Question | null;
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
  choice: null,
});

const holds = (rows: readonly DesktopCompetitorRow[], competitorId: string) =>
  rows.some((row) => row.competitorId === competitorId);

// The rows answer the question shown as the store is now.
export const fresh = (state: Questions) =>
  state.answered !== null && same(state.answered.question, state.shown) && state.answered.generation >= state.generation;

// The competitor whose registration dialog shows: the open choice, while the rows hold them.
export function dialogCompetitor(state: Questions): string | null {
  const choice = state.choice;
  return choice !== null && choice.waitsFor === null && holds(state.rows, choice.competitorId) ? choice.competitorId : null;
}

// The query in flight asks the question shown, so its answer or failure is the screen's.
export const inFlightIsShown = (state: Questions) =>
  state.inFlight !== null && !state.inFlight.ofEventLeft && same(state.inFlight.question, state.shown);

const wantFresh = (state: Questions): Questions => (fresh(state) ? state : { ...state, wanted: state.generation });

function settleTap(state: Questions, sent: Asked, rows: readonly DesktopCompetitorRow[] | null): Questions {
  const wait = state.choice?.waitsFor;
  if (!wait || !same(wait.question, sent.question) || sent.generation < wait.since) return state;
  const competitorId = state.choice!.competitorId;
  return { ...state, choice: rows !== null && holds(rows, competitorId) ? { competitorId, waitsFor: null } : null };
}

function reduce(state: Questions, action: Action): Questions {
  switch (action.type) {
    case "ask": {
      if (same(action.question, state.shown)) return state;
      // A tap waits for its own question only; a hidden dialog does not come back for another.
      const keeps = state.choice !== null && state.choice.waitsFor === null && holds(state.rows, state.choice.competitorId);
      const next = { ...state, shown: action.question, choice: keeps ? state.choice : null };
      return fresh(next) ? { ...next, wanted: null } : { ...next, wanted: next.generation };
    }
    case "changed":
      return { ...state, generation: state.generation + 1 };
    case "refresh":
      return wantFresh(state);
    case "holdLoad":
      return { ...state, loadHeld: true };
    case "releaseLoad":
      return { ...state, loadHeld: false };
    case "eventLoad":
      // The rows are of the event left: none is shown or opened until the new event's come. A tap
      // made since waits for those.
      return {
        ...state,
        eventHeld: true,
        rows: NO_ROWS,
        answered: null,
        choice: state.eventHeld ? state.choice : null,
        inFlight: state.inFlight && { ...state.inFlight, ofEventLeft: true },
      };
    // The store took the event, or failed to: the question shown is asked of what it holds.
    case "eventLoaded":
      return state.eventHeld ? wantFresh({ ...state, eventHeld: false }) : state;
    case "answered": {
      const sent = state.inFlight!;
      let next: Questions = { ...state, inFlight: null };
      if (!inFlightIsShown(state)) return next;
      next = { ...next, rows: action.rows, answered: sent };
      if (next.wanted !== null && sent.generation >= next.wanted) next = { ...next, wanted: null };
      return settleTap(next, sent, action.rows);
    }
    case "failed": {
      const sent = state.inFlight!;
      let next: Questions = { ...state, inFlight: null };
      if (!inFlightIsShown(state)) return next;
      // A failure stands: the question is not asked again by itself.
      if (next.wanted !== null && sent.generation >= next.wanted) next = { ...next, wanted: null };
      return settleTap(next, sent, null);
    }
    case "tap": {
      const { competitorId } = action;
      if (holds(state.rows, competitorId)) return { ...state, choice: { competitorId, waitsFor: null } };
      // The rows shown are the answer to its question as the store is now, and they do not hold
      // the competitor.
      if (fresh(state)) return { ...state, choice: null };
      const waitsFor = { question: state.shown, since: state.generation };
      return { ...state, choice: { competitorId, waitsFor }, wanted: state.generation };
    }
    case "rowClicked":
      return { ...state, choice: { competitorId: action.competitorId, waitsFor: null } };
    case "closed":
      return { ...state, choice: null };
  }
}

export function step(state: Questions, action: Action): Step {
  const next = reduce(state, action);
  if (next.inFlight !== null || next.wanted === null || next.loadHeld || next.eventHeld) {
    return { state: next, send: null };
  }
  const sent = { question: next.shown, generation: next.generation, ofEventLeft: false };
  return { state: { ...next, inFlight: sent }, send: next.shown };
}
