import { describe, expect, it } from "vitest";
import type { CompetitionGroupPayload, DesktopCompetitorRow } from "../api/contracts";
import { competitionGroup, competitor } from "../test/records";
import { dialogForm, openedWith, openingForm, type DialogAction, type DialogForm } from "./dialogForm";
import type { GroupChoice } from "./useGroupPreselection";
import type { Registration } from "./openedWith";

// For a woman born in 1985 the page offers N35 first (it has an upper bound), then N21; a man gets
// M21; a woman born in 1995 only N21.
const GROUPS = [
  competitionGroup("M21", { gender: "male" }),
  competitionGroup("N21", { gender: "female" }),
  competitionGroup("N35", { gender: "female", maxYear: 1990 }),
];
const WOMAN = competitor("c1", { gender: "female", dob: "1985-04-01", selectedCompetitionGroupName: "N21" });
const UNKNOWN = competitor("c1", { gender: null, dob: null, selectedCompetitionGroupName: null });
const ON_A: Registration = { courseId: "A", groupName: "N21", priceCents: 800, paidPriceCents: 800, paymentMethod: "cash" };
// Another desk's re-registration, brought by a sync.
const ON_B: Registration = { courseId: "B", groupName: "N35", priceCents: 1000, paidPriceCents: 1000, paymentMethod: "debt" };

const shown = (
  row: DesktopCompetitorRow,
  registration: Registration | null,
  eventReady = true,
  groups: readonly CompetitionGroupPayload[] = GROUPS,
): Extract<DialogAction, { type: "shown" }> => ({ type: "shown", opened: openedWith(row, registration, eventReady), eventReady, groups });
const edited = (change: Extract<DialogAction, { type: "edited" }>["change"]): DialogAction => ({ type: "edited", change });
const picked = (name: string): DialogAction => ({ type: "groupPicked", name });
const completed = (fields: { gender?: "male" | "female"; dob?: string }): DialogAction => ({ type: "completed", ...fields });

const auto = (name: string): GroupChoice => ({ name, source: "auto" });
const choice = (source: GroupChoice["source"], name: string): GroupChoice => ({ name, source });
const COURSE_C = { course: "C" };

