import { render, screen, waitForElementToBeRemoved, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CompetitionGroupPayload, CourseRow } from "../api/contracts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { competitionGroup, course, mutation, withMaps } from "../test/records";
import { AddCompetitorDialog, BIRTH_YEAR_OPTIONS, type AddCompetitorDialogProps } from "./AddCompetitorDialog";

const CLAIM = "desktop_claim_reserved_code";

// In the order the bootstrap delivers them; sorted, M12 (born 2012 on) comes first and Open last.
const GROUPS: CompetitionGroupPayload[] = [
  competitionGroup("Open", { priceCents: 0 }),
  competitionGroup("N35", { gender: "female", minYear: null, maxYear: 1990, priceCents: 1250 }),
  competitionGroup("M12", { gender: "male", minYear: 2012, maxYear: null, priceCents: 500 }),
  competitionGroup("N21", { gender: "female", minYear: 1991, maxYear: 2011, priceCents: 1500 }),
];

let native: FakeBridge;
let user: ReturnType<typeof userEvent.setup>;

beforeEach(() => {
  native = installFakeBridge();
  user = userEvent.setup({ delay: null });
});

function renderDialog(over: Partial<AddCompetitorDialogProps> = {}) {
  const props: AddCompetitorDialogProps = {
    courses: [course("e1", "A"), course("e1", "B")],
    competitionGroups: GROUPS,
    selectedEventId: "e1",
    eventReady: true,
    eventLoadFailed: false,
    onClaimed: vi.fn(),
    ...over,
  };
  const view = render(<AddCompetitorDialog {...props} />);
  return { props, rerender: (next: Partial<AddCompetitorDialogProps>) => view.rerender(<AddCompetitorDialog {...props} {...next} />) };
}

const openDialog = () => user.click(screen.getByRole("button", { name: "Lisa võistleja" }));
const dialog = () => screen.getByRole("dialog");
const codeField = () => within(dialog()).getByRole("textbox", { name: /KAV kood/ });
const groupSelect = () => within(dialog()).getByRole("combobox", { name: /Võistlusgrupp/ });
const courseButton = (name: string) => within(dialog()).getByRole("button", { name });
const save = () => user.click(within(dialog()).getByRole("button", { name: "Salvesta" }));

async function choose(label: RegExp, option: string) {
  await user.click(within(dialog()).getByRole("combobox", { name: label }));
  await user.click(screen.getByRole("option", { name: option }));
}

async function offeredGroups(): Promise<string[]> {
  await user.click(groupSelect());
  const names = screen.getAllByRole("option").map((o) => o.textContent ?? "");
  await user.keyboard("{Escape}");
  return names;
}

