import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ALL_FILTER } from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { elapse, settle } from "../test/fakeBridge";
import { bootstrap, competitor, eventState, mutation, paymentGroup, queryResult, syncStatus, type BootstrapAnswer } from "../test/records";
import { mount, T2, type Hook, fakeDesk } from "../test/desk";

const desk = fakeDesk();
const { startDesk, queries } = desk;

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
    expect(desk.native.sent("desktop_query_competitors").map((c) => c.json)).toEqual(['{"request":{"filterId":"all","query":"tamm "}}']);
    await desk.native.answer("desktop_query_competitors", queryResult([competitor("c9")]));
    expect(result.current.rows).toEqual([competitor("c9")]);
  });
});

describe("one query for one question", () => {
  type Log = unknown[][];
  const query = (text = "", filterId = ALL_FILTER) => ["desktop_query_competitors", { filterId, query: text }];
  const select = (eventId: string) => ["desktop_select_event", eventId];
  const log = (): Log =>
    desk.native.sent().filter((c) => !c.cmd.startsWith("event.")).map((c) => {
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
      await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["a start-up load without an event", async () => {
      mount();
      await desk.native.answer("desktop_bootstrap", bootstrap());
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["a start-up load again for a new reload key", async () => {
      const hook = await startDesk();
      hook.rerender({ reloadKey: 1 });
      await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["an event chosen while the start-up load's bootstrap is on its way", async () => {
      const hook = mount();
      await desk.native.next("desktop_bootstrap");
      picked(hook, "e2");
      await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1") }));
      await desk.native.answer("desktop_select_event", eventState("e2"));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], select("e2"), query()]],
    // Every answer read before the store took the event would be the other event's.
    ["text typed while the event loads is asked once the store has taken it", async () => {
      const hook = await startDesk();
      picked(hook, "e2");
      await typed(hook, "tamm");
      expect(desk.native.pending("desktop_query_competitors")).toEqual([]);
      await desk.native.answer("desktop_select_event", eventState("e2"));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [select("e2"), query("tamm")]],
    ["a reload that takes away the filter's payment group", async () => {
      const hook = await startDesk(bootstrap({ paymentGroups: [paymentGroup("pg1"), paymentGroup("pg2")], eventState: eventState("e1") }));
      act(() => hook.result.current.setSelectedFilter("pg2"));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
      await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
      await desk.native.answer("desktop_bootstrap", atT2({ paymentGroups: [paymentGroup("pg1")] }));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [query("", "pg2"), ["desktop_bootstrap"], query()]],
    // The other list's answer is not applied: the rows shown still answer the question shown.
    ["a filter left and come back to while the other's answer is on its way", async () => {
      const hook = await startDesk();
      act(() => hook.result.current.setSelectedFilter("pg1"));
      await settle();
      act(() => hook.result.current.setSelectedFilter(ALL_FILTER));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [query("", "pg1")]],
    // What was written may have reached the store after the first re-query was answered.
    ["a second course request answered while the first one's re-query is on its way", async () => {
      const hook = await startDesk();
      course(hook, "c1", "A");
      course(hook, "c3", "B");
      await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
      await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A", c3: "B" }));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_create_registration"], ["desktop_create_registration"], query(), query()]],
    ["the same list after a reload after a sync", async () => {
      await startDesk();
      await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: T2 }));
      await desk.native.answer("desktop_bootstrap", atT2());
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_bootstrap"], query()]],
    ["the same list after a competition group is stored", async () => {
      const hook = await startDesk();
      act(() => void hook.result.current.selectCompetitionGroupForCompetitor("c1", "N21"));
      await desk.native.answer("desktop_set_competition_group");
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_set_competition_group"], query()]],
    // The row's groups and price follow a completed gender or date.
    ["the same list after a competitor's data is completed", async () => {
      const hook = await startDesk();
      act(() => void hook.result.current.updateCompetitorData({ competitorId: "c1", gender: "female" }));
      await desk.native.answer("desktop_update_competitor_data");
      await desk.native.answer("desktop_query_competitors", queryResult([]));
    }, [["desktop_update_competitor_data"], query()]],
  ])("%s", async (_name, run, expected) => {
    await run();
    expect(log()).toEqual(expected);
    await elapse(1000);
    expect(desk.native.pending()).toEqual([]);
  });
});
