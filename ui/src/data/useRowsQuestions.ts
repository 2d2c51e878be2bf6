// The search field, the group filter and the rows they ask for, the open competitor and the waits
// for rows: the rules of `questions` wired to the store and to the screen.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ALL_FILTER, type DesktopCompetitorRow, type PaymentGroupPayload } from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import { failureText, type Failures } from "./failures";
import {
  answersShown,
  dialogRow,
  initialQuestions,
  inFlightIsShown,
  questionKey,
  rowsStatus,
  step,
  type Action,
  type Question,
  type Questions,
  type RowsStatus,
} from "./questions";

export const QUERY_DEBOUNCE_MS = 250;

interface Waiter {
  resolve(): void;
  reject(failure: unknown): void;
}

// The registration dialog that shows: its competitor as shown, and which opening it is.
export interface OpenDialog {
  row: DesktopCompetitorRow;
  opening: number;
}

interface View extends RowsStatus {
  rows: readonly DesktopCompetitorRow[];
  rowsQuestion: string | null;
  openDialog: OpenDialog | null;
}

function viewOf(state: Questions, before: View | null): View {
  const row = dialogRow(state);
  const opening = state.choice?.opening ?? 0;
  const status = rowsStatus(state);
  const view: View = {
    rows: state.rows,
    rowsQuestion: state.answered && questionKey(state.answered.question),
    openDialog: row && (before?.openDialog?.row === row && before.openDialog.opening === opening ? before.openDialog : { row, opening }),
    ...status,
  };
  return before !== null && (Object.keys(view) as (keyof View)[]).every((key) => view[key] === before[key]) ? before : view;
}

export interface RowsQuestions extends View {
  selectedFilter: string;
  searchInput: string;
  setSearchInput(text: string): void;
  setSelectedFilter(filter: string): void;
  // A filter whose payment group is not among these any more becomes "all".
  keepFilterOf(groups: readonly PaymentGroupPayload[]): void;
  // A tap on a registration: all competitors, and the competitor's dialog if their rows come.
  openCompetitor(competitorId: string): void;
  openRow(competitorId: string): void;
  // Closes the dialog of that opening (any dialog when none is given).
  closeCompetitor(opening?: number): void;
  // The operator did something else (another dialog opened): a tap waits no longer.
  endTapWait(): void;
  // The operator picked an event: no tap waits and no dialog stays.
  picked(): void;
  // The store may answer differently from now on.
  changed(): void;
  // Asks the question shown as the store is now, unless the rows already answer it so; `ask`
  // also waits for those rows and fails with their query.
  refresh(): void;
  ask(): Promise<void>;
  holdLoad(): void;
  releaseLoad(): void;
  eventLoad(): void;
  // The store took the event, or failed to.
  eventLoaded(): void;
  // The row the rows shown (or the dialog) hold for a competitor, as they are now.
  rowOf(competitorId: string): DesktopCompetitorRow | undefined;
}

