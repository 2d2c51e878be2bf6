import { act, render, screen, waitForElementToBeRemoved, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel, type UserEvent } from "@testing-library/user-event";
import { useMemo, useRef, useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type {
  DesktopCompetitorRow,
  DesktopCreateRegistrationRequest,
  DesktopUpdateRegistrationPaymentRequest,
  PaymentGroupPayload,
} from "../api/contracts";
import { SYNC_STATUS_EVENT } from "../api/desktopApi";
import { useDesktopData, type DesktopData } from "../data/useDesktopData";
import { translate } from "../text/translations";
import { installFakeBridge, settle, type FakeBridge, type FakeCall } from "../test/fakeBridge";
import { euros } from "../test/locale";
import {
  bootstrap,
  competitionGroup,
  competitor,
  course,
  eventState,
  mutation,
  paymentGroup,
  queryResult,
  syncStatus,
  type BootstrapAnswer,
} from "../test/records";
import { CompetitorDialog } from "./CompetitorDialog";
import { standingRegistration } from "./openedWith";

let native: FakeBridge;
let user: UserEvent;

beforeEach(() => {
  native = installFakeBridge();
  user = userEvent.setup();
});

// A woman born in 1985 may run in both; the page offers N35 first (it has an upper bound), while
// the store chose N21 for her.
const GROUPS = [
  competitionGroup("M21", { gender: "male", priceCents: 900 }),
  competitionGroup("N21", { gender: "female", priceCents: 800 }),
  competitionGroup("N35", { gender: "female", maxYear: 1990, priceCents: 1000 }),
];

interface DeskSetup {
  row?: Partial<DesktopCompetitorRow>;
  // The competitor's course in event e1, registered for 800 cents in cash unless paid says otherwise.
  registered?: string;
  // The group its registration holds, N21 unless given ("" for none), and what it costs, 800
  // unless given.
  registeredGroup?: string;
  registeredPrice?: number;
  paid?: { paidPriceCents: number; paymentMethod: string };
  paymentGroups?: PaymentGroupPayload[];
  mapCourse?: string;
  waterproofMap?: boolean;
  competitionGroups?: typeof GROUPS;
  isEventToday?: boolean;
  textScale?: number;
}

// What the native side holds, so that its answers follow the requests as the real one's do.
let rows: DesktopCompetitorRow[];
let groups: PaymentGroupPayload[];
let desk: { current: DesktopData };

// The screen's part: the desk data hook, and the dialog for one competitor as the list hands it.
function Desk({ isEventToday = true, textScale = 1 }: DeskSetup) {
  const data = useDesktopData();
  desk.current = data;
  const [open, setOpen] = useState(true);
  const courseNameById = useMemo(() => new Map(data.courses.map((c) => [c.courseId, c.name])), [data.courses]);
  // From an event's pick until its rows come the list shows none, so no dialog; the dialog's own
  // rules for lists of another event are tried here on the competitor's last row.
  const lastRow = useRef<DesktopCompetitorRow | undefined>(undefined);
  const row = data.rows.find((r) => r.competitorId === "c1") ?? (data.rowsQuestion === null ? lastRow.current : undefined);
  lastRow.current = row;
  if (!open || !row) return null;
  return (
    <CompetitorDialog
      competitor={row}
      allCompetitionGroups={data.competitionGroups}
      courses={data.courses}
      courseNameById={courseNameById}
      mapPreference={data.mapPreferences.find((m) => m.competitorId === "c1") ?? null}
      textScale={textScale}
      registration={standingRegistration("c1", data.selectedRegistrationsByCompetitor, data.recentRegistrations)}
      submitting={data.submittingCompetitorIds.has("c1")}
      paymentGroups={data.paymentGroups}
      isEventToday={isEventToday}
      eventReady={data.loadedEventId === data.selectedEventId}
      eventLoadFailed={data.eventLoadFailed}
      onSelectCompetitionGroup={data.selectCompetitionGroupForCompetitor}
      onSelectCourse={data.selectCourseForCompetitor}
      onUpdateRegistrationPayment={data.updateRegistrationPayment}
      onAddPaymentGroupMember={data.addPaymentGroupMember}
      onUpdateCompetitorData={data.updateCompetitorData}
      onClose={() => setOpen(false)}
    />
  );
}

function registeredState(setup: DeskSetup) {
  const state = eventState("e1", setup.registered ? { c1: setup.registered } : {});
  if (setup.registered && setup.paid) state.selectedRegistrationsByCompetitor.c1 = { courseId: setup.registered, ...setup.paid };
  if (setup.registeredGroup !== undefined) state.recentRegistrations[0].competitionGroupName = setup.registeredGroup;
  if (setup.registeredPrice !== undefined) state.recentRegistrations[0].priceCents = setup.registeredPrice;
  return state;
}

function bootstrapOf(setup: DeskSetup): BootstrapAnswer {
  return bootstrap({
    competitionGroups: setup.competitionGroups ?? GROUPS,
    paymentGroups: groups,
    mapPreferences:
      setup.mapCourse || setup.waterproofMap
        ? [{ competitorId: "c1", courseName: setup.mapCourse ?? "", waterproofMap: setup.waterproofMap ?? false }]
        : [],
    eventState: registeredState(setup),
    queryResult: queryResult(rows),
  });
}

// The desk after its start-up load, showing the dialog, with nothing left waiting.
async function openDesk(setup: DeskSetup = {}) {
  rows = [competitor("c1", { dob: "1985-04-01", selectedCompetitionGroupName: "N21", ...setup.row })];
  groups = setup.paymentGroups ?? [];
  desk = { current: undefined as unknown as DesktopData };
  render(<Desk {...setup} />);
  const answer = bootstrapOf(setup);
  await native.answer("desktop_bootstrap", answer);
  await native.answer("desktop_query_competitors", answer.queryResult);
  expect(native.pending()).toEqual([]);
  native.calls.length = 0;
  return screen.getByRole("dialog", { name: "Võistleja andmed" });
}

function registrationAnswer(courseId: string | null, paidPriceCents = 800, paymentMethod = "cash") {
  const state = mutation("e1", courseId ? { c1: courseId } : {});
  if (courseId) state.selectedRegistrationsByCompetitor.c1 = { courseId, paidPriceCents, paymentMethod };
  return state;
}

async function answer(call: FakeCall) {
  const request = call.args.request as Record<string, string>;
  switch (call.cmd) {
    case "desktop_query_competitors":
      return call.resolve(queryResult(rows));
    case "desktop_update_competitor_data": {
      const { competitorId: _, ...fields } = request;
      rows = rows.map((r) => ({ ...r, ...fields }));
      return call.resolve();
    }
    case "desktop_set_competition_group":
      rows = rows.map((r) => ({ ...r, selectedCompetitionGroupName: request.competitionGroupName }));
      return call.resolve();
    case "desktop_create_registration": {
      const r = call.args.request as DesktopCreateRegistrationRequest;
      return call.resolve(registrationAnswer(r.courseId, r.paidPriceCents, r.paymentMethod));
    }
    case "desktop_update_registration_payment": {
      const r = call.args.request as DesktopUpdateRegistrationPaymentRequest;
      return call.resolve(registrationAnswer(desk.current.selectedCoursesByCompetitor.get("c1") ?? null, r.paidPriceCents, r.paymentMethod));
    }
    case "desktop_clear_registration":
      return call.resolve(registrationAnswer(null));
    case "desktop_add_payment_group_member":
      groups = groups.map((g) =>
        g.paymentGroupId === request.paymentGroupId
          ? { ...g, competitorIds: [...g.competitorIds, "c1"], competitors: [...g.competitors, { competitorId: "c1", priceOverrideCents: null }] }
          : g,
      );
      return call.resolve(groups);
    default:
      return call.resolve();
  }
}

// Answers every command as it comes, one at a time, until the page sends nothing more; gives the
// commands in the order sent, each with its request.
async function runNative(fail: Record<string, string> = {}): Promise<Array<[string, unknown]>> {
  const seen: Array<[string, unknown]> = [];
  for (;;) {
    await settle();
    const call = native.pending().find((c) => !c.cmd.startsWith("event."));
    if (!call) return seen;
    seen.push([call.cmd, call.args.request]);
    if (fail[call.cmd] !== undefined) await call.reject(fail[call.cmd]);
    else await answer(call);
  }
}

const group = (name: string) => within(screen.getByRole("group", { name }));
const groupSelect = () => screen.getByRole("combobox", { name: /Võistlusgrupp/ });

async function choose(combobox: HTMLElement, option: string) {
  await user.click(combobox);
  await user.click(screen.getByRole("option", { name: option }));
}

const QUERY: [string, unknown] = ["desktop_query_competitors", { filterId: "all", query: "" }];
const setGroup = (name: string, eventId = "e1"): [string, unknown] => [
  "desktop_set_competition_group",
  { eventId, competitorId: "c1", competitionGroupName: name },
];
const create = (courseId: string, competitionGroupName: string, paidPriceCents: number, paymentMethod: string, eventId = "e1"): [string, unknown] => [
  "desktop_create_registration",
  { eventId, competitorId: "c1", courseId, competitionGroupName, paidPriceCents, paymentMethod },
];

describe("saving sends what changed, in order", () => {
  const klubi = paymentGroup("pg-k", { name: "Klubi", globalPriceOverride: 5, competitorIds: [], competitors: [] });
  const supporters = paymentGroup("pg-t", {
    name: "Toetajad",
    competitors: [{ competitorId: "c1", priceOverrideCents: 0, compensatedEvents: null, eventsAttended: 0 }],
  });

  it.each<[string, DeskSetup, () => Promise<void>, Array<[string, unknown]>]>([
    ["nothing changed", { registered: "A" }, async () => {}, []],
    [
      "completing gender only",
      { registered: "A", row: { gender: null } },
      () => choose(screen.getByRole("combobox", { name: "Sugu" }), "Naine"),
      // The row is asked for again: its groups and price follow the gender.
      [["desktop_update_competitor_data", { competitorId: "c1", gender: "female" }], QUERY],
    ],
    [
      "group and course",
      {},
      async () => {
        await choose(groupSelect(), "N35");
        await user.click(screen.getByRole("button", { name: "Rada B" }));
      },
      [setGroup("N35"), QUERY, create("B", "N35", 1000, "cash"), QUERY],
    ],
    [
      "payment only, a custom amount with a comma",
      { registered: "A" },
      async () => {
        await user.click(group("Makseviis").getByRole("button", { name: "Ülekanne" }));
        await user.click(group("Makstud hind").getByRole("button", { name: "Muu" }));
        const amount = screen.getByRole("textbox", { name: "Makstud hind" });
        await user.clear(amount);
        await user.type(amount, "12,50");
      },
      [["desktop_update_registration_payment", { eventId: "e1", competitorId: "c1", paidPriceCents: 1250, paymentMethod: "transfer" }]],
    ],
    [
      "a chosen payment group: membership first, then the registration it prices",
      { paymentGroups: [klubi] },
      async () => {
        await user.click(group("Makseviis").getByRole("button", { name: "Muu" }));
        await choose(screen.getByRole("combobox", { name: /Maksegrupp/ }), "Klubi");
        await user.click(screen.getByRole("button", { name: "Rada A" }));
      },
      [
        setGroup("N35"),
        QUERY,
        ["desktop_add_payment_group_member", { paymentGroupId: "pg-k", competitorId: "c1" }],
        create("A", "N35", 500, "other(Klubi)"),
        QUERY,
      ],
    ],
    [
      "a covered member with free entry",
      { paymentGroups: [supporters] },
      () => user.click(screen.getByRole("button", { name: "Rada A" })),
      [setGroup("N35"), QUERY, create("A", "N35", 0, "other(Toetajad)"), QUERY],
    ],
    [
      "a group change with the course kept",
      { registered: "A" },
      async () => {
        await user.click(screen.getByRole("button", { name: "Rada A" }));
        await choose(groupSelect(), "N35");
        await user.click(screen.getByRole("button", { name: "Rada A" }));
      },
      [setGroup("N35"), QUERY, create("A", "N35", 1000, "cash"), QUERY],
    ],
  ])("%s", async (_, setup, operate, expected) => {
    await openDesk(setup);
    await operate();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual(expected);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("leaves out a completion that is not made, and sends a typed date trimmed", async () => {
    await openDesk({ registered: "A", row: { gender: null, dob: null } });
    await user.type(screen.getByRole("textbox", { name: "Sünniaeg" }), " 1985-04-01 ");
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    await runNative();
    expect(native.sent("desktop_update_competitor_data").map((c) => c.json)).toEqual([
      '{"request":{"competitorId":"c1","dob":"1985-04-01"}}',
    ]);
  });

  it("asks first when the event is not today; Loobu sends nothing, Jätka saves", async () => {
    await openDesk({ isEventToday: false });
    await user.click(screen.getByRole("button", { name: "Rada A" }));
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    const warning = screen.getByRole("dialog", { name: "Vale kuupäev" });
    await user.click(within(warning).getByRole("button", { name: "Loobu" }));
    await waitForElementToBeRemoved(warning);
    expect(await runNative()).toEqual([]);
    expect(screen.getByRole("button", { name: "Rada A" })).toHaveAttribute("aria-pressed", "true");

    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    await user.click(within(screen.getByRole("dialog", { name: "Vale kuupäev" })).getByRole("button", { name: "Jätka" }));
    expect(await runNative()).toEqual([setGroup("N35"), QUERY, create("A", "N35", 1000, "cash"), QUERY]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("removes a registration without asking about the date", async () => {
    await openDesk({ registered: "A", isEventToday: false });
    await user.click(screen.getByRole("button", { name: "Eemalda registreerimine" }));
    expect(await runNative()).toEqual([["desktop_clear_registration", { eventId: "e1", competitorId: "c1" }], QUERY]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the competition group", () => {
  // For a woman born in 1985 the page's order offers N35 first; the store's row names N21.
  it.each<[string, DeskSetup, string]>([
    ["registered: the registration's group", { registered: "A" }, "N21"],
    ["not registered: the page's first, not the row's stored or guessed group", {}, "N35"],
    // The registration is in that group: the form shows it, and a payment-only save keeps it there.
    ["registered in a group the page would not offer: the registration's own", { registered: "A", registeredGroup: "M21" }, "M21"],
  ])("at opening, %s", async (_, setup, shown) => {
    await openDesk(setup);
    expect(groupSelect()).toHaveTextContent(shown);
  });

  it.each<[string, boolean, string]>([
    ["the registration's group comes back once the event has loaded", false, "N21"],
    ["a group picked while it loads stays", true, "N35"],
  ])("while another event loads the page's order rules; %s", async (_, pick, shown) => {
    await openDesk({ registered: "A" });
    await act(async () => desk.current.setSelectedEventId("e2"));
    const loading = await native.next("desktop_select_event");
    expect(groupSelect()).toHaveTextContent("N35");
    if (pick) {
      await choose(groupSelect(), "N21");
      await choose(groupSelect(), "N35");
    }
    await loading.resolve({ ...eventState("e2", { c1: "C" }), courses: [course("e2", "C")] });
    await native.answer("desktop_query_competitors", queryResult(rows));
    expect(groupSelect()).toHaveTextContent(shown);
  });

  it("keeps the registered group at opening and through a reload with the same groups", async () => {
    await openDesk({ registered: "A" });
    expect(groupSelect()).toHaveTextContent("N21");

    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }));
    await native.answer("desktop_bootstrap", { ...bootstrapOf({ registered: "A" }), competitionGroups: GROUPS.map((g) => ({ ...g })) });
    await native.answer("desktop_query_competitors", queryResult(rows.map((r) => ({ ...r }))));
    expect(native.pending()).toEqual([]);
    expect(groupSelect()).toHaveTextContent("N21");
  });

  it("keeps the operator's choice through a reload, and takes the first eligible group when the stored one is not", async () => {
    await openDesk({ row: { selectedCompetitionGroupName: "M21" } });
    expect(groupSelect()).toHaveTextContent("N35");
    await choose(groupSelect(), "N21");
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }));
    await native.answer("desktop_bootstrap", { ...bootstrapOf({}), competitionGroups: GROUPS.map((g) => ({ ...g })) });
    await native.answer("desktop_query_competitors", queryResult(rows));
    expect(groupSelect()).toHaveTextContent("N21");
  });

  it("follows a completed gender: a man's groups replace a woman's", async () => {
    await openDesk({ row: { gender: null, selectedCompetitionGroupName: "N21" } });
    await choose(screen.getByRole("combobox", { name: "Sugu" }), "Mees");
    expect(groupSelect()).toHaveTextContent("M21");
  });

  it("with no eligible group offers none, locks the courses and requires both", async () => {
    await openDesk({ row: { gender: "male", selectedCompetitionGroupName: null }, competitionGroups: GROUPS.slice(1) });
    expect(groupSelect()).toHaveTextContent("Võistlusgruppe pole");
    expect(groupSelect()).toHaveAttribute("aria-disabled", "true");
    expect(screen.getByRole("button", { name: "Rada A" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(screen.getByText("Võistlusgrupp on kohustuslik")).toBeVisible();
    expect(screen.getByText("Rada on kohustuslik")).toBeVisible();
    expect(await runNative()).toEqual([]);
  });
});

// The store decides eligibility on its own: for a competitor without a gender it prefers the
// gender-free groups, so its row may name another group than the registration holds. A payment
// change stores no group choice nobody made.
describe("a registration whose group the row does not name", () => {
  const OPEN = competitionGroup("Open", { priceCents: 800 });

  it.each<[string, DeskSetup, () => Promise<void>, Array<[string, unknown]>, { paidPriceCents: number; paymentMethod: string }]>([
    [
      "a method change",
      { registered: "A", row: { gender: null, selectedCompetitionGroupName: "Open" }, competitionGroups: [...GROUPS, OPEN] },
      () => user.click(group("Makseviis").getByRole("button", { name: "Võlg" })),
      [payment(800, "debt")],
      { paidPriceCents: 800, paymentMethod: "debt" },
    ],
    [
      "a custom amount",
      { registered: "A", row: { gender: null, selectedCompetitionGroupName: "Open" }, competitionGroups: [...GROUPS, OPEN] },
      async () => {
        await user.click(group("Makstud hind").getByRole("button", { name: "Muu" }));
        const amount = screen.getByRole("textbox", { name: "Makstud hind" });
        await user.clear(amount);
        await user.type(amount, "6.50");
      },
      [payment(650, "cash")],
      { paidPriceCents: 650, paymentMethod: "cash" },
    ],
    [
      "a method change in a group the page would not offer",
      { registered: "A", registeredGroup: "M21" },
      () => user.click(group("Makseviis").getByRole("button", { name: "Ülekanne" })),
      [payment(800, "transfer")],
      { paidPriceCents: 800, paymentMethod: "transfer" },
    ],
  ])("%s is sent as a payment and held", async (_, setup, operate, expected, held) => {
    await openDesk(setup);
    expect(groupSelect()).toHaveTextContent(setup.registeredGroup ?? "N21");
    await operate();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual(expected);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(desk.current.selectedRegistrationsByCompetitor.get("c1")).toEqual({ courseId: "A", ...held });
  });

  it.each<[string, DeskSetup]>([
    ["registered", { registered: "A", registeredGroup: "M21" }],
    ["not registered", {}],
  ])("a gender that leaves no group eligible saves no group (%s)", async (_, setup) => {
    await openDesk({ ...setup, row: { gender: null, selectedCompetitionGroupName: "M21" }, competitionGroups: GROUPS.slice(0, 1) });
    await choose(screen.getByRole("combobox", { name: "Sugu" }), "Naine");
    expect(groupSelect()).toHaveTextContent("Võistlusgruppe pole");
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(screen.getByText("Võistlusgrupp on kohustuslik")).toBeVisible();
    expect(await runNative()).toEqual([]);
    expect(screen.getByRole("dialog", { name: "Võistleja andmed" })).toBeVisible();
  });

  it("shows a completed gender's groups in the row at once", async () => {
    await openDesk({ registered: "A", row: { gender: null } });
    await choose(screen.getByRole("combobox", { name: "Sugu" }), "Naine");
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    await runNative();
    expect(desk.current.rows.find((r) => r.competitorId === "c1")?.gender).toBe("female");
  });
});

const payment = (paidPriceCents: number, paymentMethod: string): [string, unknown] => [
  "desktop_update_registration_payment",
  { eventId: "e1", competitorId: "c1", paidPriceCents, paymentMethod },
];
const pressMethod = (name: string) => user.click(group("Makseviis").getByRole("button", { name }));
const pressCourse = (name: string) => user.click(screen.getByRole("button", { name }));

// Another desk's registration on A for 1400 cents, 800 of them paid, as a snapshot brought it
// without a group, or with the course id that the store's start-up fix-up puts in place of an
// empty group. Saved as it stands unless the operator changes the course or the group; a new
// registration needs a competition group.
describe("a registration in no competition group", () => {
  const GROUP_REQUIRED = "Võistlusgrupp on kohustuslik";
  it.each<[string, string, () => Promise<void>, Array<[string, unknown]> | string]>([
    ["no group", "nothing changed", async () => {}, []],
    ["no group", "a payment change", () => pressMethod("Ülekanne"), [payment(800, "transfer")]],
    ["no group", "a group chosen", () => choose(groupSelect(), "N35"), [setGroup("N35"), QUERY, create("A", "N35", 800, "cash"), QUERY]],
    [
      "no group",
      "a group chosen, then another course",
      async () => {
        await choose(groupSelect(), "N21");
        await pressCourse("Rada A");
        await pressCourse("Rada B");
      },
      [create("B", "N21", 800, "cash"), QUERY],
    ],
    ["A", "nothing changed", async () => {}, []],
    ["A", "a payment change", () => pressMethod("Võlg"), [payment(800, "debt")]],
    ["A", "a group chosen", () => choose(groupSelect(), "N35"), [setGroup("N35"), QUERY, create("A", "N35", 800, "cash"), QUERY]],
    [
      "A",
      "another course alone",
      async () => {
        await pressCourse("Rada A");
        await pressCourse("Rada B");
      },
      GROUP_REQUIRED,
    ],
  ])("%s: %s", async (stored, _, operate, expected) => {
    const registeredGroup = stored === "no group" ? "" : stored;
    await openDesk({ registered: "A", registeredGroup, registeredPrice: 1400 });
    // The select shows the registration's own group, and offers the eligible ones to change to;
    // the price is the registration's, the amount paid typed in.
    expect(groupSelect()).toHaveTextContent(registeredGroup ? new RegExp(`^${registeredGroup}$`) : /^\W*$/);
    expect(groupSelect()).not.toHaveAttribute("aria-disabled");
    expect(group("Hind").getByText(euros(14).replace(/\s/g, " "))).toBeVisible();
    expect(screen.getByRole("textbox", { name: "Makstud hind" })).toHaveValue("8.00");
    await operate();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    if (typeof expected === "string") {
      expect(screen.getByText(expected)).toBeVisible();
      expect(await runNative()).toEqual([]);
      return;
    }
    expect(await runNative()).toEqual(expected);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps no group through a completed gender", async () => {
    await openDesk({ registered: "A", registeredGroup: "", row: { gender: null } });
    await choose(screen.getByRole("combobox", { name: "Sugu" }), "Naine");
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual([["desktop_update_competitor_data", { competitorId: "c1", gender: "female" }], QUERY]);
  });
});

// A sync brings another desk's re-registration of the competitor, to B in N35 for 1000 cents in
// debt, while the dialog is open. What the operator left alone shows it; what they changed stays.
describe("a registration that changes while the dialog is open", () => {
  async function anotherDeskChanges() {
    const state = eventState("e1", { c1: "B" });
    state.selectedRegistrationsByCompetitor.c1 = { courseId: "B", paidPriceCents: 1000, paymentMethod: "debt" };
    Object.assign(state.recentRegistrations[0], { competitionGroupName: "N35", priceCents: 1000, paidPriceCents: 1000, paymentMethod: "debt" });
    rows = rows.map((r) => ({ ...r, selectedCompetitionGroupName: "N35" }));
    await native.emit(SYNC_STATUS_EVENT, syncStatus({ lastSuccessfulSyncAt: "2025-05-10T08:05:00Z" }));
    await native.answer("desktop_bootstrap", { ...bootstrapOf({}), eventState: state });
    await native.answer("desktop_query_competitors", queryResult(rows));
    expect(native.pending()).toEqual([]);
    native.calls.length = 0;
  }
  const none = async () => {};

  it.each<[string, () => Promise<void>, () => Promise<void>, Array<[string, unknown]>]>([
    ["nothing changed", none, none, []],
    ["a payment change before", () => pressMethod("Ülekanne"), none, [payment(1000, "transfer")]],
    ["a payment change after", none, () => pressMethod("Ülekanne"), [payment(1000, "transfer")]],
    [
      "another course before",
      async () => {
        await pressCourse("Rada A");
        await pressCourse("?");
      },
      none,
      [create("?", "N35", 1000, "debt"), QUERY],
    ],
    [
      "another course after",
      none,
      async () => {
        await pressCourse("Rada B");
        await pressCourse("Rada A");
      },
      [create("A", "N35", 1000, "debt"), QUERY],
    ],
    [
      "another group after",
      none,
      async () => {
        await pressCourse("Rada B");
        await choose(groupSelect(), "N21");
        await pressCourse("Rada B");
      },
      [setGroup("N21"), QUERY, create("B", "N21", 800, "debt"), QUERY],
    ],
  ])("%s", async (_, before, after, expected) => {
    await openDesk({ registered: "A" });
    await before();
    await anotherDeskChanges();
    if (before === none) {
      expect(groupSelect()).toHaveTextContent("N35");
      expect(screen.getByRole("button", { name: "Rada B" })).toHaveAttribute("aria-pressed", "true");
      expect(group("Makseviis").getByRole("button", { name: "Võlg" })).toHaveAttribute("aria-pressed", "true");
    }
    await after();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual(expected);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("one save at a time, and a failed one stays open", () => {
  const klubi = paymentGroup("pg-k", { name: "Klubi", globalPriceOverride: 5, competitorIds: [], competitors: [] });

  // Every step of the sequence: competitor data, group, membership and registration.
  async function fillEverything() {
    await openDesk({ row: { gender: null }, paymentGroups: [klubi] });
    await choose(screen.getByRole("combobox", { name: "Sugu" }), "Naine");
    await choose(groupSelect(), "N35");
    await user.click(group("Makseviis").getByRole("button", { name: "Muu" }));
    await choose(screen.getByRole("combobox", { name: /Maksegrupp/ }), "Klubi");
    await user.click(screen.getByRole("button", { name: "Rada A" }));
  }
  const DATA: [string, unknown] = ["desktop_update_competitor_data", { competitorId: "c1", gender: "female" }];
  const MEMBER: [string, unknown] = ["desktop_add_payment_group_member", { paymentGroupId: "pg-k", competitorId: "c1" }];
  const REGISTER = create("A", "N35", 500, "other(Klubi)");

  it.each<[string, Array<[string, unknown]>]>([
    ["desktop_update_competitor_data", [DATA]],
    ["desktop_set_competition_group", [DATA, QUERY, setGroup("N35")]],
    ["desktop_add_payment_group_member", [DATA, QUERY, setGroup("N35"), QUERY, MEMBER]],
    ["desktop_create_registration", [DATA, QUERY, setGroup("N35"), QUERY, MEMBER, REGISTER]],
  ])("a failing %s stops the save there", async (failing, expected) => {
    await fillEverything();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative({ [failing]: "database is locked" })).toEqual(expected);
    expect(screen.getByRole("alert")).toHaveTextContent(translate("failed_save"));
    expect(screen.getByRole("button", { name: "Rada A" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Salvesta" })).toBeEnabled();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  // Behind a long write each command waits; the operator sees the save is on its way, and the
  // store is never asked before the write it would read has been answered.
  it.each<[string, () => Promise<void>, string, string[]]>([
    ["a save", fillEverything, "Salvesta", [DATA[0], "desktop_set_competition_group", MEMBER[0], REGISTER[0]]],
    ["a removal", () => openDesk({ registered: "A" }).then(() => {}), "Eemalda registreerimine", ["desktop_clear_registration"]],
  ])("%s that waits shows it on its button, and sends nothing after a write until it is answered", async (_, fill, name, writes) => {
    await fill();
    await user.click(screen.getByRole("button", { name }));
    const held: string[] = [];
    for (;;) {
      await settle();
      const call = native.pending().find((c) => !c.cmd.startsWith("event."));
      if (!call) break;
      if (call.cmd !== QUERY[0]) {
        held.push(call.cmd);
        expect(native.commands().at(-1)).toBe(call.cmd);
        const button = screen.getByRole("button", { name });
        expect(within(button).getByRole("progressbar")).toBeInTheDocument();
        expect(button).toHaveTextContent(name);
        for (const other of ["Salvesta", "Loobu", "Sula"]) expect(screen.getByRole("button", { name: other })).toBeDisabled();
        await user.keyboard("{Escape}");
        expect(screen.getByRole("dialog", { name: "Võistleja andmed" })).toBeVisible();
      }
      await answer(call);
    }
    expect(held).toEqual(writes);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("sends each command once for two quick presses and for a press while the membership is sent", async () => {
    await fillEverything();
    const save = screen.getByRole("button", { name: "Salvesta" });
    // A tap lands whether or not the button looks disabled by then.
    const tapper = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    await tapper.dblClick(save);
    await answer(await native.next("desktop_update_competitor_data"));
    await answer(await native.next("desktop_query_competitors"));
    await answer(await native.next("desktop_set_competition_group"));
    await answer(await native.next("desktop_query_competitors"));
    await native.next("desktop_add_payment_group_member");
    await tapper.click(save);
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "Võistleja andmed" })).toBeVisible();
    await runNative();
    const sent = native.sent().filter((c) => !c.cmd.startsWith("event."));
    expect(sent.map((c) => [c.cmd, c.args.request])).toEqual([DATA, QUERY, setGroup("N35"), QUERY, MEMBER, REGISTER, QUERY]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("while the selected event's lists are still loading", () => {
  it("offers no course and neither saves nor removes, then takes that event's selection", async () => {
    await openDesk({ registered: "A" });
    await act(async () => desk.current.setSelectedEventId("e2"));
    const loading = await native.next("desktop_select_event");
    expect(screen.queryByRole("button", { name: "Rada A" })).toBeNull();
    expect(screen.queryByRole("button", { name: "?" })).toBeNull();
    expect(screen.getByRole("button", { name: "Salvesta" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Eemalda registreerimine" })).toBeNull();

    const e2 = { ...eventState("e2", { c1: "C" }), courses: [course("e2", "C")] };
    await loading.resolve(e2);
    await native.answer("desktop_query_competitors", queryResult(rows));
    expect(screen.getByRole("button", { name: "Rada C" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.queryByRole("button", { name: "Rada A" })).toBeNull();
    expect(screen.getByRole("button", { name: "Salvesta" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual([]);
  });

  // The payment fields start from the registration of the event the lists belong to.
  const debtOf500 = { courseId: "A", paidPriceCents: 500, paymentMethod: "debt" };
  it.each<[string, DeskSetup, Record<string, typeof debtOf500>, (() => Promise<void>) | null, Array<[string, unknown]>]>([
    [
      "a payment of the event left behind is not offered for the new one",
      { registered: "A", paid: debtOf500 },
      {},
      () => user.click(screen.getByRole("button", { name: "Rada A" })),
      [setGroup("N35", "e2"), QUERY, create("A", "N35", 1000, "cash", "e2"), QUERY],
    ],
    ["the new event's payment is kept as it is", {}, { c1: debtOf500 }, null, []],
  ])("%s", async (_, setup, e2Registrations, operate, expected) => {
    await openDesk(setup);
    await act(async () => desk.current.setSelectedEventId("e2"));
    const loading = await native.next("desktop_select_event");
    const e2 = eventState("e2", Object.fromEntries(Object.entries(e2Registrations).map(([id, r]) => [id, r.courseId])));
    e2.selectedRegistrationsByCompetitor = e2Registrations;
    await loading.resolve(e2);
    await native.answer("desktop_query_competitors", queryResult(rows));
    await operate?.();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual(expected);
  });
});

describe("after the selected event failed to load", () => {
  it("says so in place of the courses, offers no removal, and takes the event once it loads", async () => {
    await openDesk({ registered: "A" });
    await act(async () => desk.current.setSelectedEventId("e2"));
    await native.fail("desktop_select_event", "database is locked");
    expect(screen.getByText("Võistluse andmete laadimine ebaõnnestus.", { selector: ".MuiDialog-root *" })).toBeVisible();
    expect(screen.queryByRole("button", { name: "?" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Eemalda registreerimine" })).toBeNull();
    expect(screen.getByRole("button", { name: "Salvesta" })).toBeDisabled();

    await act(async () => desk.current.setSelectedEventId("e2"));
    await native.answer("desktop_select_event", { ...eventState("e2", { c1: "C" }), courses: [course("e2", "C")] });
    await native.answer("desktop_query_competitors", queryResult(rows));
    expect(screen.queryByText("Võistluse andmete laadimine ebaõnnestus.")).toBeNull();
    expect(screen.getByRole("button", { name: "Rada C" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Eemalda registreerimine" })).toBeEnabled();
  });
});

describe("what the dialog shows", () => {
  it("opens a registration paid through a group as it was recorded, and saves it unchanged", async () => {
    const klubi = paymentGroup("pg-k", { name: "Klubi" });
    await openDesk({ registered: "A", paid: { paidPriceCents: 550, paymentMethod: "other(Klubi)" }, paymentGroups: [klubi] });
    expect(group("Makseviis").getByRole("button", { name: "Muu" })).toHaveAttribute("aria-pressed", "true");
    expect(group("Makstud hind").getByRole("button", { name: "Muu" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("textbox", { name: "Makstud hind" })).toHaveValue("5.50");
    expect(group("Maksegrupp").getByText("Klubi")).toBeVisible();
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(await runNative()).toEqual([]);
  });

  it("takes the map course in any letter case and locks course and group", async () => {
    await openDesk({ mapCourse: "rada b" });
    expect(screen.getByRole("button", { name: "Rada B" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Rada A" })).toBeDisabled();
    expect(groupSelect()).toHaveAttribute("aria-disabled", "true");
  });

  it("requires a course again once the chosen one is pressed off", async () => {
    await openDesk({ registered: "A" });
    await user.click(screen.getByRole("button", { name: "Rada A" }));
    await user.click(screen.getByRole("button", { name: "Salvesta" }));
    expect(screen.getByText("Rada on kohustuslik")).toBeVisible();
    expect(screen.queryByText("Võistlusgrupp on kohustuslik")).toBeNull();
    expect(await runNative()).toEqual([]);
  });

  it("sizes every text and control by the text scale, a chip's height and padding with its text", async () => {
    await openDesk({ textScale: 1.5, row: { gender: null }, waterproofMap: true });
    const chip = group("Muu").getByText("Veekindel kaart");
    expect(chip.closest(".MuiChip-root")).toHaveStyle({ fontSize: "1.125rem", minHeight: "2.25rem", height: "auto" });
    expect(chip).toHaveStyle({ paddingLeft: "0.75rem", paddingTop: "0.28125rem", whiteSpace: "normal" });
    expect(group("Eesnimi").getByText("Mari")).toHaveStyle({ fontSize: "1.5rem" });
    expect(group("Eesnimi").getByText("Eesnimi")).toHaveStyle({ fontSize: "1.125rem" });
    expect(screen.getByRole("button", { name: "Rada A" })).toHaveStyle({ fontSize: "1.5rem" });
    expect(group("Makseviis").getByRole("button", { name: "Sula" })).toHaveStyle({ fontSize: "1.5rem" });
    expect(screen.getByRole("button", { name: "Salvesta" })).toHaveStyle({ fontSize: "1.5rem" });
    expect(groupSelect().parentElement).toHaveStyle({ fontSize: "1.5rem" });
    await user.click(screen.getByRole("combobox", { name: "Sugu" }));
    expect(screen.getByRole("option", { name: "Naine" })).toHaveStyle({ fontSize: "1.5rem" });
  });
});