// MUI in jsdom is slow, and the page tests run beside the native build's.
describe("AddCompetitorDialog", { timeout: 20000 }, () => {
  it("offers the birth years from this year down to 1900", () => {
    expect(BIRTH_YEAR_OPTIONS[0]).toBe(new Date().getFullYear());
    expect(BIRTH_YEAR_OPTIONS.at(-1)).toBe(1900);
    expect(BIRTH_YEAR_OPTIONS).toHaveLength(new Date().getFullYear() - 1900 + 1);
  });

  it.each([
    {
      what: "a trimmed code, without birth year and gender",
      fill: async () => {
        await user.type(codeField(), "  R-0042 ");
        await user.click(courseButton("?"));
      },
      json: '{"request":{"kavCode":"R-0042","eventId":"e1","courseId":"?","competitionGroupName":"M12"}}',
    },
    {
      what: "birth year and gender when given, with the group they leave first",
      fill: async () => {
        await user.type(codeField(), "R-0043");
        await choose(/Sünniaasta/, "1985");
        await user.click(within(dialog()).getByRole("button", { name: "Naine" }));
        await user.click(courseButton("Rada B"));
      },
      json: '{"request":{"kavCode":"R-0043","eventId":"e1","courseId":"B","competitionGroupName":"N35","birthYear":1985,"gender":"female"}}',
    },
  ])("claims $what", async ({ fill, json }) => {
    const { props } = renderDialog();
    await openDialog();
    expect(codeField()).toHaveFocus();
    await fill();
    await save();
    const call = await native.next(CLAIM);
    expect(call.json).toBe(json);
    expect(within(dialog()).getByRole("button", { name: "Salvesta" })).toBeDisabled();
    expect(within(dialog()).getByRole("button", { name: "Loobu" })).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(dialog()).toBeInTheDocument();

    const answer = mutation("e1", { new1: "B" });
    const closing = dialog();
    await call.resolve(answer);
    await waitForElementToBeRemoved(closing);
    expect(props.onClaimed).toHaveBeenCalledExactlyOnceWith(withMaps(answer));
  });

  it("offers the eligible groups in sorted order and keeps the first of them chosen", async () => {
    renderDialog();
    await openDialog();
    expect(await offeredGroups()).toEqual(["—", "M12", "N21", "N35", "Open"]);
    expect(groupSelect()).toHaveTextContent("M12");
    expect(dialog()).toHaveTextContent("Hind: 5.00");

    await user.click(within(dialog()).getByRole("button", { name: "Naine" }));
    await choose(/Sünniaasta/, "1980");
    expect(await offeredGroups()).toEqual(["—", "N35", "Open"]);
    expect(groupSelect()).toHaveTextContent("N35");
    expect(dialog()).toHaveTextContent("Hind: 12.50");

    // A chosen group that stays eligible stays; the one left out gives way to the first again.
    await choose(/Võistlusgrupp/, "Open");
    expect(dialog()).toHaveTextContent("Hind: 0.00");
    await user.click(within(dialog()).getByRole("button", { name: "Mees" }));
    expect(groupSelect()).toHaveTextContent("Open");
    await user.click(within(dialog()).getByRole("button", { name: "Naine" }));
    await choose(/Võistlusgrupp/, "N35");
    await user.click(within(dialog()).getByRole("button", { name: "Mees" }));
    expect(groupSelect()).toHaveTextContent("Open");
    // A chosen gender can be switched but not taken back.
    await user.click(within(dialog()).getByRole("button", { name: "Mees" }));
    expect(within(dialog()).getByRole("button", { name: "Mees" })).toHaveAttribute("aria-pressed", "true");
  });

  it("chooses the event's only course and the first group again after a claim, with the rest cleared", async () => {
    const { rerender } = renderDialog({ courses: [course("e1", "A")] });
    await openDialog();
    expect(courseButton("Rada A")).toHaveAttribute("aria-pressed", "true");
    await user.type(codeField(), "R-0044");
    await choose(/Sünniaasta/, "2000");
    await user.click(within(dialog()).getByRole("button", { name: "Naine" }));
    expect(groupSelect()).toHaveTextContent("N21");
    await save();
    const closing = dialog();
    await native.answer(CLAIM, mutation("e1"));
    await waitForElementToBeRemoved(closing);
    // The screen's reload hands in the groups anew.
    rerender({ courses: [course("e1", "A")], competitionGroups: GROUPS.map((g) => ({ ...g })) });

    await openDialog();
    expect(codeField()).toHaveValue("");
    expect(within(dialog()).getByRole("combobox", { name: /Sünniaasta/ })).not.toHaveTextContent(/\d/);
    expect(within(dialog()).getByRole("button", { name: "Naine" })).toHaveAttribute("aria-pressed", "false");
    expect(groupSelect()).toHaveTextContent("M12");
    expect(courseButton("Rada A")).toHaveAttribute("aria-pressed", "true");
  });

  it("shows that a claim waits, keeps the form usable, and tells the screen only once it is answered", async () => {
    const { props } = renderDialog();
    await openDialog();
    await user.type(codeField(), "R-0049");
    await user.click(courseButton("Rada A"));
    await save();
    const claim = await native.next(CLAIM);
    const saveButton = within(dialog()).getByRole("button", { name: "Salvesta" });
    expect(within(saveButton).getByRole("progressbar")).toBeInTheDocument();
    expect(saveButton).toBeDisabled();
    expect(within(dialog()).getByRole("button", { name: "Loobu" })).toBeDisabled();
    expect(codeField()).toBeEnabled();
    await user.keyboard("{Escape}");
    expect(native.commands()).toEqual([CLAIM]);
    expect(props.onClaimed).not.toHaveBeenCalled();
    const closing = dialog();
    await claim.resolve(mutation("e1"));
    await waitForElementToBeRemoved(closing);
    expect(props.onClaimed).toHaveBeenCalledOnce();
  });

  it("offers no course and cannot save while the selected event's data is still loading", async () => {
    const { rerender } = renderDialog({ courses: [course("old", "X")], selectedEventId: "e2", eventReady: false });
    await openDialog();
    await user.type(codeField(), "R-0045");
    expect(within(dialog()).queryByRole("button", { name: "Rada X" })).not.toBeInTheDocument();
    expect(within(dialog()).queryByRole("button", { name: "?" })).not.toBeInTheDocument();
    expect(within(dialog()).getByRole("button", { name: "Salvesta" })).toBeDisabled();

    rerender({ courses: [course("e2", "C")], selectedEventId: "e2", eventReady: true });
    expect(courseButton("Rada C")).toHaveAttribute("aria-pressed", "true");
    await save();
    expect((await native.next(CLAIM)).args.request).toMatchObject({ eventId: "e2", courseId: "C" });
  });

  it("says the event failed to load in place of the courses until it loads", async () => {
    const { rerender } = renderDialog({ courses: [course("old", "X")], selectedEventId: "e2", eventReady: false, eventLoadFailed: true });
    await openDialog();
    expect(within(dialog()).getByText("Võistluse andmete laadimine ebaõnnestus.")).toBeVisible();
    expect(within(dialog()).queryByRole("button", { name: "?" })).not.toBeInTheDocument();
    expect(within(dialog()).getByRole("button", { name: "Salvesta" })).toBeDisabled();
    rerender({ courses: [course("e2", "C"), course("e2", "D")], selectedEventId: "e2", eventReady: true, eventLoadFailed: false });
    expect(within(dialog()).queryByText("Võistluse andmete laadimine ebaõnnestus.")).not.toBeInTheDocument();
    expect(courseButton("Rada C")).toBeEnabled();
  });

  it("has a group it took follow a new first group, and keeps the one the operator picked", async () => {
    const { rerender } = renderDialog();
    await openDialog();
    expect(groupSelect()).toHaveTextContent("M12");
    const younger = [...GROUPS, competitionGroup("MN10", { minYear: 2016, priceCents: 300 })];
    rerender({ competitionGroups: younger });
    expect(groupSelect()).toHaveTextContent("MN10");
    await choose(/Võistlusgrupp/, "N21");
    rerender({ competitionGroups: [competitionGroup("MN8", { minYear: 2018 }), ...younger] });
    expect(groupSelect()).toHaveTextContent("N21");
  });

  it("sends nothing without a group and a course, and says so under both", async () => {
    renderDialog({ competitionGroups: [] });
    await openDialog();
    await user.type(codeField(), "R-0046");
    await save();
    expect(dialog()).toHaveTextContent("Võistlusgrupp on kohustuslik");
    expect(dialog()).toHaveTextContent("Rada on kohustuslik");
    expect(dialog()).not.toHaveTextContent("Hind:");
    await user.click(courseButton("Rada A"));
    expect(dialog()).not.toHaveTextContent("Rada on kohustuslik");
    expect(native.sent(CLAIM)).toHaveLength(0);
  });

  it.each([
    { what: "a code of blanks", code: "   ", eventId: "e1" },
    { what: "no selected event", code: "R-0047", eventId: "" },
  ])("sends nothing for $what", async ({ code, eventId }) => {
    renderDialog({ courses: eventId ? [course(eventId, "A")] : [], selectedEventId: eventId });
    await openDialog();
    await user.type(codeField(), code);
    if (eventId) {
      await save();
      expect(codeField()).toHaveAttribute("aria-invalid", "true");
    } else {
      expect(within(dialog()).getByRole("button", { name: "Salvesta" })).toBeDisabled();
    }
    expect(native.sent(CLAIM)).toHaveLength(0);
  });

  it.each([
    { what: "the store's refusal", fail: (c: Awaited<ReturnType<FakeBridge["next"]>>) => c.reject("Unknown competition group"), text: "Reserveeritud koodi hõivamine ebaõnnestus." },
    { what: "a broken answer", fail: (c: Awaited<ReturnType<FakeBridge["next"]>>) => c.resolve({}), text: "desktop_claim_reserved_code answer:" },
  ])("stays open with the form as it was after $what", async ({ fail, text }) => {
    const { props } = renderDialog();
    await openDialog();
    await user.type(codeField(), "R-0048");
    await user.click(courseButton("Rada A"));
    await save();
    await fail(await native.next(CLAIM));
    expect(within(dialog()).getByRole("alert")).toHaveTextContent(text);
    expect(codeField()).toHaveValue("R-0048");
    expect(courseButton("Rada A")).toHaveAttribute("aria-pressed", "true");
    expect(within(dialog()).getByRole("button", { name: "Salvesta" })).toBeEnabled();
    expect(props.onClaimed).not.toHaveBeenCalled();
  });
});
