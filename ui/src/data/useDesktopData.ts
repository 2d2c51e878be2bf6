// The desk's data: everything the screen shows from the native side, kept current by a few rules
// that each run again when their inputs change. Overlapping requests are kept in order in two
// ways: a load that runs because a value changed is superseded when that value changes again (its
// answer is not applied, its failure not shown), and course requests carry a number per
// competitor so that only the newest one may apply its answer.
//
// One question gets one query: a query for the filter and text of the one in flight or last
// answered is not sent again, unless something was written, synced or selected since then (the
// answer could differ). The error shown is the newest failure still standing; a failure stands
// until the same kind of work next succeeds.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  ALL_FILTER,
  parseDateTime,
  type CompetitionGroupPayload,
  type CourseRow,
  type DesktopBootstrapResponse,
  type DesktopCompetitorRow,
  type DesktopEventState,
  type DesktopQueryCompetitorsResponse,
  type DesktopUpdateCompetitorDataRequest,
  type EventRow,
  type InfoPagePayload,
  type MapPreferencePayload,
  type PaymentGroupPayload,
  type RecentRegistration,
  type SelectedRegistration,
  type SyncStatus,
} from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import { translate, type TranslationKey } from "../text/translations";
import { useOpenWait, type CompetitorRequest } from "./openWait";

export const QUERY_DEBOUNCE_MS = 250;

export const INITIAL_SYNC_STATUS: SyncStatus = {
  status: "idle",
  lastSuccessfulSyncAt: null,
  lastError: null,
  pendingRegistrations: 0,
};

// What a query asks, as one text: rows for the same question are the same list, perhaps changed.
export const questionKey = (filterId: string, query: string) => JSON.stringify([filterId, query]);

export interface DesktopData {
  rows: DesktopCompetitorRow[];
  // The question the rows answer; null until the first answer is applied.
  rowsQuestion: string | null;
  // The newest request to open a competitor's registration dialog whose competitor the rows held
  // (`openCompetitor`).
  openRequest: CompetitorRequest | null;
  paymentGroups: PaymentGroupPayload[];
  mapPreferences: MapPreferencePayload[];
  competitionGroups: CompetitionGroupPayload[];
  infoPages: InfoPagePayload[];
  events: EventRow[];
  courses: CourseRow[];
  recentRegistrations: RecentRegistration[];
  selectedCoursesByCompetitor: ReadonlyMap<string, string>;
  selectedRegistrationsByCompetitor: ReadonlyMap<string, SelectedRegistration>;
  submittingCompetitorIds: ReadonlySet<string>;
  syncStatus: SyncStatus;
  selectedEventId: string;
  // The event whose courses, selections and recent registrations are held now; differs from
  // selectedEventId while an event load runs or after one failed.
  loadedEventId: string;
  // The selected event's load failed and nothing has loaded it since.
  eventLoadFailed: boolean;
  selectedFilter: string;
  searchInput: string;
  loading: boolean;
  eventLoading: boolean;
  error: string;
  lastUpdatedAt: Date | null;
  setSelectedFilter: (filter: string) => void;
  setSearchInput: (text: string) => void;
  // Choosing the selected event again loads it again when its load failed.
  setSelectedEventId: (eventId: string) => void;
  // Shows all competitors and opens the request's competitor once the rows hold them: at once, or
  // with the rows of "all" still to come (`openWait`).
  openCompetitor: (request: CompetitorRequest) => void;
  // Each resolves to whether it succeeded and never rejects; a failure ends as `error`.
  selectCourseForCompetitor: (
    competitorId: string,
    courseId: string | null,
    paidPriceCents?: number,
    paymentMethod?: string,
    competitionGroupName?: string,
  ) => Promise<boolean>;
  selectCompetitionGroupForCompetitor: (competitorId: string, competitionGroupName: string) => Promise<boolean>;
  updateRegistrationPayment: (competitorId: string, paidPriceCents: number, paymentMethod: string) => Promise<boolean>;
  addPaymentGroupMember: (paymentGroupId: string, competitorId: string) => Promise<boolean>;
  // Completes a competitor's gender or date of birth and asks for the rows again. Unlike the four
  // above it rejects with the failure and leaves `error` alone: the registration dialog shows it.
  updateCompetitorData: (request: DesktopUpdateCompetitorDataRequest) => Promise<void>;
}

