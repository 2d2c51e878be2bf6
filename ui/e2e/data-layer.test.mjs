// The page's data layer against the real desk: every answer the screen uses passes its check, a
// search draws what the store holds, and a registration saved in the registration dialog reaches
// the status bar, the store and the portal's next cycle.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Key, TODAY_EVENT_ID, defaultFixture, startDesk, startPortal, todayLocalDate, waitUntil } from "./support/index.mjs";

const today = todayLocalDate();

// A registration of another desk, as the portal sends it back inside the event's snapshot.
const pulled = (registrationId, competitorId, courseId, competitionGroupName, priceCents, createdAtDevice, localSeq) => ({
  registrationId, deviceId: "teine-laud", eventId: TODAY_EVENT_ID, competitorId, courseId, competitionGroupName,
  priceCents, paidPriceCents: priceCents, paymentMethod: "cash", createdAtDevice, localSeq,
});

// The default data and what it lacks for a bootstrap that carries every kind of record in its
// less common forms: a group with no colour, a negative sort order and a member without attendance;
// registrations with an upper-case id, nine fraction digits and, as the portal may hold one, an
// empty competition group.
function fixture() {
  const data = defaultFixture({ today });
  data.paymentGroups.push({
    paymentGroupId: "pg-klubita", name: "Klubita", colorHex: null, globalPriceOverride: 6, sortOrder: -1,
    competitors: [{ competitorId: "c-sander", priceOverrideCents: null, compensatedEvents: null }],
  });
  data.registrations = [
    pulled("7D3F0B2A-9C41-4E8B-A1D2-5F6E7A8B9C0D", "c-juri", "kk-keskmine", "M35", 1200, `${today}T06:45:12.123456789Z`, 3),
    pulled("0b6c1e2d-3f4a-4b5c-8d6e-7f8091a2b3c4", "c-zanna", "kk-luhike", "", 800, `${today}T07:02:00Z`, 4),
  ];
  return data;
}

// What the desk shows when one of its loads fails: the fixed texts, or a broken answer's message,
// which names the command it checked.
const FAILURES = [
  "Töölauarakenduse andmete laadimine ebaõnnestus.",
  "Kohalike andmete värskendamine pärast sünkroonimist ebaõnnestus.",
  "Võistlejate päring ebaõnnestus.",
  "Võistluse andmete laadimine ebaõnnestus.",
  "Raja valiku salvestamine ebaõnnestus.",
  /desktop_\w+ (answer|request)/,
];

