import { describe, expect, it } from "vitest";
import { savePlan, type FormShows, type OpenedWith, type SaveCommand } from "./savePlan";

// A woman born in 1985, registered on course A in N21 for 800 cents in debt; the store holds N21
// for her too.
const REGISTERED: OpenedWith = {
  competitorId: "c1",
  gender: "female",
  dob: "1985-04-01",
  registration: { courseId: "A", groupName: "N21", paidPriceCents: 800, paymentMethod: "debt" },
  storedGroup: "N21",
};
// The form as that registration opens it.
const AS_OPENED: FormShows = {
  gender: "female",
  dob: "1985-04-01",
  group: "N21",
  courseId: "A",
  paidPriceCents: 800,
  paymentMethod: "debt",
  joinPaymentGroupId: null,
};
// A newcomer claimed without gender and birth year: the store's row names the gender-free group.
const NEWCOMER: OpenedWith = { ...REGISTERED, gender: null, dob: null, storedGroup: "Open" };
const NEWCOMER_FORM: FormShows = { ...AS_OPENED, gender: "", dob: "" };
const NOT_REGISTERED: OpenedWith = { ...REGISTERED, registration: null, storedGroup: null };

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
    // The store's row names another group than the registration holds: the payment is still sent.
    ["a method change where the stored group differs", NEWCOMER, { ...NEWCOMER_FORM, paymentMethod: "cash" }, [group("N21"), payment(800, "cash")]],
    ["a custom amount where the stored group differs", NEWCOMER, { ...NEWCOMER_FORM, paidPriceCents: 1000 }, [group("N21"), payment(1000, "debt")]],
    ["nothing changed where the stored group differs", NEWCOMER, NEWCOMER_FORM, [group("N21")]],
    // The form keeps a registration's group the page would not offer: no re-registration elsewhere.
    [
      "a method change in a registration group the page no longer offers",
      { ...REGISTERED, registration: { courseId: "A", groupName: "M21", paidPriceCents: 800, paymentMethod: "cash" }, storedGroup: "N35" },
      { group: "M21", paymentMethod: "transfer" },
      [group("M21"), payment(800, "transfer")],
    ],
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
      [data({ gender: "female", dob: "1985" }), group("N21"), payment(800, "cash")],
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
  ])("%s sends nothing", (_, opened, edited, groupError, courseError) => {
    expect(savePlan(opened, { ...AS_OPENED, ...edited })).toEqual({ groupError, courseError, commands: [] });
  });
});
