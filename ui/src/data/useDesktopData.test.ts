import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ALL_FILTER } from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { translate } from "../text/translations";
import { elapse, installFakeBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { bootstrap, competitor, event, eventState, mutation, paymentGroup, queryResult, recentRegistration, syncStatus, type BootstrapAnswer } from "../test/records";
import { INITIAL_SYNC_STATUS, useDesktopData, type DesktopData } from "./useDesktopData";

let native: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  native = installFakeBridge();
});

afterEach(() => {
  vi.useRealTimers();
});

const T1 = "2025-05-10T08:00:00Z";
const T2 = "2025-05-10T08:05:00.5Z";

type Hook = ReturnType<typeof renderHook<DesktopData, { reloadKey: number }>>;

function mount(): Hook {
  return renderHook(({ reloadKey }) => useDesktopData(reloadKey), { initialProps: { reloadKey: 0 } });
}

// Answers the one query that ends a start-up load.
async function finishStartup(answer: BootstrapAnswer) {
  await native.answer("desktop_query_competitors", answer.queryResult);
}

// A desk that has finished its start-up load, with nothing left waiting.
async function startDesk(answer = bootstrap({ eventState: eventState("e1", { c2: "A" }) })): Promise<Hook> {
  const hook = mount();
  await native.answer("desktop_bootstrap", answer);
  await finishStartup(answer);
  expect(native.pending()).toEqual([]);
  expect(hook.result.current.loading).toBe(false);
  native.calls.length = 0;
  return hook;
}

// The courses the page holds, by competitor.
const courseMap = (courses: Record<string, string>) => new Map(Object.entries(courses));

const queries = () => native.sent("desktop_query_competitors").map((c) => c.args.request);

