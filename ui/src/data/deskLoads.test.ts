import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ALL_FILTER } from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { translate } from "../text/translations";
import { INITIAL_SYNC_STATUS } from "./useDeskLoads";

import { bootstrap, event, eventState, paymentGroup, queryResult, syncStatus, type BootstrapAnswer } from "../test/records";
import { courseMap, mount, T1, T2, fakeDesk } from "../test/desk";

const desk = fakeDesk();
const { startDesk, finishStartup, queries } = desk;

describe("start-up load", () => {
  it("loads everything with the stored event, queries once and subscribes once", async () => {
    const answer = bootstrap({ eventState: eventState("e1", { c2: "A" }) });
    const { result } = mount();
    expect(result.current).toMatchObject({ loading: true, syncStatus: INITIAL_SYNC_STATUS, selectedFilter: ALL_FILTER });
    await desk.native.answer("desktop_bootstrap", answer);
    await finishStartup(answer);
    expect(desk.native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors"]);
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(result.current).toMatchObject({
      loading: false, eventLoading: false, error: "", events: answer.events, paymentGroups: answer.paymentGroups,
      infoPages: answer.infoPages, syncStatus: answer.syncStatus, selectedEventId: "e1", loadedEventId: "e1",
      selectedCoursesByCompetitor: courseMap({ c2: "A" }), rows: answer.queryResult.rows, lastUpdatedAt: new Date(T1),
    });
  });

  it("ignores a load overtaken by a new reload key and leaves exactly one subscription", async () => {
    const hook = mount();
    const first = await desk.native.next("desktop_bootstrap");
    hook.rerender({ reloadKey: 1 });
    await first.resolve(bootstrap({ events: [event("old")] }));
    expect(desk.native.pending("desktop_query_competitors")).toEqual([]);
    expect(hook.result.current.events).toEqual([]);
    const answer = bootstrap();
    await desk.native.answer("desktop_bootstrap", answer);
    await finishStartup(answer);
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(hook.result.current.events).toEqual(answer.events);
    hook.unmount();
    expect(desk.native.live(SYNC_STATUS_EVENT)).toEqual([]);
  });

  it("hears a sync that ends while its bootstrap is on its way, and reloads what it changed", async () => {
    const { result } = mount();
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    const before = bootstrap({ syncStatus: syncStatus({ status: "syncing", lastSuccessfulSyncAt: T1 }) });
    const first = await desk.native.next("desktop_bootstrap");
    const online = syncStatus({ status: "online", lastSuccessfulSyncAt: T2 });
    await desk.native.emit(SYNC_STATUS_EVENT, online);
    await first.resolve(before);
    await finishStartup(before);
    expect(result.current.syncStatus).toEqual(online);
    const after = bootstrap({ events: [event("e1"), event("e3")], syncStatus: online });
    await desk.native.answer("desktop_bootstrap", after);
    // The rows were read after the sync was heard: they are not asked again.
    expect(desk.native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors", "desktop_bootstrap"]);
    expect(result.current).toMatchObject({ events: after.events, syncStatus: online, error: "" });
  });

  it("ends a subscription that comes into place only after its load was overtaken", async () => {
    desk.reinstall({ holdListen: true });
    const hook = mount();
    const answer = bootstrap();
    await desk.native.answer("desktop_bootstrap", answer);
    await desk.native.answer("desktop_query_competitors", answer.queryResult);
    const late = await desk.native.next("event.listen");
    hook.rerender({ reloadKey: 1 });
    await late.resolve();
    expect(desk.native.live(SYNC_STATUS_EVENT)).toEqual([]);
    expect(desk.native.sent("event.unlisten").map((c) => c.args.eventId)).toEqual([desk.native.subscriptions[0].id]);

    await desk.native.answer("desktop_bootstrap", answer);
    await desk.native.answer("desktop_query_competitors", answer.queryResult);
    await desk.native.answer("event.listen");
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    expect(hook.result.current.loading).toBe(false);
  });

  // A failed bootstrap still asks for the competitors, which the store may well answer; a failed
  // query is not asked again by itself.
  it.each<[string, () => Promise<void>, number]>([
    ["bootstrap", () => desk.native.fail("desktop_bootstrap", "database is locked"), 1],
    ["query", async () => {
      await desk.native.answer("desktop_bootstrap", bootstrap());
      await desk.native.fail("desktop_query_competitors", "database is locked");
    }, 0],
  ])("keeps the text of a start-up load whose %s failed on show, retries nothing by itself, and still listens so that the next sync reloads", async (_name, failLoad, queriesAfter) => {
    const { result } = mount();
    await failLoad();
    expect(result.current).toMatchObject({ loading: false, error: translate("failed_load_desktop_data") });
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
    // A query that follows leaves the failure on show.
    expect(desk.native.pending("desktop_query_competitors")).toHaveLength(queriesAfter);
    if (queriesAfter) await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(result.current.error).toBe(translate("failed_load_desktop_data"));
    expect(desk.native.sent("desktop_bootstrap")).toHaveLength(1);
    expect(desk.native.pending()).toEqual([]);

    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    const answer = bootstrap({ syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) });
    await desk.native.answer("desktop_bootstrap", answer);
    await desk.native.answer("desktop_query_competitors", answer.queryResult);
    expect(result.current).toMatchObject({ events: answer.events, rows: answer.queryResult.rows });
    expect(desk.native.pending()).toEqual([]);
  });

  it("shows a broken answer's own message rather than the desk's text", async () => {
    const { result } = mount();
    await desk.native.answer("desktop_bootstrap", { ...bootstrap(), events: [{ eventId: 7, name: "x", startDate: null }] });
    expect(result.current.error).toMatch(/events\[0\]\.eventId/);
    expect(desk.native.live(SYNC_STATUS_EVENT)).toHaveLength(1);
  });
});

describe("reload after a sync", () => {
  it("puts the filter back to all when its payment group vanishes with a reload", async () => {
    const { result } = await startDesk(bootstrap({ paymentGroups: [paymentGroup("pg1"), paymentGroup("pg2")] }));
    act(() => result.current.setSelectedFilter("pg2"));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await desk.native.answer("desktop_bootstrap", bootstrap({ paymentGroups: [paymentGroup("pg1")], syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(result.current.selectedFilter).toBe(ALL_FILTER);
    expect(queries().at(-1)).toEqual({ filterId: ALL_FILTER, query: "" });
  });

  it("reloads for a new sync time only, and keeps the status as the event delivered it", async () => {
    const { result } = await startDesk();
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "syncing", lastSuccessfulSyncAt: T1 }));
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "offline", lastSuccessfulSyncAt: null, lastError: "x" }));
    expect(desk.native.commands()).toEqual([]);

    const delivered = syncStatus({ status: "online", lastSuccessfulSyncAt: T2, pendingRegistrations: 4 });
    await desk.native.emit(SYNC_STATUS_EVENT, delivered);
    await desk.native.answer("desktop_bootstrap", bootstrap({
      events: [event("e1"), event("e3")], eventState: eventState("e1", { c2: "B" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }),
    }));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(desk.native.commands()).toEqual(["desktop_bootstrap", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({
      syncStatus: delivered, events: [event("e1"), event("e3")], selectedCoursesByCompetitor: courseMap({ c2: "B" }), lastUpdatedAt: new Date(T2),
    });
    await desk.native.emit(SYNC_STATUS_EVENT, { ...delivered, status: "syncing" });
    expect(desk.native.commands()).toHaveLength(2);
  });

  it.each<[string, "fail" | "answer", unknown, string]>([
    ["native text unchanged", "fail", "no such table: events", "no such table: events"],
    ["a broken answer's message", "answer", { ...bootstrap(), syncStatus: null }, "desktop_bootstrap answer: syncStatus: "],
  ])("shows a failed reload's %s, keeps the held values and still asks the rows", async (_name, how, value, shown) => {
    const { result } = await startDesk();
    const before = result.current.events;
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    if (how === "fail") await desk.native.fail("desktop_bootstrap", value as string);
    else await desk.native.answer("desktop_bootstrap", value);
    expect(result.current.error.startsWith(shown)).toBe(true);
    expect(result.current.events).toBe(before);
    // What the sync wrote may change the rows: the question shown is still asked, once; the
    // reload's text says what its failure would.
    expect(desk.native.pending().map((c) => c.cmd)).toEqual(["desktop_query_competitors"]);
    await desk.native.fail("desktop_query_competitors", "no such table: competitors");
    expect(result.current.error.startsWith(shown)).toBe(true);
    expect(result.current.rowsLoading).toBe(false);
    // The same time again tries nothing; only another time does.
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ status: "online", lastSuccessfulSyncAt: T2 }));
    expect(desk.native.pending()).toEqual([]);
  });
});
