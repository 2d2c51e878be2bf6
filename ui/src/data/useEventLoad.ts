// The selected event and its lists (courses, selections, recent registrations), and the event
// load that brings them when the operator picks an event.
//
// The operator's pick is the page's event from the moment it is made: an answer of another event
// (a bootstrap read before the store took the pick) never turns it back. From the pick until the
// event's rows and lists are in, the rows of the event left are gone (`questions`) and no rows
// query is sent until the store has answered the select: each would read the event left.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import type { CourseRow, DesktopBootstrapResponse, DesktopEventState, RecentRegistration, SelectedRegistration } from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import { failureText, type Failures } from "./failures";
import type { RowsQuestions } from "./useRowsQuestions";

export interface EventLists {
  // The event the lists are of; "" before any.
  eventId: string;
  courses: CourseRow[];
  recentRegistrations: RecentRegistration[];
  selectedCoursesByCompetitor: ReadonlyMap<string, string>;
  selectedRegistrationsByCompetitor: ReadonlyMap<string, SelectedRegistration>;
}

const NO_LISTS: EventLists = {
  eventId: "",
  courses: [],
  recentRegistrations: [],
  selectedCoursesByCompetitor: new Map(),
  selectedRegistrationsByCompetitor: new Map(),
};

type CourseMap = (held: ReadonlyMap<string, string>) => ReadonlyMap<string, string>;

export interface EventLoad {
  selectedEventId: string;
  lists: EventLists;
  eventLoading: boolean;
  // The selected event's load failed and nothing has loaded it since.
  eventLoadFailed: boolean;
  // Choosing the selected event again loads it again when its load failed.
  chooseEvent(eventId: string): void;
  // The page's event and its lists as they are now, for answers that arrive later.
  pickedEvent(): string;
  heldLists(): EventLists;
  // Changes the held lists ahead of an answer.
  changeLists(change: (held: EventLists) => EventLists): void;
  // A registration answer, applied only while its event is still the page's.
  applyRegistrationAnswer(answer: DesktopEventState, courseMap: CourseMap): void;
  // A bootstrap's event state, taken only when it is of the page's event or the page has none
  // that still exists; true when the page's event then still needs its own load.
  applyBootstrap(answer: DesktopBootstrapResponse, selectsBefore: SelectCount): boolean;
  // Taken before a bootstrap is sent: what the store's selection in its answer can tell.
  selectCount(): SelectCount;
}

export interface SelectCount {
  sent: number;
  inFlight: boolean;
}