describe("start-up load", () => {
  it("loads everything with the stored event, queries once and subscribes once", async () => {
    const answer = bootstrap({ eventState: eventState("e1", { c2: "A" }) });
    const { result } = mount();
    expect(result.current).toMatchObject({ loading: true, syncStatus: INITIAL_SYNC_STATUS, selectedFilter: ALL_FILTER });
    await native.answer("desktop_bootstrap", answer);
    await finishStartup(answer);
    expect(native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors"]);
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(result.current).toMatchObject({
      loading: false, eventLoading: false, error: "", events: answer.events, paymentGroups: answer.paymentGroups,
      infoPages: answer.infoPages, syncStatus: answer.syncStatus, selectedEventId: "e1", loadedEventId: "e1",
      selectedCoursesByCompetitor: courseMap({ c2: "A" }), rows: answer.queryResult.rows, lastUpdatedAt: new Date(T1),
    });
  });

  it("ignores a load overtaken by a new reload key and leaves exactly one subscription", async () => {
    const hook = mount();
    const first = await native.next("desktop_bootstrap");
    hook.rerender({ reloadKey: 1 });
    await first.resolve(bootstrap({ events: [event("old")] }));
    expect(native.pending("desktop_query_competitors")).toEqual([]);
    expect(hook.result.current.events).toEqual([]);
    const answer = bootstrap();
    await native.answer("desktop_bootstrap", answer);
    await finishStartup(answer);
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(hook.result.current.events).toEqual(answer.events);
    hook.unmount();
    expect(native.live(SYNC_STATUS_EVENT)).toEqual([]);
  });

  it("hears a sync that ends while its bootstrap is on its way, and reloads what it changed", async () => {
    const { result } = mount();
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    const before = bootstrap({ syncStatus: syncStatus({ status: "syncing", lastSuccessfulSyncAt: T1 }) });
    const first = await native.next("desktop_bootstrap");
    const online = syncStatus({ status: "online", lastSuccessfulSyncAt: T2 });
    await native.emit(SYNC_STATUS_EVENT, online);
    await first.resolve(before);
    await finishStartup(before);
    expect(result.current.syncStatus).toEqual(online);
    const after = bootstrap({ events: [event("e1"), event("e3")], syncStatus: online });
    await native.answer("desktop_bootstrap", after);
    await finishStartup(after);
    expect(native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors", "desktop_bootstrap", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({ events: after.events, syncStatus: online, error: "" });
  });

  it("ends a subscription that comes into place only after its load was overtaken", async () => {
    native = installFakeBridge({ holdListen: true });
    const hook = mount();
    const answer = bootstrap();
    await native.answer("desktop_bootstrap", answer);
    await native.answer("desktop_query_competitors", answer.queryResult);
    const late = await native.next("event.listen");
    hook.rerender({ reloadKey: 1 });
    await late.resolve();
    expect(native.live(SYNC_STATUS_EVENT)).toEqual([]);
    expect(native.sent("event.unlisten").map((c) => c.args.eventId)).toEqual([native.subscriptions[0].id]);

    await native.answer("desktop_bootstrap", answer);
    await native.answer("desktop_query_competitors", answer.queryResult);
    await native.answer("event.listen");
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(hook.result.current.loading).toBe(false);
  });

  it.each<[string, () => Promise<void>]>([
    ["bootstrap", () => native.fail("desktop_bootstrap", "database is locked")],
    ["query", async () => {
      await native.answer("desktop_bootstrap", bootstrap());
      await native.fail("desktop_query_competitors", "database is locked");
    }],
  ])("keeps the text of a start-up load whose %s failed on show, retries nothing by itself, and still listens so that the next sync reloads", async (_name, failLoad) => {
    const { result } = mount();
    await failLoad();
    expect(result.current).toMatchObject({ loading: false, error: translate("failed_load_desktop_data") });
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    // The query that follows every start-up load leaves the failure on show.
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(result.current.error).toBe(translate("failed_load_desktop_data"));
    expect(native.sent("desktop_bootstrap")).toHaveLength(1);
    expect(native.pending()).toEqual([]);

    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    const answer = bootstrap({ syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) });
    await native.answer("desktop_bootstrap", answer);
    await native.answer("desktop_query_competitors", answer.queryResult);
    expect(result.current).toMatchObject({ events: answer.events, rows: answer.queryResult.rows });
    expect(native.pending()).toEqual([]);
  });

  it("shows a broken answer's own message rather than the desk's text", async () => {
    const { result } = mount();
    await native.answer("desktop_bootstrap", { ...bootstrap(), events: [{ eventId: 7, name: "x", startDate: null }] });
    expect(result.current.error).toMatch(/events\[0\]\.eventId/);
    expect(native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
  });
});

describe("search", () => {
  it("sends one query with the full text 250 ms after the last of five quick keystrokes", async () => {
    const { result } = await startDesk();
    for (const text of ["t", "ta", "tam", "tamm", "tamm "]) {
      act(() => result.current.setSearchInput(text));
      await elapse(200);
    }
    expect(queries()).toEqual([]);
    expect(result.current.searchInput).toBe("tamm ");
    await elapse(49);
    expect(queries()).toEqual([]);
    await elapse(1);
    expect(native.sent("desktop_query_competitors").map((c) => c.json)).toEqual(['{"request":{"filterId":"all","query":"tamm "}}']);
    await native.answer("desktop_query_competitors", queryResult([competitor("c9")]));
    expect(result.current.rows).toEqual([competitor("c9")]);
  });

  it("puts the filter back to all when its payment group vanishes with a reload", async () => {
    const { result } = await startDesk(bootstrap({ paymentGroups: [paymentGroup("pg1"), paymentGroup("pg2")] }));
    act(() => result.current.setSelectedFilter("pg2"));
    await native.answer("desktop_query_competitors", queryResult([]));
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await native.answer("desktop_bootstrap", bootstrap({ paymentGroups: [paymentGroup("pg1")], syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(result.current.selectedFilter).toBe(ALL_FILTER);
    expect(queries().at(-1)).toEqual({ filterId: ALL_FILTER, query: "" });
  });
});

describe("reload after a sync", () => {
  it("reloads for a new sync time only, and keeps the status as the event delivered it", async () => {
    const { result } = await startDesk();
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "syncing", lastSuccessfulSyncAt: T1 }));
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "offline", lastSuccessfulSyncAt: null, lastError: "x" }));
    expect(native.commands()).toEqual([]);

    const delivered = syncStatus({ status: "online", lastSuccessfulSyncAt: T2, pendingRegistrations: 4 });
    await native.emit(SYNC_STATUS_EVENT, delivered);
    await native.answer("desktop_bootstrap", bootstrap({
      events: [event("e1"), event("e3")], eventState: eventState("e1", { c2: "B" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }),
    }));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({
      syncStatus: delivered, events: [event("e1"), event("e3")], selectedCoursesByCompetitor: courseMap({ c2: "B" }), lastUpdatedAt: new Date(T2),
    });
    await native.emit(SYNC_STATUS_EVENT, { ...delivered, status: "syncing" });
    expect(native.commands()).toHaveLength(2);
  });

  it.each<[string, "fail" | "answer", unknown, string]>([
    ["native text unchanged", "fail", "no such table: events", "no such table: events"],
    ["a broken answer's message", "answer", { ...bootstrap(), syncStatus: null }, "desktop_bootstrap answer: syncStatus: "],
  ])("shows a failed reload's %s and keeps the held values", async (_name, how, value, shown) => {
    const { result } = await startDesk();
    const before = result.current.events;
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    if (how === "fail") await native.fail("desktop_bootstrap", value as string);
    else await native.answer("desktop_bootstrap", value);
    expect(result.current.error.startsWith(shown)).toBe(true);
    expect(result.current.events).toBe(before);
    // The same time again tries nothing; only another time does.
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "online", lastSuccessfulSyncAt: T2 }));
    expect(native.pending()).toEqual([]);
  });
});

