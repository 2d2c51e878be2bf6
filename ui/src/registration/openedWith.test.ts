import { describe, expect, it } from "vitest";
import { savePlan, type FormShows, type OpenedWith, type SaveCommand } from "./openedWith";

// A woman born in 1985, registered on course A in N21 for 800 cents in debt; the store holds N21
// for her too.
const REGISTERED: OpenedWith = {
  competitorId: "c1",
  gender: "female",
  dob: "1985-04-01",
  registration: { courseId: "A", groupName: "N21", priceCents: 800, paidPriceCents: 800, paymentMethod: "debt" },
  storedGroup: "N21",
};
// The form as that registration opens it.
const AS_OPENED: FormShows = {
  gender: "female",
  dob: "1985-04-01",
  group: "N21",
  knownGroup: true,
  courseId: "A",
  paidPriceCents: 800,
  paymentMethod: "debt",
  joinPaymentGroupId: null,
};
// A newcomer claimed without gender and birth year: the store's row names the gender-free group.
const NEWCOMER: OpenedWith = { ...REGISTERED, gender: null, dob: null, storedGroup: "Open" };
const NEWCOMER_FORM: FormShows = { ...AS_OPENED, gender: "", dob: "" };
const NOT_REGISTERED: OpenedWith = { ...REGISTERED, registration: null, storedGroup: null };
// Another desk's registration on A that came without a group (the store's row names none for her);
// one whose group is the course id the store's start-up fix-up put in place of an empty one.
const NO_GROUP: OpenedWith = { ...REGISTERED, registration: { ...REGISTERED.registration!, groupName: "" }, storedGroup: null };
const NO_GROUP_FORM: Partial<FormShows> = { group: "", knownGroup: false };
const COURSE_ID_GROUP: OpenedWith = { ...REGISTERED, registration: { ...REGISTERED.registration!, groupName: "A" } };
const COURSE_ID_FORM: Partial<FormShows> = { group: "A", knownGroup: false };
// The registration as another desk changed it while the dialog was open: to B in N35, 1000 cents
// in cash. The parts of the form the operator left alone show it.
const CHANGED: OpenedWith = {
  ...REGISTERED,
  registration: { courseId: "B", groupName: "N35", priceCents: 1000, paidPriceCents: 1000, paymentMethod: "cash" },
  storedGroup: "N35",
};
const CHANGED_FORM: Partial<FormShows> = { group: "N35", courseId: "B", paidPriceCents: 1000, paymentMethod: "cash" };

const group = (name: string): SaveCommand => ({ kind: "group", group: name });
const payment = (paidPriceCents: number, paymentMethod: string): SaveCommand => ({ kind: "payment", paidPriceCents, paymentMethod });
const register = (courseId: string, name: string, paidPriceCents: number, paymentMethod: string): SaveCommand => ({
  kind: "register",
  courseId,
  group: name,
  paidPriceCents,
  paymentMethod,
});
const data = (fields: { gender?: string; dob?: string }): SaveCommand => ({
  kind: "competitorData",
  request: { competitorId: "c1", ...fields },
});
const GROUP_REQUIRED = "Võistlusgrupp on kohustuslik";
const COURSE_REQUIRED = "Rada on kohustuslik";

