// The portal's data for the end-to-end scenarios, in the portal's own record forms. Dates follow
// the desk's local date (Tallinn), so one event is always today's and the competitors' ages, and
// with them their eligible competition groups, stay the same from year to year.

export const TODAY_EVENT_ID = "ev-kevadkross";
export const PAST_EVENT_ID = "ev-ohtusari";

const DESK_TIME_ZONE = "Europe/Tallinn";

// Today's date on the desk's clock as "YYYY-MM-DD".
export function todayLocalDate(now = new Date()) {
  return new Intl.DateTimeFormat("en-CA", { timeZone: DESK_TIME_ZONE, year: "numeric", month: "2-digit", day: "2-digit" }).format(now);
}

export function addDays(date, days) {
  const d = new Date(`${date}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

// How the event bar and the picker name an event.
export const eventLabel = (event) => (event.startDate ? `${event.name} (${event.startDate})` : event.name);

// A 1 x 1 PNG, inline, so the page loads nothing from outside.
const PIXEL_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

export const INFO_LINKS = {
  http: "http://orienteerumine.example/ajakava",
  https: "https://orienteerumine.example/tulemused?paev=1",
  mailto: "mailto:info@orienteerumine.example",
  relative: "juhend.html",
};

export function defaultFixture({ today = todayLocalDate() } = {}) {
  const year = Number(today.slice(0, 4));
  const born = (age, monthDay) => `${year - age}-${monthDay}`;
  const competitor = (competitorId, kavNumber, firstName, lastName, gender, dob, club, siCard) =>
    ({ competitorId, kavNumber, firstName, lastName, gender, dob, club, siCard });
  const course = (eventId, courseId, classId, name, priceCents) => ({ eventId, courseId, classId, name, priceCents });
  const klass = (eventId, classId, name, shortName) => ({ eventId, classId, name, shortName });
  const member = (competitorId, priceOverrideCents, compensatedEvents, eventsAttended) =>
    ({ competitorId, priceOverrideCents, compensatedEvents, eventsAttended });

  return {
    competitors: [
      competitor("c-mari", "30001", "Mari", "Tamm", "female", born(30, "04-12"), "OK Ilves", "305123"),
      competitor("c-juri", "30002", "Jüri", "Õunapuu", "male", born(45, "09-03"), "Rakvere OK", "212345, 8000001"),
      competitor("c-oie", "30003", "Öie", "Pärn", "female", born(12, "06-01"), "OK Põhjakonn", null),
      competitor("c-sander", "30004", "Sander", "Šmidt", "male", born(25, "01-30"), "Harju OK", "500123"),
      competitor("c-zanna", "30005", "Žanna", "Kuusk", "female", born(40, "11-11"), null, "7000001"),
      competitor("c-ulle", "30006", "Ülle", "Kask", null, null, "OK Ilves", null),
      competitor("c-anu", "30007", "Anu", "Mägi", "female", born(28, "02-28"), "Tartu Kobras", "1234567"),
      competitor("c-toomas", "30008", "Toomas", "Tamm", "male", born(19, "07-15"), "Rakvere OK", "2003045"),
    ],
    events: [
      { eventId: TODAY_EVENT_ID, name: "Kevadkross Nõmmel", startDate: today },
      { eventId: PAST_EVENT_ID, name: "Õhtusari Pirital", startDate: addDays(today, -7) },
    ],
    classes: [
      klass(TODAY_EVENT_ID, "kk-a", "Pikk rada", "A"),
      klass(TODAY_EVENT_ID, "kk-b", "Keskmine rada", "B"),
      klass(TODAY_EVENT_ID, "kk-c", "Lühike rada", "C"),
      klass(PAST_EVENT_ID, "os-a", "Pikk rada", "A"),
      klass(PAST_EVENT_ID, "os-b", "Lühike rada", "B"),
    ],
    courses: [
      course(TODAY_EVENT_ID, "kk-pikk", "kk-a", "Pikk", 1500),
      course(TODAY_EVENT_ID, "kk-keskmine", "kk-b", "Keskmine", 1200),
      course(TODAY_EVENT_ID, "kk-luhike", "kk-c", "Lühike", 800),
      course(PAST_EVENT_ID, "os-pikk", "os-a", "Pikk", 1000),
      course(PAST_EVENT_ID, "os-luhike", "os-b", "Lühike", 600),
    ],
    filters: [],
    pricing: [],
    competitionGroups: [
      { name: "M21", gender: "male", minYear: year - 34, maxYear: year - 21, priceCents: 1500 },
      { name: "N21", gender: "female", minYear: year - 34, maxYear: year - 21, priceCents: 1500 },
      { name: "M35", gender: "male", minYear: null, maxYear: year - 35, priceCents: 1200 },
      { name: "N35", gender: "female", minYear: null, maxYear: year - 35, priceCents: 1200 },
      { name: "MN20", gender: null, minYear: year - 20, maxYear: null, priceCents: 500 },
      { name: "Avatud", gender: null, minYear: null, maxYear: null, priceCents: 1000 },
    ],
    // `competitorIds` is filled from `competitors` when the portal answers.
    paymentGroups: [
      { paymentGroupId: "pg-ilves", name: "OK Ilves", colorHex: "#1565C0", globalPriceOverride: 8, sortOrder: 2,
        competitors: [member("c-mari", null, null, 0), member("c-ulle", 5, 3, 1)] },
      { paymentGroupId: "pg-vaba", name: "Vabapääs", colorHex: "#f9a825", globalPriceOverride: 0, sortOrder: 1,
        competitors: [member("c-juri", null, 2, 2), member("c-anu", null, 5, 0)] },
      { paymentGroupId: "pg-noored", name: "Noorte toetus", colorHex: "#2e7d32", globalPriceOverride: null,
        competitors: [member("c-oie", 3, null, 0)] },
    ],
    mapPreferences: [
      { competitorId: "c-mari", courseName: "pikk", waterproofMap: true },
      { competitorId: "c-juri", courseName: "Lühike", waterproofMap: false },
    ],
    reservedCodes: [
      { code: "99001", isReserved: true },
      { code: "99002", isReserved: true },
      { code: "99003", isReserved: false },
    ],
    infoPages: [
      {
        id: "info-juhend",
        title: "Juhend",
        updatedAt: `${today}T06:00:00Z`,
        content: [
          "<h2>Võistluskeskus</h2>",
          '<p style="color: var(--tt-color-text-blue)">Registreerimine avatakse kell <mark style="background-color: var(--tt-color-highlight-yellow)">9.00</mark>.</p>',
          "<ul>",
          `<li><a href="${INFO_LINKS.http}">Ajakava</a></li>`,
          `<li><a href="${INFO_LINKS.https}">Tulemused</a></li>`,
          `<li><a href="${INFO_LINKS.mailto}">Kirjuta korraldajale</a></li>`,
          `<li><a href="${INFO_LINKS.relative}">Täielik juhend</a></li>`,
          "</ul>",
          `<p><img src="${PIXEL_PNG}" alt="Kaart" width="16" height="16"></p>`,
        ].join("\n"),
      },
      {
        // Markup that must not run: each piece would set window.__infoScriptRan.
        id: "info-ohutus",
        title: "Ohutus",
        updatedAt: `${today}T06:30:00Z`,
        content: [
          "<p>Kontrollaeg on <strong>3 tundi</strong>.</p>",
          "<script>window.__infoScriptRan = true;</script>",
          '<img src="data:image/png;base64,AAAA" alt="" onerror="window.__infoScriptRan = true">',
          '<a href="javascript:window.__infoScriptRan = true">Ohtlik link</a>',
          '<iframe src="https://orienteerumine.example/raam"></iframe>',
        ].join("\n"),
      },
    ],
    // Registrations the portal already holds (from other desks), as `RegistrationPayload`s.
    registrations: [],
  };
}

const FIRST_NAMES = ["Mati", "Kati", "Jaan", "Liis", "Õnne", "Ülo", "Märt", "Tõnu", "Kärt", "Jüri", "Šarlota", "Žanete"];
const LAST_ENDINGS = ["mets", "pere", "oja", "väli", "sood", "rand", "mäe", "küla", "tee", "aru"];
const CLUBS = ["OK Ilves", "Rakvere OK", "Harju OK", "Tartu Kobras", null];

// A large register for the list's performance measurement: `count` competitors whose last names
// all begin with `prefix`, with unique ids, KAV numbers and card numbers.
export function largeRegister(count = 5000, { prefix = "Saar", today = todayLocalDate() } = {}) {
  const year = Number(today.slice(0, 4));
  return Array.from({ length: count }, (_, i) => {
    const n = String(i + 1).padStart(5, "0");
    return {
      competitorId: `bulk-${n}`,
      kavNumber: `8${n}`,
      firstName: FIRST_NAMES[i % FIRST_NAMES.length],
      lastName: prefix + LAST_ENDINGS[Math.floor(i / FIRST_NAMES.length) % LAST_ENDINGS.length],
      gender: i % 2 ? "female" : "male",
      dob: `${year - 10 - (i % 60)}-0${1 + (i % 9)}-1${i % 10}`,
      club: CLUBS[i % CLUBS.length],
      siCard: String(9000000 + i),
    };
  });
}