describe("a newer event choice is never reverted", () => {
  it.each([true, false])("by a reload after a sync (the choice answered first: %s)", async (choiceFirst) => {
    const { result } = await startDesk();
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await native.next("desktop_bootstrap");
    act(() => result.current.setSelectedEventId("e2"));
    const reload = bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) });
    if (choiceFirst) await native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await native.answer("desktop_bootstrap", reload);
    if (!choiceFirst) await native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e2", selectedCoursesByCompetitor: courseMap({ c3: "B" }) });
    expect(native.commands()).toEqual(["desktop_bootstrap", "desktop_select_event", "desktop_query_competitors"]);
    expect(native.pending()).toEqual([]);
  });

  it("by a repeated start-up load", async () => {
    const hook = await startDesk();
    hook.rerender({ reloadKey: 1 });
    await native.next("desktop_bootstrap");
    act(() => hook.result.current.setSelectedEventId("e2"));
    await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }) }));
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e1", loading: false, eventLoading: true });
    await native.answer("desktop_select_event", eventState("e2"));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(native.commands()).toEqual(["desktop_bootstrap", "desktop_select_event", "desktop_query_competitors"]);
    expect(native.sent("desktop_select_event").map((c) => c.json)).toEqual(['{"eventId":"e2"}']);
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e2", eventLoading: false });
  });

  it("but an answer of an event that no longer exists is taken", async () => {
    const { result } = await startDesk();
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await native.answer("desktop_bootstrap", bootstrap({ events: [event("e2")], eventState: eventState(""), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(result.current).toMatchObject({ selectedEventId: "", loadedEventId: "", courses: [] });
  });
});

describe("event load", () => {
  it("holds the previous event's lists while it runs and after it failed", async () => {
    const { result } = await startDesk();
    const lists = result.current.courses;
    act(() => result.current.setSelectedEventId("e2"));
    expect(result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e1", eventLoading: true, eventLoadFailed: false });
    await native.fail("desktop_select_event", "database is locked");
    expect(result.current).toMatchObject({
      selectedEventId: "e2", loadedEventId: "e1", eventLoading: false, eventLoadFailed: true, error: translate("failed_load_event_data"),
    });
    expect(result.current.courses).toBe(lists);
  });

  it("loads a failed event again when it is chosen again, once for a double choice", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await native.fail("desktop_select_event", "database is locked");
    act(() => result.current.setSelectedEventId("e2"));
    expect(result.current).toMatchObject({ eventLoading: true, eventLoadFailed: false, error: translate("failed_load_event_data") });
    act(() => result.current.setSelectedEventId("e2"));
    await native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    act(() => result.current.setSelectedEventId("e2"));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(native.commands()).toEqual(["desktop_select_event", "desktop_select_event", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({ loadedEventId: "e2", eventLoading: false, eventLoadFailed: false, error: "" });
    act(() => result.current.setSelectedEventId("e2"));
    await settle();
    expect(native.pending()).toEqual([]);
  });

  it("tells the store again on a return to the loaded event after a failure, which may have kept the other", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await native.fail("desktop_select_event", "database is locked");
    act(() => result.current.setSelectedEventId("e1"));
    expect(result.current).toMatchObject({ selectedEventId: "e1", loadedEventId: "e1", eventLoadFailed: false });
    await native.answer("desktop_select_event", eventState("e1", { c2: "A" }));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(native.commands()).toEqual(["desktop_select_event", "desktop_select_event", "desktop_query_competitors"]);
    expect(native.pending()).toEqual([]);
    expect(result.current).toMatchObject({ loadedEventId: "e1", error: "" });
  });

  it("is run by the reload after a sync while the selected event is not the loaded one, in place of its own query", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await native.fail("desktop_select_event", "database is locked");
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    // The store never took the choice, so its event state is still the first event's.
    await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(native.pending().map((c) => c.cmd)).toEqual(["desktop_select_event"]);
    await native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await native.answer("desktop_query_competitors", queryResult([]));
    expect(native.commands()).toEqual(["desktop_select_event", "desktop_bootstrap", "desktop_select_event", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({ loadedEventId: "e2", selectedCoursesByCompetitor: courseMap({ c3: "B" }), error: "" });
    expect(native.pending()).toEqual([]);
  });
});

describe("one query for one question", () => {
  type Log = unknown[][];
  const query = (text = "", filterId = ALL_FILTER) => ["desktop_query_competitors", { filterId, query: text }];
  const select = (eventId: string) => ["desktop_select_event", eventId];
  const log = (): Log =>
    native.sent().filter((c) => !c.cmd.startsWith("event.")).map((c) => {
      if (c.cmd === "desktop_query_competitors") return [c.cmd, c.args.request];
      if (c.cmd === "desktop_select_event") return [c.cmd, c.args.eventId];
      return [c.cmd];
    });
  const atT2 = (over: Partial<BootstrapAnswer> = {}) => bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }), ...over });
  const picked = (hook: Hook, eventId: string) => act(() => hook.result.current.setSelectedEventId(eventId));
  const typed = async (hook: Hook, text: string) => {
    act(() => hook.result.current.setSearchInput(text));
    await elapse(250);
  };
  const course = (hook: Hook, competitorId: string, courseId: string) =>
    act(() => void hook.result.current.selectCourseForCompetitor(competitorId, courseId));

  it.each<[string, () => Promise<unknown>, Log]>([
    ["a start-up load with a stored event", async () => {
      mount();
      await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["a start-up load without an event", async () => {
      mount();
      await native.answer("desktop_bootstrap", bootstrap());
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["a start-up load again for a new reload key", async () => {
      const hook = await startDesk();
      hook.rerender({ reloadKey: 1 });
      await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["an event chosen while the start-up load's bootstrap is on its way", async () => {
      const hook = mount();
      await native.next("desktop_bootstrap");
      picked(hook, "e2");
      await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await native.answer("desktop_select_event", eventState("e2"));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], select("e2"), query()]],
    ["text typed while the event loads", async () => {
      const hook = await startDesk();
      picked(hook, "e2");
      await typed(hook, "tamm");
      await native.answer("desktop_select_event", eventState("e2"));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [select("e2"), query("tamm")]],
    ["a reload that takes away the filter's payment group", async () => {
      const hook = await startDesk(bootstrap({ paymentGroups: [paymentGroup("pg1"), paymentGroup("pg2")], eventState: eventState("e1") }));
      act(() => hook.result.current.setSelectedFilter("pg2"));
      await native.answer("desktop_query_competitors", queryResult([]));
      await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
      await native.answer("desktop_bootstrap", atT2({ paymentGroups: [paymentGroup("pg1")] }));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [query("", "pg2"), ["desktop_bootstrap"], query()]],
    // The rows shown will be the other list's, so the first one is a new question again.
    ["a filter left and come back to while the other's answer is on its way", async () => {
      const hook = await startDesk();
      act(() => hook.result.current.setSelectedFilter("pg1"));
      await settle();
      act(() => hook.result.current.setSelectedFilter(ALL_FILTER));
      await native.answer("desktop_query_competitors", queryResult([]));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [query("", "pg1"), query()]],
    // What was written may have reached the store after the first re-query was answered.
    ["a second course request answered while the first one's re-query is on its way", async () => {
      const hook = await startDesk();
      course(hook, "c1", "A");
      course(hook, "c3", "B");
      await native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
      await native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A", c3: "B" }));
      await native.answer("desktop_query_competitors", queryResult([]));
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_create_registration"], ["desktop_create_registration"], query(), query()]],
    ["the same list after a reload after a sync", async () => {
      await startDesk();
      await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
      await native.answer("desktop_bootstrap", atT2());
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["the same list after a competition group is stored", async () => {
      const hook = await startDesk();
      act(() => void hook.result.current.selectCompetitionGroupForCompetitor("c1", "N21"));
      await native.answer("desktop_set_competition_group");
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_set_competition_group"], query()]],
    // The row's groups and price follow a completed gender or date.
    ["the same list after a competitor's data is completed", async () => {
      const hook = await startDesk();
      act(() => void hook.result.current.updateCompetitorData({ competitorId: "c1", gender: "female" }));
      await native.answer("desktop_update_competitor_data");
      await native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_update_competitor_data"], query()]],
  ])("%s", async (_name, run, expected) => {
    await run();
    expect(log()).toEqual(expected);
    await elapse(1000);
    expect(native.pending()).toEqual([]);
  });
});

describe("the error shown", () => {
  const EVENT = translate("failed_load_event_data");
  const QUERY = translate("failed_query_competitors");
  const COURSE = translate("failed_save_course_selection");
  const STARTUP = translate("failed_load_desktop_data");
  const LOCKED = "database is locked";

  let hook: Hook;
  let reloads = 0;
  let restarts = 0;
  let searches = 0;
  const syncedAt = () => `2025-05-10T09:${String(reloads).padStart(2, "0")}:00Z`;
  // Answers, one at a time, every event load and query that is left waiting.
  const answerTheRest = async () => {
    for (let call = await nextWaiting(); call; call = await nextWaiting()) {
      if (call.cmd === "desktop_select_event") await call.resolve(eventState(call.args.eventId as string));
      else await call.resolve(queryResult([]));
    }
  };
  const nextWaiting = async () => {
    await settle();
    return native.pending().find((c) => c.cmd === "desktop_select_event" || c.cmd === "desktop_query_competitors");
  };
  const search = async () => {
    act(() => hook.result.current.setSearchInput(`t${++searches}`));
    await elapse(250);
  };
  const reload = async () => {
    reloads += 1;
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: syncedAt() }));
  };
  const restart = () => hook.rerender({ reloadKey: ++restarts });

  const steps: Record<string, () => Promise<void>> = {
    "an event load fails": async () => {
      act(() => hook.result.current.setSelectedEventId("e2"));
      await native.fail("desktop_select_event", LOCKED);
    },
    "the event loads": async () => {
      act(() => hook.result.current.setSelectedEventId("e2"));
      await answerTheRest();
    },
    "a query fails": async () => {
      await search();
      await native.fail("desktop_query_competitors", LOCKED);
    },
    "a query succeeds": async () => {
      await search();
      await answerTheRest();
    },
    "a course request fails": async () => {
      act(() => void hook.result.current.selectCourseForCompetitor("c1", "A"));
      await native.fail("desktop_create_registration", LOCKED);
    },
    "a course request succeeds": async () => {
      act(() => void hook.result.current.selectCourseForCompetitor("c1", "A"));
      await native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
      await answerTheRest();
    },
    "the start-up load fails": async () => {
      restart();
      await native.fail("desktop_bootstrap", LOCKED);
      await answerTheRest();
    },
    "the start-up load succeeds": async () => {
      restart();
      await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }) }));
      await answerTheRest();
    },
    "a reload fails": async () => {
      await reload();
      await native.fail("desktop_bootstrap", LOCKED);
    },
    "a reload succeeds": async () => {
      await reload();
      await native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: syncedAt() }) }));
      await answerTheRest();
    },
  };

  it.each<[string, [keyof typeof steps, string][]]>([
    ["an event load's failure outlasts a keystroke's query", [["an event load fails", EVENT], ["a query succeeds", EVENT], ["the event loads", ""]]],
    ["the newest failure shows, and the older one again once the newer is mended", [
      ["a query fails", QUERY], ["an event load fails", EVENT], ["a query fails", QUERY], ["a query succeeds", EVENT], ["the event loads", ""],
    ]],
    ["a course request's failure goes with the next course request only", [["a course request fails", COURSE], ["a query succeeds", COURSE], ["a course request succeeds", ""]]],
    ["a good reload ends a failed start-up load's text", [["the start-up load fails", STARTUP], ["a query succeeds", STARTUP], ["a reload succeeds", ""]]],
    ["a good reload ends a failed reload's text", [["a reload fails", LOCKED], ["a query succeeds", LOCKED], ["a reload succeeds", ""]]],
    ["a good reload loads the event whose load failed, and with its lists and query every failure is mended", [
      ["a query fails", QUERY], ["a reload fails", LOCKED], ["an event load fails", EVENT], ["a reload succeeds", ""],
    ]],
    ["a good start-up load ends every failure", [["a course request fails", COURSE], ["a query fails", QUERY], ["a reload fails", LOCKED], ["the start-up load succeeds", ""]]],
  ])("%s", async (_name, sequence) => {
    hook = await startDesk();
    for (const [step, shown] of sequence) {
      await steps[step]();
      expect([step, hook.result.current.error]).toEqual([step, shown]);
    }
    expect(native.pending()).toEqual([]);
  });
});

describe("course requests", () => {
  it.each<[string, "resolve" | "reject"]>([
    ["answered", "resolve"],
    ["failed", "reject"],
  ])("an overtaken request that %s changes nothing", async (_name, how) => {
    const { result } = await startDesk();
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = result.current.selectCourseForCompetitor("c1", "A");
    });
    act(() => {
      second = result.current.selectCourseForCompetitor("c1", "B");
    });
    expect(result.current.selectedCoursesByCompetitor.get("c1")).toBe("B");
    const [old] = native.pending("desktop_create_registration");
    if (how === "resolve") await old.resolve(mutation("e1", { c1: "A", c2: "A" }));
    else await old.reject("database is locked");
    expect(await first).toBe(true);
    expect(result.current).toMatchObject({ error: "", selectedCoursesByCompetitor: courseMap({ c1: "B", c2: "A" }) });
    expect(result.current.submittingCompetitorIds.has("c1")).toBe(false);
    expect(queries()).toEqual([]);

    await native.answer("desktop_create_registration", mutation("e1", { c1: "B", c2: "A" }));
    expect(await second).toBe(true);
    expect(queries()).toHaveLength(1);
  });

  it.each<[string, string, string | null, string]>([
    ["a changed course puts the previous one back", "c2", "B", "database is locked"],
    ["a first course removes the entry", "c1", "A", "Competition group not found."],
    ["clearing a competitor without a course puts nothing back", "c1", null, "No registration found to clear."],
    // A typed member code becomes the competitor id, so it can be any word.
    ["a first course of a competitor named like an object member removes the entry", "constructor", "A", "x"],
  ])("a failed request: %s", async (_name, competitorId, courseId, text) => {
    const { result } = await startDesk();
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = result.current.selectCourseForCompetitor(competitorId, courseId);
    });
    await native.fail(courseId ? "desktop_create_registration" : "desktop_clear_registration", text);
    expect(await outcome).toBe(false);
    expect(result.current.selectedCoursesByCompetitor).toEqual(courseMap({ c2: "A" }));
    expect(result.current.error).toBe(translate("failed_save_course_selection"));
    expect(queries()).toEqual([]);
  });

  it("sends the group of the competitor's row and the defaults, and applies the answer", async () => {
    const { result } = await startDesk(bootstrap({
      eventState: eventState("e1"), queryResult: queryResult([competitor("c1", { selectedCompetitionGroupName: "N21" })]),
    }));
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = result.current.selectCourseForCompetitor("c1", "A");
    });
    expect(result.current.submittingCompetitorIds.has("c1")).toBe(true);
    expect(native.sent("desktop_create_registration")[0].json).toBe(
      '{"request":{"eventId":"e1","competitorId":"c1","courseId":"A","competitionGroupName":"N21","paidPriceCents":0,"paymentMethod":"cash"}}',
    );
    await native.answer("desktop_create_registration", mutation("e1", { c1: "A" }));
    expect(await outcome).toBe(true);
    expect(result.current).toMatchObject({ selectedCoursesByCompetitor: courseMap({ c1: "A" }), recentRegistrations: [recentRegistration("c1", "A")] });
    expect(result.current.submittingCompetitorIds.size).toBe(0);
    expect(queries()).toEqual([{ filterId: ALL_FILTER, query: "" }]);
  });

  it("keeps the course shown for a competitor whose request still runs when another's answer arrives", async () => {
    const { result } = await startDesk();
    act(() => {
      void result.current.selectCourseForCompetitor("c1", "A");
      void result.current.selectCourseForCompetitor("c3", "B");
    });
    const [forC1, forC3] = native.pending("desktop_create_registration");
    await forC3.resolve(mutation("e1", { c2: "A", c3: "B" }));
    expect(result.current.selectedCoursesByCompetitor).toEqual(courseMap({ c1: "A", c2: "A", c3: "B" }));
    await forC1.resolve(mutation("e1", { c1: "A", c2: "A", c3: "B" }));
    expect(result.current.selectedCoursesByCompetitor).toEqual(courseMap({ c1: "A", c2: "A", c3: "B" }));
  });

  it("does not apply an answer that arrives after the operator picked another event, but queries again", async () => {
    const { result } = await startDesk();
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = result.current.selectCourseForCompetitor("c1", "A");
    });
    act(() => result.current.setSelectedEventId("e2"));
    const before = result.current.recentRegistrations;
    await native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
    expect(await outcome).toBe(true);
    expect(result.current.recentRegistrations).toBe(before);
    expect(result.current.loadedEventId).toBe("e1");
    expect(queries()).toHaveLength(1);
  });

  // c2 holds course A, registered in N21 for 800 cents in cash.
  type Given = [paidPriceCents?: number, paymentMethod?: string, competitionGroupName?: string];
  it.each<[string, Given, boolean]>([
    ["the course alone", [], false],
    ["everything the registration holds", [800, "cash", "N21"], false],
    ["another method", [800, "debt", "N21"], true],
    ["another method and no group given", [800, "debt"], true],
    ["another paid price", [1250, "cash", "N21"], true],
    ["another group", [800, "cash", "N35"], true],
  ])("the course a competitor holds, with %s, is sent: %s", async (_name, given, sent) => {
    const { result } = await startDesk();
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = result.current.selectCourseForCompetitor("c2", "A", ...given);
    });
    if (sent) {
      const [paidPriceCents, paymentMethod, competitionGroupName = ""] = given;
      expect(native.sent("desktop_create_registration").map((c) => c.args.request)).toEqual([
        { eventId: "e1", competitorId: "c2", courseId: "A", competitionGroupName, paidPriceCents, paymentMethod },
      ]);
      await native.answer("desktop_create_registration", mutation("e1", { c2: "A" }));
    }
    expect(await outcome).toBe(true);
    expect(native.commands().length > 0).toBe(sent);
  });
});

