import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { translate } from "../text/translations";
import { settle } from "../test/fakeBridge";
import { bootstrap, competitor, event, eventState, queryResult, syncStatus, type BootstrapAnswer } from "../test/records";
import { courseMap, T2, fakeDesk } from "../test/desk";

const desk = fakeDesk();
const { startDesk, queries } = desk;

describe("a newer event choice is never reverted", () => {
  it.each([true, false])("by a reload after a sync (the choice answered first: %s)", async (choiceFirst) => {
    const { result } = await startDesk();
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await desk.native.next("desktop_bootstrap");
    act(() => result.current.setSelectedEventId("e2"));
    const reload = bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) });
    if (choiceFirst) await desk.native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await desk.native.answer("desktop_bootstrap", reload);
    if (!choiceFirst) await desk.native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e2", selectedCoursesByCompetitor: courseMap({ c3: "B" }) });
    expect(desk.native.commands()).toEqual(["desktop_bootstrap", "desktop_select_event", "desktop_query_competitors"]);
    expect(desk.native.pending()).toEqual([]);
  });

  it("by a repeated start-up load", async () => {
    const hook = await startDesk();
    hook.rerender({ reloadKey: 1 });
    await desk.native.next("desktop_bootstrap");
    act(() => hook.result.current.setSelectedEventId("e2"));
    await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }) }));
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e1", loading: false, eventLoading: true });
    await desk.native.answer("desktop_select_event", eventState("e2"));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(desk.native.commands()).toEqual(["desktop_bootstrap", "desktop_select_event", "desktop_query_competitors"]);
    expect(desk.native.sent("desktop_select_event").map((c) => c.json)).toEqual(['{"eventId":"e2"}']);
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e2", eventLoading: false });
  });

  it("but an answer of an event that no longer exists is taken", async () => {
    const { result } = await startDesk();
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await desk.native.answer("desktop_bootstrap", bootstrap({ events: [event("e2")], eventState: eventState(""), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(result.current).toMatchObject({ selectedEventId: "", loadedEventId: "", courses: [] });
  });
});

describe("event load", () => {
  it("holds the previous event's lists while it runs and after it failed", async () => {
    const { result } = await startDesk();
    const lists = result.current.courses;
    act(() => result.current.setSelectedEventId("e2"));
    expect(result.current).toMatchObject({ selectedEventId: "e2", loadedEventId: "e1", eventLoading: true, eventLoadFailed: false });
    await desk.native.fail("desktop_select_event", "database is locked");
    expect(result.current).toMatchObject({
      selectedEventId: "e2", loadedEventId: "e1", eventLoading: false, eventLoadFailed: true, error: translate("failed_load_event_data"),
    });
    expect(result.current.courses).toBe(lists);
  });

  it("loads a failed event again when it is chosen again, once for a double choice", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await desk.native.fail("desktop_select_event", "database is locked");
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    act(() => result.current.setSelectedEventId("e2"));
    expect(result.current).toMatchObject({ eventLoading: true, eventLoadFailed: false, error: translate("failed_load_event_data") });
    act(() => result.current.setSelectedEventId("e2"));
    await desk.native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    act(() => result.current.setSelectedEventId("e2"));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(desk.native.commands()).toEqual(["desktop_select_event", "desktop_query_competitors", "desktop_select_event", "desktop_query_competitors"]);
    expect(result.current).toMatchObject({ loadedEventId: "e2", eventLoading: false, eventLoadFailed: false, error: "" });
    act(() => result.current.setSelectedEventId("e2"));
    await settle();
    expect(desk.native.pending()).toEqual([]);
  });

  it("tells the store again on a return to the loaded event after a failure, which may have kept the other", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await desk.native.fail("desktop_select_event", "database is locked");
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    act(() => result.current.setSelectedEventId("e1"));
    expect(result.current).toMatchObject({ selectedEventId: "e1", loadedEventId: "e1", eventLoadFailed: false });
    await desk.native.answer("desktop_select_event", eventState("e1", { c2: "A" }));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(desk.native.commands()).toEqual(["desktop_select_event", "desktop_query_competitors", "desktop_select_event", "desktop_query_competitors"]);
    expect(desk.native.pending()).toEqual([]);
    expect(result.current).toMatchObject({ loadedEventId: "e1", error: "" });
  });

  it("is run by the reload after a sync while the selected event is not the loaded one, in place of its own query", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSelectedEventId("e2"));
    await desk.native.fail("desktop_select_event", "database is locked");
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    // The store never took the choice, so its event state is still the first event's.
    await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(desk.native.pending().map((c) => c.cmd)).toEqual(["desktop_select_event"]);
    await desk.native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    await desk.native.answer("desktop_query_competitors", queryResult([]));
    expect(desk.native.commands()).toEqual([
      "desktop_select_event", "desktop_query_competitors", "desktop_bootstrap", "desktop_select_event", "desktop_query_competitors",
    ]);
    expect(result.current).toMatchObject({ loadedEventId: "e2", selectedCoursesByCompetitor: courseMap({ c3: "B" }), error: "" });
    expect(desk.native.pending()).toEqual([]);
  });
});