describe("page data layer", () => {
  let portal;
  let desk;

  before(async () => {
    portal = await startPortal({ fixture: fixture() });
    desk = await startDesk({ settings: portal.settings });
  });

  after(async () => {
    await desk?.stop();
    await portal?.close();
  });

  async function assertNoFailureShown() {
    const shown = await desk.visibleText();
    for (const failure of FAILURES) {
      const found = failure instanceof RegExp ? failure.test(shown) : shown.includes(failure);
      assert.ok(!found, `the desk shows a failure:\n${shown}`);
    }
  }


  // The competitor rows as drawn: each row's cell texts, top to bottom.
  const drawnRows = async () =>
    desk.driver.executeScript(
      `const table = document.querySelector("[role=table]");
       return [...table.querySelectorAll("[role=row]")]
         .map((row) => [...row.querySelectorAll("[role=cell]")].map((cell) => cell.textContent))
         .filter((cells) => cells.length > 0);`,
    );

  it("loads every kind of record the bootstrap carries and shows them without a failure", async () => {
    // With the portal settings complete the picker opens by itself once the first load is done.
    await desk.chooseEvent(portal.fixture().events.find((e) => e.eventId === TODAY_EVENT_ID), { timeout: 30000 });
    await desk.waitForNoText("Õhtusari Pirital");
    await desk.waitForText("Õunapuu Jüri");
    await desk.waitForText("Kuusk Žanna");
    await desk.waitForText("Viimased registreerimised (2)");

    // A registration the portal gains meanwhile reaches the screen only through the reload after
    // the next sync, and so only when that bootstrap passes its check. Every sync writes the
    // portal's empty group name back over what the desk's start made of it.
    portal.setFixture((f) => {
      f.registrations.push(pulled("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", "c-anu", "kk-pikk", "N21", 1500, `${today}T07:30:45.5Z`, 5));
    });
    assert.deepEqual(await desk.invoke("desktop_force_sync"), { ok: null });
    await desk.waitForText("Viimased registreerimised (3)");
    await desk.waitForText("Mägi Anu");

    // That bootstrap held every kind of record, in the forms the fixture gave.
    const { ok: boot } = await desk.invoke("desktop_bootstrap");
    const groups = boot.paymentGroups.map((g) => [g.paymentGroupId, g.colorHex, g.globalPriceOverride, g.sortOrder, g.competitors.length]);
    assert.deepEqual(groups.sort((a, b) => a[0].localeCompare(b[0])), [
      ["pg-ilves", "#1565C0", 8, 2, 2],
      ["pg-klubita", null, 6, -1, 1],
      ["pg-noored", "#2e7d32", null, 0, 1],
      ["pg-vaba", "#f9a825", 0, 1, 2],
    ]);
    assert.ok(boot.competitionGroups.some((g) => g.gender === null && g.minYear !== null && g.maxYear === null));
    assert.ok(boot.competitionGroups.some((g) => g.gender !== null && g.minYear !== null && g.maxYear !== null));
    assert.deepEqual(boot.mapPreferences.map((p) => p.competitorId).sort(), ["c-juri", "c-mari"]);
    assert.deepEqual(boot.infoPages.map((p) => p.title), ["Juhend", "Ohutus"]);
    assert.equal(boot.eventState.selectedEventId, TODAY_EVENT_ID);
    assert.deepEqual(
      boot.eventState.recentRegistrations.map((r) => [r.registrationId, r.competitionGroupName, r.createdAtDevice]),
      [
        ["5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", "N21", `${today}T07:30:45.5Z`],
        ["0b6c1e2d-3f4a-4b5c-8d6e-7f8091a2b3c4", "", `${today}T07:02:00Z`],
        ["7D3F0B2A-9C41-4E8B-A1D2-5F6E7A8B9C0D", "M35", `${today}T06:45:12.123456789Z`],
      ],
    );
    assert.equal(boot.queryResult.indexedCount, 8);

    for (const name of ["Kõik", "Klubita", "Noorte toetus", "Vabapääs", "OK Ilves"]) await desk.findByRole("button", { name });
    await desk.waitForText("ühendatud");
    await assertNoFailureShown();

    await desk.click(await desk.findByRole("button", { name: "Infolehed" }));
    const pages = await desk.shown(await desk.findByRole("dialog", { name: "Infolehed" }));
    for (const name of ["Juhend", "Ohutus"]) await desk.findByRole("tab", { name });
    await desk.driver.actions().sendKeys(Key.ESCAPE).perform();
    await desk.gone(pages, "the information pages");
  });

  it("draws the rows the store holds for a two-letter search", async () => {
    await (await desk.findByRole("searchbox")).sendKeys("ok");
    // Each token is a prefix of the KAV number, a name, the club or a card number; no KAV number
    // here begins with a letter, so the order is by name alone.
    const stored = await desk.queryStore(
      `SELECT kav_number, first_name, last_name, dob FROM source_competitors
       WHERE lower(kav_number) LIKE ?1 OR lower(first_name) LIKE ?1 OR lower(last_name) LIKE ?1
          OR lower(coalesce(club, '')) LIKE ?1 OR (',' || lower(coalesce(si_card, '')) || ',') LIKE '%,' || ?1
       ORDER BY last_name, first_name, kav_number`,
      ["ok%"],
    );
    const expected = stored.map((r) => [r.kav_number, r.first_name, r.last_name, r.dob ?? "—"]);
    assert.ok(expected.length >= 3 && expected.some((cells) => cells[3] === "—"), JSON.stringify(expected));
    await waitUntil(async () => JSON.stringify(await drawnRows()) === JSON.stringify(expected), {
      message: `the rows ${JSON.stringify(expected)}`,
    });
    await desk.waitForText(`${expected.length} näidatud`);
    await assertNoFailureShown();
  });

  it("registers in the dialog: the status event, the store and the portal's next cycle", async () => {
    await desk.click(await desk.findByText("Mari"));
    const dialog = await desk.shown(await desk.findByRole("dialog", { name: "Võistleja andmed" }));
    // Her map preference chooses the course "Pikk" and locks it, and with a course chosen her
    // group stays the first she may run in; her club's payment group prices her entry at 8 €.
    const group = await desk.findByRole("combobox", { name: "Võistlusgrupp *" });
    assert.deepEqual([await desk.textOf(group), await group.getAttribute("aria-disabled")], ["N21", "true"]);
    const course = await desk.findByRole("button", { name: "Pikk", pressed: true });
    assert.equal(await course.isEnabled(), false);
    assert.equal(await desk.textOf(await desk.findByRole("group", { name: "Hind" })), `Hind\n${await desk.euros(800)}`);
    await desk.findByRole("button", { name: "Sula", pressed: true });
    const courseId = portal.fixture().courses.find((c) => c.eventId === TODAY_EVENT_ID && c.name === "Pikk").courseId;

    // Cycles wait at the portal from here on, so the pending row can be seen before it goes.
    let held = portal.hold();
    try {
      // Today's event: no wrong-date warning, the dialog closes once the registration is stored.
      await desk.click(await desk.findByRole("button", { name: "Salvesta" }));
      await desk.gone(dialog, "the registration dialog (a wrong-date warning or a failed save keeps it)");
      assert.doesNotMatch(await desk.visibleText(), /Vale kuupäev|Salvestamine ebaõnnestus/);

      // The status event of the write reaches the status bar.
      await desk.waitForText(/· 1 ootel$/m);
      await desk.waitForText("Viimased registreerimised (4)");
      await desk.waitForText("Tamm Mari");
      const [registration] = await desk.queryStore(
        `SELECT registration_id, event_id, course_id, competition_group_name, price_cents, paid_price_cents, payment_method, local_seq
         FROM registrations WHERE competitor_id = ?`,
        ["c-mari"],
      );
      assert.deepEqual(
        [registration.event_id, registration.course_id, registration.competition_group_name, registration.price_cents, registration.paid_price_cents, registration.payment_method],
        [TODAY_EVENT_ID, courseId, "N21", 800, 800, "cash"],
      );
      const outbox = () => desk.queryStore("SELECT item_type, payload, status FROM outbox WHERE local_seq = ?", [registration.local_seq]);
      const [row] = await outbox();
      assert.deepEqual([row.item_type, row.status], ["registration_created", "pending"]);
      assert.equal(JSON.parse(row.payload).registrationId, registration.registration_id);

      // The next cycle carries it; one the loop had begun before the write may come first.
      const carries = (request) => request.body.pendingRegistrations.some((item) => item.localSeq === registration.local_seq);
      let request = await held.arrived;
      while (!carries(request)) {
        held.release();
        held = portal.hold();
        request = await held.arrived;
      }
      const item = request.body.pendingRegistrations.find((i) => i.localSeq === registration.local_seq);
      assert.deepEqual([item.type, item.payload], ["registration_created", JSON.parse(row.payload)]);
      // Another desk's registration in the same answer shows when the reload after it is done.
      portal.setFixture((f) => {
        f.registrations.push(pulled("c0ffee00-1234-4abc-9def-0123456789ab", "c-toomas", "kk-luhike", "MN20", 500, `${today}T07:41:00Z`, 6));
      });
      held.release();

      await waitUntil(async () => (await outbox())[0].status === "synced", { message: "the outbox row acknowledged" });
      assert.deepEqual(portal.registrations(TODAY_EVENT_ID).filter((r) => r.competitorId === "c-mari").map((r) => r.registrationId), [
        registration.registration_id,
      ]);
      await desk.waitForText(/· 0 ootel$/m);
      await desk.waitForText("Viimased registreerimised (5)");
      await desk.waitForText("Tamm Toomas");
      await assertNoFailureShown();
    } finally {
      held.release();
    }

    await desk.click(await desk.findByRole("button", { name: "Tühjenda otsing" }));
    // Without a search the list holds the covered members and the event's registered: Sander is
    // one of the first, not found by the search before.
    await desk.findByText("Šmidt");
    await desk.screenshot("data-layer");
  });
});