describe("what the operations resolve to", () => {
  type Case = [string, string, (d: DesktopData) => Promise<boolean>, [string, unknown][], boolean];
  const fail = (text: string) => ({ fail: text });
  const cases: Case[] = [
    ["course applied", "e1", (d) => d.selectCourseForCompetitor("c1", "A"), [["desktop_create_registration", mutation("e1", { c1: "A" })], ["desktop_query_competitors", queryResult([])]], true],
    ["course cleared", "e1", (d) => d.selectCourseForCompetitor("c2", null), [["desktop_clear_registration", eventState("e1")], ["desktop_query_competitors", queryResult([])]], true],
    ["course failed", "e1", (d) => d.selectCourseForCompetitor("c1", "A"), [["desktop_create_registration", fail("x")]], false],
    ["course with no event", "", (d) => d.selectCourseForCompetitor("c1", "A"), [], false],
    ["course already held", "e1", (d) => d.selectCourseForCompetitor("c2", "A"), [], true],
    ["group stored", "e1", (d) => d.selectCompetitionGroupForCompetitor("c1", "M21"), [["desktop_set_competition_group", null], ["desktop_query_competitors", queryResult([])]], true],
    ["group store failed", "e1", (d) => d.selectCompetitionGroupForCompetitor("c1", "M21"), [["desktop_set_competition_group", fail("x")]], false],
    ["group re-query failed", "e1", (d) => d.selectCompetitionGroupForCompetitor("c1", "M21"), [["desktop_set_competition_group", null], ["desktop_query_competitors", fail("x")]], false],
    ["group refused before sending", "e1", (d) => d.selectCompetitionGroupForCompetitor("c1", ""), [], false],
    ["group with no event", "", (d) => d.selectCompetitionGroupForCompetitor("c1", "M21"), [], false],
    ["payment stored", "e1", (d) => d.updateRegistrationPayment("c2", 500, "debt"), [["desktop_update_registration_payment", mutation("e1", { c2: "A" })]], true],
    ["payment failed", "e1", (d) => d.updateRegistrationPayment("c2", 500, "debt"), [["desktop_update_registration_payment", fail("x")]], false],
    ["payment with no event", "", (d) => d.updateRegistrationPayment("c2", 500, "debt"), [], false],
    ["member added with no event", "", (d) => d.addPaymentGroupMember("pg1", "c1"), [["desktop_add_payment_group_member", [paymentGroup("pg1")]]], true],
    ["member failed", "e1", (d) => d.addPaymentGroupMember("pg1", "c1"), [["desktop_add_payment_group_member", fail("Payment group not found.")]], false],
  ];

  it.each(cases)("%s (event %j)", async (_name, eventId, run, answers, expected) => {
    const { result } = await startDesk(bootstrap({ eventState: eventId ? eventState(eventId, { c2: "A" }) : eventState("") }));
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = run(result.current);
    });
    for (const [cmd, value] of answers) {
      if (value && typeof value === "object" && "fail" in value) await native.fail(cmd, (value as { fail: string }).fail);
      else await native.answer(cmd, value);
    }
    expect(await outcome).toBe(expected);
    await settle();
    expect(native.commands()).toEqual(answers.map(([cmd]) => cmd));
    expect(result.current.submittingCompetitorIds.size).toBe(0);
  });

  it.each<[string, (d: DesktopData) => Promise<boolean>, string, string]>([
    ["group", (d) => d.selectCompetitionGroupForCompetitor("c1", "M21"), "desktop_set_competition_group", "failed_save_competition_group_selection"],
    ["payment", (d) => d.updateRegistrationPayment("c2", 500, "debt"), "desktop_update_registration_payment", "failed_save_course_selection"],
    ["member", (d) => d.addPaymentGroupMember("pg1", "c1"), "desktop_add_payment_group_member", "failed_save"],
  ])("a failed %s shows the desk's text and puts nothing back", async (_name, run, cmd, key) => {
    const { result } = await startDesk();
    const held = { courses: result.current.selectedCoursesByCompetitor, groups: result.current.paymentGroups };
    act(() => {
      void run(result.current);
    });
    await native.fail(cmd, "database is locked");
    expect(result.current.error).toBe(translate(key as Parameters<typeof translate>[0]));
    expect(result.current.selectedCoursesByCompetitor).toBe(held.courses);
    expect(result.current.paymentGroups).toBe(held.groups);
  });

  it("passes a failed competitor data write on to its caller, which shows it, and queries nothing", async () => {
    const { result } = await startDesk();
    let outcome!: Promise<unknown>;
    act(() => {
      outcome = result.current.updateCompetitorData({ competitorId: "c1", dob: "1985-04-01" }).then(() => "saved", (failure: unknown) => failure);
    });
    await native.fail("desktop_update_competitor_data", "database is locked");
    expect(await outcome).toBe("database is locked");
    await settle();
    expect(result.current.error).toBe("");
    expect(native.commands()).toEqual(["desktop_update_competitor_data"]);
  });

  it("replaces the payment groups with a member's answer and leaves the rows alone", async () => {
    const { result } = await startDesk();
    const rows = result.current.rows;
    const groups = [paymentGroup("pg1", { competitorIds: ["c1", "c2"] }), paymentGroup("pg2")];
    act(() => {
      void result.current.addPaymentGroupMember("pg1", "c2");
    });
    await native.answer("desktop_add_payment_group_member", groups);
    expect(result.current.paymentGroups).toEqual(groups);
    expect(result.current.rows).toBe(rows);
    expect(native.commands()).toEqual(["desktop_add_payment_group_member"]);
  });

  it("keeps the operations' identity for the page's life", async () => {
    const hook = mount();
    const first = hook.result.current;
    await native.answer("desktop_bootstrap", bootstrap());
    await finishStartup(bootstrap());
    hook.rerender({ reloadKey: 1 });
    const now = hook.result.current;
    for (const name of ["selectCourseForCompetitor", "selectCompetitionGroupForCompetitor", "updateRegistrationPayment",
      "addPaymentGroupMember", "setSelectedFilter", "setSearchInput", "setSelectedEventId"] as const) {
      expect(now[name]).toBe(first[name]);
    }
  });
});