type EventLists = Pick<
  DesktopEventState,
  "courses" | "recentRegistrations" | "selectedCoursesByCompetitor" | "selectedRegistrationsByCompetitor"
>;

// What a failure belongs to; it stands until the same kind of work next succeeds.
type FailureKind = "startup" | "reload" | "query" | "event" | "course" | "group" | "payment" | "member";

interface Failure {
  kind: FailureKind;
  text: string;
}

const NO_FAILURES: readonly Failure[] = [];

// An error object is ours (a broken answer, a refused request) and shows its own message; a plain
// text is the native side's wording, which the desk replaces by its own.
function failureText(failure: unknown, key: TranslationKey): string {
  return failure instanceof Error ? failure.message : translate(key);
}

const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();

function withEntry<T>(map: ReadonlyMap<string, T>, key: string, value: T | undefined): ReadonlyMap<string, T> {
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

function withMember(set: ReadonlySet<string>, id: string, member: boolean): ReadonlySet<string> {
  if (set.has(id) === member) return set;
  const next = new Set(set);
  if (member) next.add(id);
  else next.delete(id);
  return next;
}

export function useDesktopData(settingsReloadKey = 0): DesktopData {
  const [events, setEvents] = useState<EventRow[]>([]);
  const [paymentGroups, setPaymentGroups] = useState<PaymentGroupPayload[]>([]);
  const [mapPreferences, setMapPreferences] = useState<MapPreferencePayload[]>([]);
  const [competitionGroups, setCompetitionGroups] = useState<CompetitionGroupPayload[]>([]);
  const [infoPages, setInfoPages] = useState<InfoPagePayload[]>([]);
  const [syncStatus, setSyncStatus] = useState<SyncStatus>(INITIAL_SYNC_STATUS);
  const [selectedEventId, setSelectedEventId] = useState("");
  const [loadedEventId, setLoadedEventId] = useState("");
  const [courses, setCourses] = useState<CourseRow[]>([]);
  const [recentRegistrations, setRecentRegistrations] = useState<RecentRegistration[]>([]);
  const [selectedCoursesByCompetitor, setSelectedCoursesByCompetitor] = useState<ReadonlyMap<string, string>>(EMPTY_MAP);
  const [selectedRegistrationsByCompetitor, setSelectedRegistrationsByCompetitor] =
    useState<ReadonlyMap<string, SelectedRegistration>>(EMPTY_MAP);
  const [rows, setRows] = useState<DesktopCompetitorRow[]>([]);
  const [rowsQuestion, setRowsQuestion] = useState<string | null>(null);
  const [selectedFilter, setSelectedFilter] = useState(ALL_FILTER);
  const [searchInput, setSearchInput] = useState("");
  const [debouncedQuery, setDebouncedQuery] = useState("");
  const [loading, setLoading] = useState(true);
  const [eventLoading, setEventLoading] = useState(false);
  const [eventLoadFailed, setEventLoadFailed] = useState(false);
  // Raised to load the selected event again.
  const [eventLoadRetry, setEventLoadRetry] = useState(0);
  const [failures, setFailures] = useState<readonly Failure[]>(NO_FAILURES);
  const [submittingCompetitorIds, setSubmittingCompetitorIds] = useState<ReadonlySet<string>>(EMPTY_SET);
  const [lastLoadedSyncAt, setLastLoadedSyncAt] = useState<string | null>(null);

  const requestCounter = useRef(0);
  const latestRequestByCompetitor = useRef(new Map<string, number>());

  // The values last shown, for answers that arrive later: they act on what the operator sees now,
  // not on what was shown when they were sent.
  const shownNow = {
    selectedEventId,
    selectedFilter,
    debouncedQuery,
    rows,
    rowsQuestion,
    selectedCoursesByCompetitor,
    selectedRegistrationsByCompetitor,
    recentRegistrations,
  };
  const shown = useRef(shownNow);
  useLayoutEffect(() => {
    shown.current = shownNow;
  });

  const fail = useCallback((kind: FailureKind, text: string) => {
    setFailures((held) => [...held.filter((f) => f.kind !== kind), { kind, text }]);
  }, []);
  const succeed = useCallback((...kinds: FailureKind[]) => {
    setFailures((held) => (held.some((f) => kinds.includes(f.kind)) ? held.filter((f) => !kinds.includes(f.kind)) : held));
  }, []);

  const openWait = useOpenWait({ rows, rowsQuestion }, questionKey(selectedFilter, debouncedQuery));
  const { queryFailed } = openWait;

  // Raised by whatever may change the answer to the same query: a write, a sync's data reaching
  // the store, another event selected on the native side.
  const generation = useRef(0);
  // The last query sent, in flight or answered; a failed one is forgotten, so it may be asked again.
  const lastQuery = useRef<{ key: string; answer: Promise<DesktopQueryCompetitorsResponse> } | null>(null);

  const runQuery = useCallback(
    (filterId: string, query: string): Promise<DesktopQueryCompetitorsResponse> => {
      const key = JSON.stringify([filterId, query, generation.current]);
      if (lastQuery.current?.key === key) return lastQuery.current.answer;
      const answer = desktopApi.desktopQueryCompetitors({ filterId, query }).then(
        (response) => {
          startTransition(() => {
            setRows(response.rows);
            setRowsQuestion(questionKey(filterId, query));
          });
          succeed("query");
          return response;
        },
        (failure: unknown) => {
          if (lastQuery.current?.answer === answer) lastQuery.current = null;
          queryFailed(questionKey(filterId, query));
          throw failure;
        },
      );
      lastQuery.current = { key, answer };
      return answer;
    },
    [succeed, queryFailed],
  );

  const requeryCompetitors = useCallback(
    (filterId: string, query: string) => {
      runQuery(filterId, query).catch((failure: unknown) => fail("query", failureText(failure, "failed_query_competitors")));
    },
    [runQuery, fail],
  );

  // A write may change any answer, also one that failed after the store had committed it.
  const written = useCallback(async <T>(command: Promise<T>): Promise<T> => {
    try {
      return await command;
    } finally {
      generation.current++;
    }
  }, []);

  // The event whose lists are held, and the one the native side holds as selected as far as its
  // answers tell (a select still on its way may change that).
  const loadedEvent = useRef("");
  const nativeEventId = useRef("");
  const selectsSent = useRef(0);
  const selectsAnswered = useRef(0);
  const eventLoadRunning = useRef(false);

  const needsEventLoad = useCallback(
    (eventId: string) =>
      eventId !== "" &&
      (loadedEvent.current !== eventId || nativeEventId.current !== eventId || selectsSent.current !== selectsAnswered.current),
    [],
  );

  const selectEvent = useCallback(async (eventId: string) => {
    // Commands sent after it are answered after it, so they read the new event.
    generation.current++;
    const sent = ++selectsSent.current;
    try {
      const state = await desktopApi.desktopSelectEvent(eventId);
      if (sent === selectsSent.current) nativeEventId.current = state.selectedEventId;
      return state;
    } catch (failure) {
      // The store may have kept the choice before the failure: its selection is not known now, so
      // going back to the loaded event tells it again.
      if (sent === selectsSent.current) nativeEventId.current = "";
      throw failure;
    } finally {
      selectsAnswered.current++;
    }
  }, []);

  const applyLists = useCallback(
    (eventId: string, lists: EventLists, courseMap: (held: ReadonlyMap<string, string>) => ReadonlyMap<string, string>) => {
      loadedEvent.current = eventId;
      setLoadedEventId(eventId);
      setCourses(lists.courses);
      setRecentRegistrations(lists.recentRegistrations);
      setSelectedCoursesByCompetitor(courseMap);
      setSelectedRegistrationsByCompetitor(lists.selectedRegistrationsByCompetitor);
    },
    [],
  );

  const applyEventState = useCallback(
    (state: DesktopEventState) => {
      startTransition(() => {
        setSelectedEventId(state.selectedEventId);
        applyLists(state.selectedEventId, state, () => state.selectedCoursesByCompetitor);
      });
    },
    [applyLists],
  );

  // A bootstrap was sent before the operator's latest event choice reached the native side, so its
  // event state may be of the event the operator just left. It is taken only when it is of the
  // page's event, or the page has none that still exists; otherwise the event load brings the
  // lists of the page's choice.
  const applyBootstrap = useCallback(
    (answer: DesktopBootstrapResponse, takeSyncStatus: boolean, heardSyncStatus: () => boolean) => {
      const current = shown.current.selectedEventId;
      startTransition(() => {
        setEvents(answer.events);
        setPaymentGroups(answer.paymentGroups);
        setMapPreferences(answer.mapPreferences);
        setCompetitionGroups(answer.competitionGroups);
        setInfoPages(answer.infoPages);
        // Taken together, so that the start-up load's own answer never looks like a new sync to the
        // reload rule, also when its query fails afterwards. A status event heard while the answer
        // was on its way is newer than the answer's status and stays; when it names another sync
        // time, the reload rule brings what that sync changed.
        if (takeSyncStatus) {
          if (!heardSyncStatus()) setSyncStatus(answer.syncStatus);
          setLastLoadedSyncAt(answer.syncStatus.lastSuccessfulSyncAt);
        }
        if (
          answer.eventState.selectedEventId === current ||
          current === "" ||
          !answer.events.some((e) => e.eventId === current)
        ) {
          applyEventState(answer.eventState);
        }
      });
    },
    [applyEventState],
  );

  // Everything, then the competitors: gives the bootstrap answer, or null when the run was
  // superseded meanwhile.
  const loadEverything = useCallback(
    async (superseded: () => boolean, takeSyncStatus: boolean, heardSyncStatus: () => boolean = () => false) => {
      // It runs because a sync or a write changed the store.
      generation.current++;
      const selectsBefore = selectsSent.current;
      const answer = await desktopApi.desktopBootstrap();
      // A select sent after it has the last word on the native side's selection.
      if (selectsSent.current === selectsBefore) nativeEventId.current = answer.eventState.selectedEventId;
      if (superseded()) return null;
      applyBootstrap(answer, takeSyncStatus, heardSyncStatus);
      if (needsEventLoad(shown.current.selectedEventId)) {
        // The page's event is not the one answered for: its own load brings its lists, then the
        // competitors.
        if (!eventLoadRunning.current) setEventLoadRetry((n) => n + 1);
      } else {
        // A filter whose payment group has gone is about to become "all": that is asked at once.
        const filter = shown.current.selectedFilter;
        const kept = filter === ALL_FILTER || answer.paymentGroups.some((g) => g.paymentGroupId === filter);
        await runQuery(kept ? filter : ALL_FILTER, shown.current.debouncedQuery);
      }
      return superseded() ? null : answer;
    },
    [applyBootstrap, needsEventLoad, runQuery],
  );

  // Start-up load, again at each change of settingsReloadKey.
  useEffect(() => {
    let superseded = false;
    let unlisten: (() => void) | null = null;

    let heard = false;
    const subscribe = async () => {
      const stop = await desktopApi.listenSyncStatus((status) => {
        heard = true;
        setSyncStatus(status);
      });
      if (superseded) stop();
      else unlisten = stop;
    };

    void (async () => {
      setLoading(true);
      try {
        // The subscription is asked for before the bootstrap, so the native side has it in place
        // when it reads the status: a sync that ends while the load is on its way (the one a
        // settings save starts, or the desk's first) is heard, and the reload rule brings what it
        // changed.
        const listening = subscribe();
        listening.catch(() => {}); // its failure fails the load below
        const answer = await loadEverything(() => superseded, true, () => heard);
        await listening;
        if (!answer) return;
        if (!superseded) setFailures(NO_FAILURES);
      } catch (failure) {
        if (superseded) return;
        fail("startup", failureText(failure, "failed_load_desktop_data"));
        // Still listen, so that the next successful sync reloads the desk by itself.
        if (!unlisten) await subscribe().catch(() => {});
      }
      if (!superseded) setLoading(false);
    })();

    return () => {
      superseded = true;
      unlisten?.();
    };
  }, [settingsReloadKey, loadEverything, fail]);

  // Reload after a sync: a new last-success time means the portal's data reached the store.
  const statusSyncAt = syncStatus.lastSuccessfulSyncAt;
  useEffect(() => {
    // A start-up load brings everything itself; it sets lastLoadedSyncAt with its answer.
    if (loading || !statusSyncAt || statusSyncAt === lastLoadedSyncAt) return;
    let superseded = false;
    void (async () => {
      try {
        const answer = await loadEverything(() => superseded, false);
        if (!answer) return;
        // What a failed load left on show is older than what the desk now shows.
        succeed("startup", "reload");
        setLastLoadedSyncAt(answer.syncStatus.lastSuccessfulSyncAt);
      } catch (failure) {
        if (superseded) return;
        if (typeof failure === "string") fail("reload", failure);
        else if (failure instanceof Error) fail("reload", failure.message);
        else fail("reload", translate("failed_refresh_local_data_after_sync"));
      }
    })();
    return () => {
      superseded = true;
    };
  }, [statusSyncAt, lastLoadedSyncAt, loading, loadEverything, succeed, fail]);

  // Debounce between the search field and the queries.
  useEffect(() => {
    const timer = setTimeout(() => setDebouncedQuery(searchInput), QUERY_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [searchInput]);

  // Event load: when the page's event is not the one whose lists are held, or not the one the
  // native side holds. It comes before the query rule: when both start at once, the select is sent
  // first and the one query that follows is asked of the new event.
  useEffect(() => {
    if (!selectedEventId || loading) {
      setEventLoading(false);
      return;
    }
    if (!needsEventLoad(selectedEventId)) {
      // Back on the event whose lists are held: nothing is loaded and nothing has failed.
      setEventLoading(false);
      setEventLoadFailed(false);
      succeed("event");
      return;
    }
    let superseded = false;
    eventLoadRunning.current = true;
    setEventLoading(true);
    setEventLoadFailed(false);
    void (async () => {
      let listsIn = false;
      try {
        const state = await selectEvent(selectedEventId);
        if (superseded) return;
        applyEventState(state);
        listsIn = true;
        succeed("event");
        await runQuery(shown.current.selectedFilter, shown.current.debouncedQuery);
      } catch (failure) {
        if (superseded) return;
        const text = failureText(failure, "failed_load_event_data");
        // Once the event's lists are in, only the competitors are left to fail, and the next
        // query that succeeds mends that.
        if (listsIn) fail("query", text);
        else {
          fail("event", text);
          setEventLoadFailed(true);
        }
      }
      if (!superseded) {
        eventLoadRunning.current = false;
        setEventLoading(false);
      }
    })();
    return () => {
      superseded = true;
      eventLoadRunning.current = false;
    };
  }, [selectedEventId, loading, eventLoadRetry, needsEventLoad, selectEvent, applyEventState, runQuery, succeed, fail]);

  // Query rule.
  useEffect(() => {
    if (loading) return;
    let superseded = false;
    runQuery(selectedFilter, debouncedQuery).catch((failure: unknown) => {
      if (!superseded) fail("query", failureText(failure, "failed_query_competitors"));
    });
    return () => {
      superseded = true;
    };
  }, [loading, selectedFilter, debouncedQuery, runQuery, fail]);

  // Filter check: a payment group that vanished is no filter any more.
  useEffect(() => {
    if (selectedFilter !== ALL_FILTER && !paymentGroups.some((g) => g.paymentGroupId === selectedFilter)) {
      setSelectedFilter(ALL_FILTER);
    }
  }, [paymentGroups, selectedFilter]);

  // The operator's choice of event. The event already selected is loaded again only when its
  // lists are not in and no load of it is on its way.
  const chooseEvent = useCallback(
    (eventId: string) => {
      if (eventId !== shown.current.selectedEventId) setSelectedEventId(eventId);
      else if (!eventLoadRunning.current && needsEventLoad(eventId)) setEventLoadRetry((n) => n + 1);
    },
    [needsEventLoad],
  );

  const { open } = openWait;
  const openCompetitor = useCallback(
    (request: CompetitorRequest) => {
      const { rows: held, rowsQuestion: answered, debouncedQuery: query } = shown.current;
      setSelectedFilter(ALL_FILTER);
      open(request, { rows: held, rowsQuestion: answered }, questionKey(ALL_FILTER, query));
    },
    [open],
  );

  // Kept here as well as in state: an answer must see a request that started in the same moment.
  const submitting = useRef<ReadonlySet<string>>(EMPTY_SET);
  const setSubmitting = useCallback((competitorId: string, member: boolean) => {
    submitting.current = withMember(submitting.current, competitorId, member);
    setSubmittingCompetitorIds(submitting.current);
  }, []);

  // A registration answer is applied only while its event is still the selected one.
  const applyRegistrationAnswer = useCallback(
    (answer: DesktopEventState, courseMap: (held: ReadonlyMap<string, string>) => ReadonlyMap<string, string>) => {
      if (answer.selectedEventId !== shown.current.selectedEventId) return;
      startTransition(() => applyLists(answer.selectedEventId, answer, courseMap));
    },
    [applyLists],
  );

  const selectCourseForCompetitor = useCallback(
    async (
      competitorId: string,
      courseId: string | null,
      paidPriceCents?: number,
      paymentMethod?: string,
      competitionGroupName?: string,
    ): Promise<boolean> => {
      const eventId = shown.current.selectedEventId;
      if (!eventId) return false;
      const previous = shown.current.selectedCoursesByCompetitor.get(competitorId);
      if (courseId && courseId === previous) {
        // Nothing to send only when the registration held already is what is asked for; every
        // value given counts.
        const held = shown.current.selectedRegistrationsByCompetitor.get(competitorId);
        const newest = shown.current.recentRegistrations.find((r) => r.competitorId === competitorId);
        const same =
          held?.courseId === courseId &&
          (paidPriceCents === undefined || paidPriceCents === held.paidPriceCents) &&
          (paymentMethod === undefined || paymentMethod === held.paymentMethod) &&
          (competitionGroupName === undefined || competitionGroupName === newest?.competitionGroupName);
        if (same) return true;
      }

      setSelectedCoursesByCompetitor((held) => withEntry(held, competitorId, courseId || undefined));
      setSubmitting(competitorId, true);
      const seq = ++requestCounter.current;
      latestRequestByCompetitor.current.set(competitorId, seq);
      const isNewest = () => latestRequestByCompetitor.current.get(competitorId) === seq;
      const groupName =
        competitionGroupName ??
        shown.current.rows.find((r) => r.competitorId === competitorId)?.selectedCompetitionGroupName ??
        "";

      try {
        const answer = await written(
          courseId
            ? desktopApi.desktopCreateRegistration({
                eventId,
                competitorId,
                courseId,
                competitionGroupName: groupName,
                paidPriceCents: paidPriceCents ?? 0,
                paymentMethod: paymentMethod ?? "cash",
              })
            : desktopApi.desktopClearRegistration({ eventId, competitorId }),
        );
        if (!isNewest()) return true;
        // Competitors whose own requests still run keep the course shown for them.
        const stillRunning = submitting.current;
        applyRegistrationAnswer(answer, (held) => {
          const next = new Map(answer.selectedCoursesByCompetitor);
          for (const id of stillRunning) {
            const course = held.get(id);
            if (course) next.set(id, course);
          }
          return next;
        });
        succeed("course");
        requeryCompetitors(shown.current.selectedFilter, shown.current.debouncedQuery);
        return true;
      } catch (failure) {
        if (!isNewest()) return true;
        setSelectedCoursesByCompetitor((held) => withEntry(held, competitorId, previous));
        fail("course", failureText(failure, "failed_save_course_selection"));
        return false;
      } finally {
        if (isNewest()) latestRequestByCompetitor.current.delete(competitorId);
        setSubmitting(competitorId, false);
      }
    },
    [applyRegistrationAnswer, requeryCompetitors, setSubmitting, written, succeed, fail],
  );

  // A request for one competitor of the selected event, with no change ahead of its answer.
  const submitFor = useCallback(
    async (
      competitorId: string,
      kind: FailureKind,
      failureKey: TranslationKey,
      work: (eventId: string) => Promise<void>,
    ): Promise<boolean> => {
      const eventId = shown.current.selectedEventId;
      if (!eventId) return false;
      setSubmitting(competitorId, true);
      try {
        await work(eventId);
        succeed(kind);
        return true;
      } catch (failure) {
        fail(kind, failureText(failure, failureKey));
        return false;
      } finally {
        setSubmitting(competitorId, false);
      }
    },
    [setSubmitting, succeed, fail],
  );

  const selectCompetitionGroupForCompetitor = useCallback(
    (competitorId: string, competitionGroupName: string) =>
      submitFor(competitorId, "group", "failed_save_competition_group_selection", async (eventId) => {
        await written(desktopApi.desktopSetCompetitionGroup({ eventId, competitorId, competitionGroupName }));
        // The rows carry each competitor's stored group.
        await runQuery(shown.current.selectedFilter, shown.current.debouncedQuery);
      }),
    [runQuery, submitFor, written],
  );

  const updateRegistrationPayment = useCallback(
    (competitorId: string, paidPriceCents: number, paymentMethod: string) =>
      submitFor(competitorId, "payment", "failed_save_course_selection", async (eventId) => {
        const answer = await written(
          desktopApi.desktopUpdateRegistrationPayment({ eventId, competitorId, paidPriceCents, paymentMethod }),
        );
        // A payment answer's course map is taken whole.
        applyRegistrationAnswer(answer, () => answer.selectedCoursesByCompetitor);
      }),
    [applyRegistrationAnswer, submitFor, written],
  );

  const addPaymentGroupMember = useCallback(
    async (paymentGroupId: string, competitorId: string): Promise<boolean> => {
      try {
        setPaymentGroups(await written(desktopApi.desktopAddPaymentGroupMember({ paymentGroupId, competitorId })));
        succeed("member");
        return true;
      } catch (failure) {
        fail("member", failureText(failure, "failed_save"));
        return false;
      }
    },
    [written, succeed, fail],
  );

  const updateCompetitorData = useCallback(
    async (request: DesktopUpdateCompetitorDataRequest): Promise<void> => {
      await written(desktopApi.desktopUpdateCompetitorData(request));
      // The row's groups and price follow the completed gender or date.
      requeryCompetitors(shown.current.selectedFilter, shown.current.debouncedQuery);
    },
    [written, requeryCompetitors],
  );

  const lastUpdatedAt = useMemo(() => (statusSyncAt ? parseDateTime(statusSyncAt) : null), [statusSyncAt]);

  return {
    rows,
    rowsQuestion,
    openRequest: openWait.openRequest,
    paymentGroups,
    mapPreferences,
    competitionGroups,
    infoPages,
    events,
    courses,
    recentRegistrations,
    selectedCoursesByCompetitor,
    selectedRegistrationsByCompetitor,
    submittingCompetitorIds,
    syncStatus,
    selectedEventId,
    loadedEventId,
    eventLoadFailed: eventLoadFailed && loadedEventId !== selectedEventId,
    selectedFilter,
    searchInput,
    loading,
    eventLoading,
    error: failures.length > 0 ? failures[failures.length - 1].text : "",
    lastUpdatedAt,
    setSelectedFilter,
    setSearchInput,
    setSelectedEventId: chooseEvent,
    openCompetitor,
    selectCourseForCompetitor,
    selectCompetitionGroupForCompetitor,
    updateRegistrationPayment,
    addPaymentGroupMember,
    updateCompetitorData,
  };
}
