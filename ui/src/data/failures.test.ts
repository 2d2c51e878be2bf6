import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { translate } from "../text/translations";
import { elapse, settle } from "../test/fakeBridge";
import { bootstrap, eventState, mutation, queryResult, syncStatus, type BootstrapAnswer } from "../test/records";
import { type Hook, fakeDesk } from "../test/desk";

const desk = fakeDesk();
const { startDesk } = desk;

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
    return desk.native.pending().find((c) => c.cmd === "desktop_select_event" || c.cmd === "desktop_query_competitors");
  };
  const search = async () => {
    act(() => hook.result.current.setSearchInput(`t${++searches}`));
    await elapse(250);
  };
  const reload = async () => {
    reloads += 1;
    await desk.native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: syncedAt() }));
  };
  const restart = () => hook.rerender({ reloadKey: ++restarts });

  const steps: Record<string, () => Promise<void>> = {
    "an event load fails": async () => {
      act(() => hook.result.current.setSelectedEventId("e2"));
      await desk.native.fail("desktop_select_event", LOCKED);
      // The rows are asked of what the store holds.
      await answerTheRest();
    },
    "the event loads": async () => {
      act(() => hook.result.current.setSelectedEventId("e2"));
      await answerTheRest();
    },
    "a query fails": async () => {
      await search();
      await desk.native.fail("desktop_query_competitors", LOCKED);
    },
    "a query succeeds": async () => {
      await search();
      await answerTheRest();
    },
    "a course request fails": async () => {
      act(() => void hook.result.current.selectCourseForCompetitor("c1", "A"));
      await desk.native.fail("desktop_create_registration", LOCKED);
    },
    "a course request succeeds": async () => {
      act(() => void hook.result.current.selectCourseForCompetitor("c1", "A"));
      await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
      await answerTheRest();
    },
    "the start-up load fails": async () => {
      restart();
      await desk.native.fail("desktop_bootstrap", LOCKED);
      await answerTheRest();
    },
    "the start-up load succeeds": async () => {
      restart();
      await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }) }));
      await answerTheRest();
    },
    "a reload fails": async () => {
      await reload();
      await desk.native.fail("desktop_bootstrap", LOCKED);
    },
    "a reload succeeds": async () => {
      await reload();
      await desk.native.answer("desktop_bootstrap", bootstrap({ eventState: eventState("e1", { c2: "A" }), syncStatus: syncStatus({ lastSuccessfulSyncAt: syncedAt() }) }));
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
    expect(desk.native.pending()).toEqual([]);
  });
});