describe("an event picked while the store has not taken it yet", () => {
  const rowsOfE1 = queryResult([competitor("c1"), competitor("c2")]);
  const startOnE1 = () => startDesk(bootstrap({ eventState: eventState("e1", { c2: "A" }), queryResult: rowsOfE1 }));

  it("shows no rows of the event left and asks none until the store has taken it; a reload meanwhile keeps the pick", async () => {
    const hook = await startOnE1();
    act(() => hook.result.current.openRow("c2"));
    expect(hook.result.current.openDialog?.row.competitorId).toBe("c2");
    act(() => hook.result.current.setSelectedEventId("e2"));
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", eventLoading: true, rows: [], rowsQuestion: null, openDialog: null });

    // A tap on one of the event left's rows: they are gone, so it waits for the new event's.
    act(() => hook.result.current.openCompetitor("c1"));
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
    await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: T2 }) }));
    expect(hook.result.current).toMatchObject({ selectedEventId: "e2", rows: [], openDialog: null });
    expect(desk.native.commands()).toEqual(["desktop_select_event", "desktop_bootstrap"]);

    await desk.native.answer("desktop_select_event", eventState("e2", { c3: "B" }));
    expect(queries()).toEqual([{ filterId: "all", query: "" }]);
    await desk.native.answer("desktop_query_competitors", queryResult([competitor("c1"), competitor("c3")]));
    expect(hook.result.current).toMatchObject({
      selectedEventId: "e2", loadedEventId: "e2", eventLoading: false, openDialog: { row: { competitorId: "c1" } }, selectedCoursesByCompetitor: courseMap({ c3: "B" }),
    });
    expect(desk.native.pending()).toEqual([]);
  });

  it("asks the rows of what the store holds once the select has failed; a tap made meanwhile waits for them", async () => {
    const hook = await startOnE1();
    act(() => hook.result.current.setSelectedEventId("e2"));
    act(() => hook.result.current.openCompetitor("c1"));
    expect(queries()).toEqual([]);
    await desk.native.fail("desktop_select_event", "database is locked");
    await desk.native.answer("desktop_query_competitors", rowsOfE1);
    expect(hook.result.current).toMatchObject({
      rows: rowsOfE1.rows, openDialog: { row: { competitorId: "c1" } }, loadedEventId: "e1", eventLoadFailed: true, error: translate("failed_load_event_data"),
    });

    act(() => hook.result.current.setSelectedEventId("e2"));
    expect(hook.result.current).toMatchObject({ rows: [], openDialog: null });
    await desk.native.answer("desktop_select_event", eventState("e2"));
    await desk.native.answer("desktop_query_competitors", rowsOfE1);
    expect(hook.result.current).toMatchObject({ loadedEventId: "e2", eventLoadFailed: false, error: "" });
    expect(desk.native.pending()).toEqual([]);
  });
});