describe("what a save sends", () => {
  it.each<[string, OpenedWith, Partial<FormShows>, SaveCommand[]]>([
    ["nothing changed", REGISTERED, {}, []],
    ["a method change", REGISTERED, { paymentMethod: "cash" }, [payment(800, "cash")]],
    ["a custom amount", REGISTERED, { paidPriceCents: 1250 }, [payment(1250, "debt")]],
    ["an emptied custom amount", REGISTERED, { paidPriceCents: 0 }, [payment(0, "debt")]],
    // The store's row names another group than the registration holds: only the payment is sent,
    // and no group choice is stored that nobody made.
    ["a method change where the stored group differs", NEWCOMER, { ...NEWCOMER_FORM, paymentMethod: "cash" }, [payment(800, "cash")]],
    ["a custom amount where the stored group differs", NEWCOMER, { ...NEWCOMER_FORM, paidPriceCents: 1000 }, [payment(1000, "debt")]],
    ["nothing changed where the stored group differs", NEWCOMER, NEWCOMER_FORM, []],
    // The form keeps a registration's group the page would not offer: no re-registration elsewhere.
    [
      "a method change in a registration group the page no longer offers",
      { ...REGISTERED, registration: { courseId: "A", groupName: "M21", priceCents: 900, paidPriceCents: 800, paymentMethod: "cash" }, storedGroup: "N35" },
      { group: "M21", paymentMethod: "transfer" },
      [payment(800, "transfer")],
    ],
    ["no group: nothing changed", NO_GROUP, NO_GROUP_FORM, []],
    ["no group: a method change", NO_GROUP, { ...NO_GROUP_FORM, paymentMethod: "transfer" }, [payment(800, "transfer")]],
    ["no group: a group chosen", NO_GROUP, {}, [group("N21"), register("A", "N21", 800, "debt")]],
    ["no group: a group and another course", NO_GROUP, { courseId: "B" }, [group("N21"), register("B", "N21", 800, "debt")]],
    ["a course id for a group: nothing changed", COURSE_ID_GROUP, COURSE_ID_FORM, []],
    ["a course id for a group: a method change", COURSE_ID_GROUP, { ...COURSE_ID_FORM, paymentMethod: "cash" }, [payment(800, "cash")]],
    ["a course id for a group: a group chosen", COURSE_ID_GROUP, {}, [register("A", "N21", 800, "debt")]],
    ["changed meanwhile, the form untouched", CHANGED, CHANGED_FORM, []],
    ["changed meanwhile, a method change", CHANGED, { ...CHANGED_FORM, paymentMethod: "transfer" }, [payment(1000, "transfer")]],
    ["changed meanwhile, another course", CHANGED, { ...CHANGED_FORM, courseId: "A" }, [register("A", "N35", 1000, "cash")]],
    ["changed meanwhile, another group", CHANGED, { ...CHANGED_FORM, group: "N21" }, [group("N21"), register("B", "N21", 1000, "cash")]],
    ["another course", REGISTERED, { courseId: "B" }, [register("B", "N21", 800, "debt")]],
    ["another group on the same course", REGISTERED, { group: "N35", paidPriceCents: 1000 }, [group("N35"), register("A", "N35", 1000, "debt")]],
    ["another course and method: one registration", REGISTERED, { courseId: "B", paymentMethod: "cash" }, [register("B", "N21", 800, "cash")]],
    ["the course ?", REGISTERED, { courseId: "?" }, [register("?", "N21", 800, "debt")]],
    ["a first registration in the stored group", { ...NOT_REGISTERED, storedGroup: "N21" }, { paymentMethod: "cash" }, [register("A", "N21", 800, "cash")]],
    ["a first registration in another group than stored", { ...NOT_REGISTERED, storedGroup: "N21" }, { group: "N35" }, [group("N35"), register("A", "N35", 800, "debt")]],
    ["a first registration with none stored", NOT_REGISTERED, {}, [group("N21"), register("A", "N21", 800, "debt")]],
    [
      "a chosen payment group: the membership, then the registration it prices",
      NOT_REGISTERED,
      { group: "N35", paidPriceCents: 500, paymentMethod: "other(Klubi)", joinPaymentGroupId: "pg-k" },
      [group("N35"), { kind: "member", paymentGroupId: "pg-k" }, register("A", "N35", 500, "other(Klubi)")],
    ],
    [
      "a payment group chosen for a registration",
      REGISTERED,
      { paidPriceCents: 500, paymentMethod: "other(Klubi)", joinPaymentGroupId: "pg-k" },
      [{ kind: "member", paymentGroupId: "pg-k" }, payment(500, "other(Klubi)")],
    ],
    ["a gender completed", { ...REGISTERED, gender: null }, { gender: "female" }, [data({ gender: "female" })]],
    ["a date completed, sent trimmed", { ...REGISTERED, dob: "" }, { dob: " 1985-04-01 " }, [data({ dob: "1985-04-01" })]],
    ["a completion left blank", { ...REGISTERED, gender: null, dob: null }, { gender: "", dob: "  " }, []],
    ["a form value beside a known gender and date is not sent", REGISTERED, { gender: "male", dob: "1990-01-01" }, []],
    [
      "a newcomer's gender, year and method at once",
      NEWCOMER,
      { ...NEWCOMER_FORM, gender: "female", dob: "1985", paymentMethod: "cash" },
      [data({ gender: "female", dob: "1985" }), payment(800, "cash")],
    ],
  ])("%s", (_, opened, edited, commands) => {
    expect(savePlan(opened, { ...AS_OPENED, ...edited })).toEqual({ groupError: "", courseError: "", commands });
  });

  // A gender that leaves no group eligible leaves the form with none: nothing is sent, not even
  // the completed gender.
  it.each<[string, OpenedWith, Partial<FormShows>, string, string]>([
    ["a gender that leaves no group", { ...NEWCOMER, storedGroup: "M10" }, { ...NEWCOMER_FORM, gender: "female", group: "" }, GROUP_REQUIRED, ""],
    ["no group and no course", NOT_REGISTERED, { group: "", courseId: "" }, GROUP_REQUIRED, COURSE_REQUIRED],
    ["a course pressed off", REGISTERED, { courseId: "" }, "", COURSE_REQUIRED],
    // A registration is written only in a competition group.
    ["no group: another course", NO_GROUP, { ...NO_GROUP_FORM, courseId: "B" }, GROUP_REQUIRED, ""],
    ["a course id for a group: another course", COURSE_ID_GROUP, { ...COURSE_ID_FORM, courseId: "B" }, GROUP_REQUIRED, ""],
  ])("%s sends nothing", (_, opened, edited, groupError, courseError) => {
    expect(savePlan(opened, { ...AS_OPENED, ...edited })).toEqual({ groupError, courseError, commands: [] });
  });
});