describe("the registration dialog's form", () => {
  it.each<[string, ReturnType<typeof shown>, DialogAction[], Partial<DialogForm>]>([
    ["registered: the registration's group", shown(WOMAN, ON_A), [], { groupChoice: choice("registered", "N21"), edits: {} }],
    ["not registered: the first eligible group, not the stored one", shown(WOMAN, null), [], { groupChoice: auto("N35") }],
    ["the completions start from the competitor record", shown(UNKNOWN, null), [], { gender: "", dob: "", groupChoice: auto("N35") }],
    [
      "an edit is kept beside the earlier ones",
      shown(WOMAN, ON_A),
      [edited(COURSE_C), edited({ method: "debt" })],
      { edits: { course: "C", method: "debt" } },
    ],
    [
      "a registration changed meanwhile brings its group; the edits stay",
      shown(WOMAN, ON_A),
      [edited({ method: "transfer" }), shown(WOMAN, ON_B)],
      { groupChoice: choice("registered", "N35"), edits: { method: "transfer" } },
    ],
    [
      "a picked group stays through a changed registration",
      shown(WOMAN, ON_A),
      [picked("N35"), shown(WOMAN, null)],
      { groupChoice: choice("picked", "N35") },
    ],
    [
      "the lists turning to another event drop the edits and the registration",
      shown(WOMAN, ON_A),
      [edited(COURSE_C), shown(WOMAN, ON_A, false)],
      { edits: {}, groupChoice: auto("N35") },
    ],
    [
      "edits made while the event loads are dropped when it has loaded",
      shown(WOMAN, ON_A),
      [shown(WOMAN, ON_A, false), edited(COURSE_C), shown(WOMAN, null, true)],
      { edits: {}, groupChoice: auto("N35") },
    ],
    [
      "a group picked while the event loads stays once it has loaded",
      shown(WOMAN, ON_A),
      [shown(WOMAN, ON_A, false), picked("N21"), shown(WOMAN, ON_B)],
      { groupChoice: choice("picked", "N21") },
    ],
    [
      "completions are kept across events",
      shown(UNKNOWN, null),
      [completed({ gender: "female" }), shown(UNKNOWN, null, false), shown(UNKNOWN, null, true)],
      { gender: "female", groupChoice: auto("N35") },
    ],
    [
      "a completed gender: a man's groups replace a woman's",
      shown(UNKNOWN, null),
      [completed({ gender: "female" }), completed({ gender: "male" })],
      { groupChoice: auto("M21") },
    ],
    [
      "a completed date narrows the groups",
      shown({ ...UNKNOWN, gender: "female" }, null),
      [completed({ dob: "1995" })],
      { dob: "1995", groupChoice: auto("N21") },
    ],
    [
      "an emptied date widens them again",
      shown({ ...UNKNOWN, gender: "female" }, null),
      [completed({ dob: "1995" }), completed({ dob: "" })],
      { dob: "", groupChoice: auto("N35") },
    ],
    // The registration's group becomes an ordinary one once the operator changes what the list
    // depends on; it stays while eligible.
    [
      "a completion keeps an eligible registration group",
      shown({ ...WOMAN, dob: null }, ON_A),
      [completed({ dob: "1985" })],
      { groupChoice: choice("kept", "N21") },
    ],
    [
      "a completion that rules out the registration's group",
      shown({ ...WOMAN, gender: null }, ON_A),
      [completed({ gender: "male" })],
      { groupChoice: auto("M21") },
    ],
    [
      "a gender that leaves no group eligible leaves none",
      shown(UNKNOWN, null, true, GROUPS.slice(0, 1)),
      [completed({ gender: "female" })],
      { groupChoice: auto("") },
    ],
    [
      "new groups: a group the form took follows the new first one",
      shown(WOMAN, null),
      [shown(WOMAN, null, true, [competitionGroup("N12", { gender: "female" }), ...GROUPS])],
      { groupChoice: auto("N35") },
    ],
    [
      "new groups: a younger first group is taken",
      shown(WOMAN, null),
      [shown(WOMAN, null, true, [competitionGroup("N40", { gender: "female", maxYear: 1986 }), ...GROUPS])],
      { groupChoice: auto("N40") },
    ],
    [
      "new groups: the operator's pick stays",
      shown(WOMAN, null),
      [picked("N21"), shown(WOMAN, null, true, [competitionGroup("N40", { gender: "female", maxYear: 1986 }), ...GROUPS])],
      { groupChoice: choice("picked", "N21") },
    ],
    [
      "new groups without the pick: the first eligible",
      shown(WOMAN, null),
      [picked("N21"), shown(WOMAN, null, true, GROUPS.slice(2))],
      { groupChoice: auto("N35") },
    ],
    [
      "a completed gender saved and read back changes only what the dialog opened with",
      shown(UNKNOWN, ON_A),
      [completed({ gender: "female" }), shown({ ...UNKNOWN, gender: "female" }, ON_A)],
      { gender: "female", groupChoice: choice("kept", "N21") },
    ],
  ])("%s", (_, opening, actions, expected) => {
    const form = actions.reduce(dialogForm, openingForm(opening));
    expect(form).toMatchObject(expected);
    const last = [opening, ...actions].filter((a) => a.type === "shown").at(-1)!;
    expect(form.opened).toEqual(last.opened);
  });

  it("is the same form when it is handed what it holds, also with lists that came anew", () => {
    const form = [edited(COURSE_C), picked("N21")].reduce(dialogForm, openingForm(shown(WOMAN, ON_A)));
    expect(dialogForm(form, shown({ ...WOMAN }, { ...ON_A }))).toBe(form);
    expect(dialogForm(form, shown(WOMAN, ON_A, true, GROUPS.map((g) => ({ ...g }))))).toBe(form);
    const notRegistered = openingForm(shown(WOMAN, null));
    expect(dialogForm(notRegistered, shown(WOMAN, null, true, GROUPS.map((g) => ({ ...g }))))).toBe(notRegistered);
  });
});