export function useRowsQuestions({ fail, succeed }: Pick<Failures, "fail" | "succeed">): RowsQuestions {
  const [selectedFilter, setFilterShown] = useState(ALL_FILTER);
  const [searchInput, setSearchText] = useState("");
  const machine = useRef<Questions>(initialQuestions({ filterId: ALL_FILTER, query: "" }));
  const [view, setView] = useState<View>(() => viewOf(machine.current, null));
  const shownView = useRef(view);
  const waiters = useRef(new Map<number, Waiter>());
  const waiterIds = useRef(0);

  // Kept in a ref, so the function below never changes.
  const run = useRef<(action: Action, failure?: unknown) => void>(() => {});
  run.current = (action: Action, failure?: unknown) => {
    const before = machine.current;
    const { state, send, resolved, rejected } = step(before, action);
    machine.current = state;
    for (const id of resolved) {
      waiters.current.get(id)?.resolve();
      waiters.current.delete(id);
    }
    for (const id of rejected) {
      waiters.current.get(id)?.reject(failure);
      waiters.current.delete(id);
    }
    if (action.type === "failed" && inFlightIsShown(before) && rejected.length === 0) {
      // Whoever waited for these rows says what failed; otherwise it was the query itself.
      fail("query", failureText(failure, "failed_query_competitors"));
    }
    // A failure text goes once good rows for the question shown are on the screen.
    if (answersShown(state) && (action.type === "answered" || !answersShown(before))) succeed("query");
    if (send) sendQuery(send);
    const shown = shownView.current;
    const next = viewOf(state, shown);
    if (next === shown) return;
    shownView.current = next;
    // New rows are drawn as one non-urgent update, together with a dialog they bring; the rows of
    // an event left go at once, with the pick that drops them.
    if (next.rows !== shown.rows && action.type !== "eventLoad") startTransition(() => setView(next));
    else setView(next);
  };
  const dispatch = useCallback((action: Action, failure?: unknown) => run.current(action, failure), []);

  const sendQuery = (question: Question) => {
    desktopApi.desktopQueryCompetitors(question).then(
      (response) => dispatch({ type: "answered", rows: response.rows }),
      (failure: unknown) => dispatch({ type: "failed" }, failure),
    );
  };

  const typed = useRef("");
  const debounce = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(debounce.current), []);

  // Every key the operator types ends a tap's wait, and asks the text again once they pause.
  const setSearchInput = useCallback(
    (text: string) => {
      setSearchText(text);
      typed.current = text;
      dispatch({ type: "stepped" });
      clearTimeout(debounce.current);
      debounce.current = setTimeout(
        () => dispatch({ type: "ask", question: { filterId: machine.current.shown.filterId, query: text } }),
        QUERY_DEBOUNCE_MS,
      );
    },
    [dispatch],
  );

  const askFilter = useCallback(
    (filterId: string) => {
      setFilterShown(filterId);
      dispatch({ type: "ask", question: { filterId, query: machine.current.shown.query } });
    },
    [dispatch],
  );

  const setSelectedFilter = useCallback(
    (filterId: string) => {
      dispatch({ type: "stepped" });
      askFilter(filterId);
    },
    [dispatch, askFilter],
  );

  const keepFilterOf = useCallback(
    (groups: readonly PaymentGroupPayload[]) => {
      const filter = machine.current.shown.filterId;
      if (filter !== ALL_FILTER && !groups.some((g) => g.paymentGroupId === filter)) askFilter(ALL_FILTER);
    },
    [askFilter],
  );

  // A tap asks for all competitors with the text in the field, without waiting for the pause.
  const openCompetitor = useCallback(
    (competitorId: string) => {
      clearTimeout(debounce.current);
      setFilterShown(ALL_FILTER);
      dispatch({ type: "tap", competitorId, question: { filterId: ALL_FILTER, query: typed.current } });
    },
    [dispatch],
  );

  const plain = useMemo(() => {
    type Plain = "changed" | "refresh" | "holdLoad" | "releaseLoad" | "eventLoad" | "eventLoaded" | "picked";
    const of = (type: Plain) => () => dispatch({ type });
    return {
      changed: of("changed"),
      refresh: of("refresh"),
      holdLoad: of("holdLoad"),
      releaseLoad: of("releaseLoad"),
      eventLoad: of("eventLoad"),
      eventLoaded: of("eventLoaded"),
      picked: of("picked"),
      endTapWait: () => dispatch({ type: "stepped" }),
    };
  }, [dispatch]);

  const waitForRows = useCallback(
    () =>
      new Promise<void>((resolve, reject) => {
        const id = ++waiterIds.current;
        waiters.current.set(id, { resolve, reject });
        dispatch({ type: "wait", id });
      }),
    [dispatch],
  );

  const openRow = useCallback((competitorId: string) => dispatch({ type: "rowClicked", competitorId }), [dispatch]);
  const closeCompetitor = useCallback((opening?: number) => dispatch({ type: "closed", opening }), [dispatch]);
  const rowOf = useCallback((competitorId: string) => {
    const state = machine.current;
    return state.rows.find((r) => r.competitorId === competitorId) ?? (state.choice?.competitorId === competitorId ? state.choice.row ?? undefined : undefined);
  }, []);

  return {
    ...view,
    selectedFilter,
    searchInput,
    setSearchInput,
    setSelectedFilter,
    keepFilterOf,
    openCompetitor,
    openRow,
    closeCompetitor,
    ...plain,
    ask: waitForRows,
    rowOf,
  };
}
