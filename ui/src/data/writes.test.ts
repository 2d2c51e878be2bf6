import { act } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ALL_FILTER } from "../api/contracts";
import { translate } from "../text/translations";
import type { DesktopData } from "./useDesktopData";
import { elapse, settle } from "../test/fakeBridge";
import { bootstrap, competitor, eventState, mutation, paymentGroup, queryResult, recentRegistration, type BootstrapAnswer } from "../test/records";
import { courseMap, fakeDesk } from "../test/desk";

const desk = fakeDesk();
const { startDesk, queries } = desk;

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
    const [old] = desk.native.pending("desktop_create_registration");
    if (how === "resolve") await old.resolve(mutation("e1", { c1: "A", c2: "A" }));
    else await old.reject("database is locked");
    expect(await first).toBe(true);
    expect(result.current).toMatchObject({ error: "", selectedCoursesByCompetitor: courseMap({ c1: "B", c2: "A" }) });
    expect(result.current.submittingCompetitorIds.has("c1")).toBe(false);
    expect(queries()).toEqual([]);

    await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "B", c2: "A" }));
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
    await desk.native.fail(courseId ? "desktop_create_registration" : "desktop_clear_registration", text);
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
    expect(desk.native.sent("desktop_create_registration")[0].json).toBe(
      '{"request":{"eventId":"e1","competitorId":"c1","courseId":"A","competitionGroupName":"N21","paidPriceCents":0,"paymentMethod":"cash"}}',
    );
    await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "A" }));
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
    const [forC1, forC3] = desk.native.pending("desktop_create_registration");
    await forC3.resolve(mutation("e1", { c2: "A", c3: "B" }));
    expect(result.current.selectedCoursesByCompetitor).toEqual(courseMap({ c1: "A", c2: "A", c3: "B" }));
    await forC1.resolve(mutation("e1", { c1: "A", c2: "A", c3: "B" }));
    expect(result.current.selectedCoursesByCompetitor).toEqual(courseMap({ c1: "A", c2: "A", c3: "B" }));
  });

  // The re-query waits for the other event's select, whose query then serves both.
  it("does not apply an answer that arrives after the operator picked another event, but queries again", async () => {
    const { result } = await startDesk();
    let outcome!: Promise<boolean>;
    act(() => {
      outcome = result.current.selectCourseForCompetitor("c1", "A");
    });
    act(() => result.current.setSelectedEventId("e2"));
    const before = result.current.recentRegistrations;
    await desk.native.answer("desktop_create_registration", mutation("e1", { c1: "A", c2: "A" }));
    expect(await outcome).toBe(true);
    expect(result.current.recentRegistrations).toBe(before);
    expect(result.current.loadedEventId).toBe("e1");
    expect(queries()).toEqual([]);
    await desk.native.answer("desktop_select_event", eventState("e2"));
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
      expect(desk.native.sent("desktop_create_registration").map((c) => c.args.request)).toEqual([
        { eventId: "e1", competitorId: "c2", courseId: "A", competitionGroupName, paidPriceCents, paymentMethod },
      ]);
      await desk.native.answer("desktop_create_registration", mutation("e1", { c2: "A" }));
    }
    expect(await outcome).toBe(true);
    expect(desk.native.commands().length > 0).toBe(sent);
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
      if (value && typeof value === "object" && "fail" in value) await desk.native.fail(cmd, (value as { fail: string }).fail);
      else await desk.native.answer(cmd, value);
    }
    expect(await outcome).toBe(expected);
    await settle();
    expect(desk.native.commands()).toEqual(answers.map(([cmd]) => cmd));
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
    await desk.native.fail(cmd, "database is locked");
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
    await desk.native.fail("desktop_update_competitor_data", "database is locked");
    expect(await outcome).toBe("database is locked");
    await settle();
    expect(result.current.error).toBe("");
    expect(desk.native.commands()).toEqual(["desktop_update_competitor_data"]);
  });

  it("replaces the payment groups with a member's answer and leaves the rows alone", async () => {
    const { result } = await startDesk();
    const rows = result.current.rows;
    const groups = [paymentGroup("pg1", { competitorIds: ["c1", "c2"] }), paymentGroup("pg2")];
    act(() => {
      void result.current.addPaymentGroupMember("pg1", "c2");
    });
    await desk.native.answer("desktop_add_payment_group_member", groups);
    expect(result.current.paymentGroups).toEqual(groups);
    expect(result.current.rows).toBe(rows);
    expect(desk.native.commands()).toEqual(["desktop_add_payment_group_member"]);
  });
});

// The store answers reads beside writes: a read sent before a write has answered may not see it.
describe("the rows after a write are asked once the write has answered", () => {
  it.each<[string, (d: DesktopData) => unknown, string, unknown]>([
    ["a course", (d) => d.selectCourseForCompetitor("c1", "A"), "desktop_create_registration", mutation("e1", { c1: "A", c2: "A" })],
    ["a cleared course", (d) => d.selectCourseForCompetitor("c2", null), "desktop_clear_registration", eventState("e1")],
    ["a competition group", (d) => d.selectCompetitionGroupForCompetitor("c1", "N21"), "desktop_set_competition_group", null],
    ["a competitor's completed data", (d) => d.updateCompetitorData({ competitorId: "c1", gender: "female" }), "desktop_update_competitor_data", null],
  ])("%s", async (_name, write, cmd, answer) => {
    const { result } = await startDesk();
    act(() => void write(result.current));
    await settle();
    expect(desk.native.commands()).toEqual([cmd]);
    await desk.native.answer(cmd, answer);
    expect(desk.native.commands()).toEqual([cmd, "desktop_query_competitors"]);
  });

  it("a query on its way when the write answers does not serve: the question is asked once more after it", async () => {
    const { result } = await startDesk();
    act(() => result.current.setSearchInput("t"));
    await elapse(250);
    let stored!: Promise<boolean>;
    act(() => {
      stored = result.current.selectCompetitionGroupForCompetitor("c1", "N21");
    });
    await desk.native.answer("desktop_set_competition_group");
    await desk.native.answer("desktop_query_competitors", queryResult([competitor("c1", { selectedCompetitionGroupName: null })]));
    expect(queries()).toEqual([{ filterId: ALL_FILTER, query: "t" }, { filterId: ALL_FILTER, query: "t" }]);
    await desk.native.answer("desktop_query_competitors", queryResult([competitor("c1", { selectedCompetitionGroupName: "N21" })]));
    expect(await stored).toBe(true);
    expect(result.current.rows).toEqual([competitor("c1", { selectedCompetitionGroupName: "N21" })]);
    expect(desk.native.pending()).toEqual([]);
  });
});