export function useEventLoad(loading: boolean, questions: RowsQuestions, { fail, succeed }: Pick<Failures, "fail" | "succeed">): EventLoad {
  const [selectedEventId, setSelectedEventId] = useState("");
  const [lists, setListsShown] = useState(NO_LISTS);
  const [eventLoading, setEventLoading] = useState(false);
  const [eventLoadFailed, setEventLoadFailed] = useState(false);
  // Raised to load the selected event again.
  const [retry, setRetry] = useState(0);

  const picked = useRef("");
  const held = useRef(NO_LISTS);
  // The event the store holds as selected as far as its answers tell ("" when not known), and
  // the selects sent and answered.
  const nativeEventId = useRef("");
  const selectsSent = useRef(0);
  const selectsAnswered = useRef(0);
  const running = useRef(false);

  const { eventLoad, eventLoaded, changed, ask, refresh, picked: pickedByOperator, endTapWait } = questions;

  const setLists = useCallback((next: EventLists, urgent: boolean) => {
    held.current = next;
    if (urgent) setListsShown(next);
    else startTransition(() => setListsShown(next));
  }, []);

  const needsEventLoad = useCallback(
    (eventId: string) =>
      eventId !== "" &&
      (held.current.eventId !== eventId || nativeEventId.current !== eventId || selectsSent.current !== selectsAnswered.current),
    [],
  );

  const take = useCallback(
    (state: DesktopEventState) => {
      // A tap waits only in the event it was made in.
      if (state.selectedEventId !== picked.current) endTapWait();
      picked.current = state.selectedEventId;
      startTransition(() => setSelectedEventId(state.selectedEventId));
      setLists({ ...state, eventId: state.selectedEventId }, false);
    },
    [setLists, endTapWait],
  );

  const selectEvent = useCallback(
    async (eventId: string) => {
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
        // Every answer read after this one reads the store's new selection.
        changed();
      }
    },
    [changed],
  );

  // Event load: when the page's event is not the one whose lists are held, or not the one the
  // store holds.
  useEffect(() => {
    if (!selectedEventId || loading || !needsEventLoad(selectedEventId)) {
      setEventLoading(false);
      // A start-up load on its way decides for itself whether the event needs its load.
      if (loading) return;
      // Nothing to load: an overtaken load holds back no question.
      eventLoaded();
      if (selectedEventId) {
        // Back on the event whose lists are held: nothing has failed.
        setEventLoadFailed(false);
        succeed("event");
      }
      return;
    }
    let superseded = false;
    running.current = true;
    setEventLoading(true);
    setEventLoadFailed(false);
    eventLoad();
    void (async () => {
      let listsIn = false;
      try {
        const state = await selectEvent(selectedEventId);
        if (superseded) return;
        take(state);
        listsIn = true;
        succeed("event");
        eventLoaded();
        await ask();
      } catch (failure) {
        if (superseded) return;
        const text = failureText(failure, "failed_load_event_data");
        // Once the event's lists are in, only the competitors are left to fail, and the next
        // query that succeeds mends that.
        if (listsIn) fail("query", text);
        else {
          fail("event", text);
          setEventLoadFailed(true);
          // The register's rows are asked of whatever the store holds; without the event's lists
          // nothing shows as registered, and the form says why it offers no course.
          eventLoaded();
        }
      }
      if (!superseded) {
        running.current = false;
        setEventLoading(false);
      }
    })();
    return () => {
      superseded = true;
      running.current = false;
    };
  }, [selectedEventId, loading, retry, needsEventLoad, selectEvent, take, eventLoad, eventLoaded, ask, succeed, fail]);

  // The operator's choice of event: no tap waits and no dialog stays over it. The event already
  // selected is loaded again only when its lists are not in and no load of it is on its way; its
  // rows are asked again when they do not answer the question shown as the store is now (their
  // query failed).
  const chooseEvent = useCallback(
    (eventId: string) => {
      pickedByOperator();
      if (eventId !== picked.current) {
        picked.current = eventId;
        setSelectedEventId(eventId);
        // In the same drawing as the new name: the rows of the event left go with the pick, not
        // a frame after it, when its load starts.
        eventLoad();
      } else if (!running.current && needsEventLoad(eventId)) setRetry((n) => n + 1);
      else refresh();
    },
    [needsEventLoad, eventLoad, refresh, pickedByOperator],
  );

  const applyRegistrationAnswer = useCallback(
    (answer: DesktopEventState, courseMap: CourseMap) => {
      if (answer.selectedEventId !== picked.current) return;
      const now = held.current;
      setLists({ ...answer, eventId: answer.selectedEventId, selectedCoursesByCompetitor: courseMap(now.selectedCoursesByCompetitor) }, false);
    },
    [setLists],
  );

  const selectCount = useCallback(
    (): SelectCount => ({ sent: selectsSent.current, inFlight: selectsSent.current !== selectsAnswered.current }),
    [],
  );

  const applyBootstrap = useCallback(
    (answer: DesktopBootstrapResponse, before: SelectCount) => {
      // Reads do not wait for writes: a select on its way when the bootstrap was sent, or sent
      // since, may not be in its answer.
      if (!before.inFlight && selectsSent.current === before.sent) nativeEventId.current = answer.eventState.selectedEventId;
      const current = picked.current;
      if (current === "" || answer.eventState.selectedEventId === current || !answer.events.some((e) => e.eventId === current)) {
        take(answer.eventState);
      }
      if (!needsEventLoad(picked.current)) {
        // An event load that a start-up load overtook holds back no question.
        eventLoaded();
        return false;
      }
      // Its own load brings its lists, then the competitors; nothing is asked of the event left.
      eventLoad();
      if (!running.current) setRetry((n) => n + 1);
      return true;
    },
    [take, needsEventLoad, eventLoad, eventLoaded],
  );

  const pickedEvent = useCallback(() => picked.current, []);
  const heldLists = useCallback(() => held.current, []);
  const changeLists = useCallback((change: (now: EventLists) => EventLists) => setLists(change(held.current), true), [setLists]);

  return {
    selectedEventId,
    lists,
    eventLoading,
    eventLoadFailed: eventLoadFailed && lists.eventId !== selectedEventId,
    chooseEvent,
    pickedEvent,
    heldLists,
    changeLists,
    applyRegistrationAnswer,
    applyBootstrap,
    selectCount,
  };
}
