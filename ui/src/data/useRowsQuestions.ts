// The search field, the group filter and the rows they ask for, and the open competitor: the
// rules of `questions` wired to the store and to the screen.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ALL_FILTER, type DesktopCompetitorRow, type PaymentGroupPayload } from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import { failureText, type Failures } from "./failures";
import {
  dialogCompetitor,
  fresh,
  initialQuestions,
  inFlightIsShown,
  questionKey,
  step,
  type Action,
  type Question,
  type Questions,
} from "./questions";

export const QUERY_DEBOUNCE_MS = 250;

interface Waiter {
  since: number;
  resolve(): void;
  reject(failure: unknown): void;
}

interface View {
  rows: readonly DesktopCompetitorRow[];
  rowsQuestion: string | null;
  openCompetitorId: string | null;
}

// Takes the waiters `take` says it took, and tells whether it took any.
function settle(waiters: { current: Waiter[] }, take: (waiter: Waiter) => boolean): boolean {
  const left = waiters.current.filter((waiter) => !take(waiter));
  const taken = left.length !== waiters.current.length;
  waiters.current = left;
  return taken;
}

const viewOf = (state: Questions): View => ({
  rows: state.rows,
  rowsQuestion: state.answered && questionKey(state.answered.question),
  openCompetitorId: dialogCompetitor(state),
});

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
  closeCompetitor(): void;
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
  // The row the rows shown hold for a competitor, as they are now.
  rowOf(competitorId: string): DesktopCompetitorRow | undefined;
}

export function useRowsQuestions({ fail, succeed }: Pick<Failures, "fail" | "succeed">): RowsQuestions {
  const [selectedFilter, setFilterShown] = useState(ALL_FILTER);
  const [searchInput, setSearchText] = useState("");
  const machine = useRef<Questions>(initialQuestions({ filterId: ALL_FILTER, query: "" }));
  const [view, setView] = useState<View>(() => viewOf(machine.current));
  const shownView = useRef(view);
  const waiters = useRef<Waiter[]>([]);

  // Kept in a ref, so the function below never changes.
  const run = useRef<(action: Action) => void>(() => {});
  run.current = (action: Action) => {
    const { state, send } = step(machine.current, action);
    machine.current = state;
    if (fresh(state)) {
      settle(waiters, (waiter) => {
        waiter.resolve();
        return true;
      });
    }
    if (send) sendQuery(send);
    const next = viewOf(state);
    const before = shownView.current;
    if (next.rows === before.rows && next.rowsQuestion === before.rowsQuestion && next.openCompetitorId === before.openCompetitorId) {
      return;
    }
    shownView.current = next;
    // New rows are drawn as one non-urgent update, together with a dialog they bring; the rows of
    // an event left go at once, with the pick that drops them.
    if (next.rows !== before.rows && action.type !== "eventLoad") startTransition(() => setView(next));
    else setView(next);
  };
  const dispatch = useCallback((action: Action) => run.current(action), []);

  const sendQuery = (question: Question) => {
    desktopApi.desktopQueryCompetitors(question).then(
      (response) => {
        const shown = inFlightIsShown(machine.current);
        dispatch({ type: "answered", rows: response.rows });
        if (shown) succeed("query");
      },
      (failure: unknown) => {
        const before = machine.current;
        dispatch({ type: "failed" });
        if (!inFlightIsShown(before)) return;
        // Whoever waited for these rows says what failed; otherwise it was the query itself.
        const since = before.inFlight!.generation;
        const taken = settle(waiters, (waiter) => {
          if (waiter.since > since) return false;
          waiter.reject(failure);
          return true;
        });
        if (!taken) fail("query", failureText(failure, "failed_query_competitors"));
      },
    );
  };

  const typed = useRef("");
  const debounce = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(debounce.current), []);

  const setSearchInput = useCallback(
    (text: string) => {
      setSearchText(text);
      if (text === typed.current) return;
      typed.current = text;
      clearTimeout(debounce.current);
      debounce.current = setTimeout(
        () => dispatch({ type: "ask", question: { filterId: machine.current.shown.filterId, query: text } }),
        QUERY_DEBOUNCE_MS,
      );
    },
    [dispatch],
  );

  const setSelectedFilter = useCallback(
    (filterId: string) => {
      setFilterShown(filterId);
      dispatch({ type: "ask", question: { filterId, query: machine.current.shown.query } });
    },
    [dispatch],
  );

  const keepFilterOf = useCallback(
    (groups: readonly PaymentGroupPayload[]) => {
      const filter = machine.current.shown.filterId;
      if (filter !== ALL_FILTER && !groups.some((g) => g.paymentGroupId === filter)) setSelectedFilter(ALL_FILTER);
    },
    [setSelectedFilter],
  );

  const openCompetitor = useCallback(
    (competitorId: string) => {
      setSelectedFilter(ALL_FILTER);
      dispatch({ type: "tap", competitorId });
    },
    [dispatch, setSelectedFilter],
  );

  const plain = useMemo(() => {
    const of = (type: "changed" | "refresh" | "holdLoad" | "releaseLoad" | "eventLoad" | "eventLoaded") => () => dispatch({ type });
    return {
      changed: of("changed"),
      refresh: of("refresh"),
      holdLoad: of("holdLoad"),
      releaseLoad: of("releaseLoad"),
      eventLoad: of("eventLoad"),
      eventLoaded: of("eventLoaded"),
    };
  }, [dispatch]);

  const waitForRows = useCallback(
    () =>
      new Promise<void>((resolve, reject) => {
        dispatch({ type: "refresh" });
        if (fresh(machine.current)) resolve();
        else waiters.current.push({ since: machine.current.generation, resolve, reject });
      }),
    [dispatch],
  );

  const openRow = useCallback((competitorId: string) => dispatch({ type: "rowClicked", competitorId }), [dispatch]);
  const closeCompetitor = useCallback(() => dispatch({ type: "closed" }), [dispatch]);
  const rowOf = useCallback((competitorId: string) => machine.current.rows.find((r) => r.competitorId === competitorId), []);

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
