// A loopback stand-in for the organisers' portal: answers the desk's device-cycle and heartbeat
// requests from fixture data, takes in what the desk pushes, and records every request.
import { createServer } from "node:http";
import { defaultFixture } from "./fixture.mjs";
import { waitUntil } from "./util.mjs";

export const CYCLE_PATH = "/api/sync/device-cycle";
export const HEARTBEAT_PATH = "/api/sync/heartbeat";
export const DEFAULT_API_KEY = "e2e-seade-1";

const copy = (value) => structuredClone(value);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// What a snapshot of one event holds besides its registrations; a change bumps its version.
function eventContent(state, eventId) {
  const own = (list) => list.filter((row) => row.eventId === eventId);
  return {
    event: state.events.find((e) => e.eventId === eventId) ?? null,
    classes: own(state.classes),
    courses: own(state.courses),
    filters: own(state.filters),
    pricing: own(state.pricing),
    registrations: own(state.registrations),
  };
}

export async function startPortal({ fixture = defaultFixture(), apiKey = DEFAULT_API_KEY } = {}) {
  let state = copy(fixture);
  // The register's change log: each competitor's row version, and removed ones as tombstones.
  let registerVersion = 0;
  const rowVersions = new Map();
  const tombstones = new Map();
  for (const c of state.competitors) rowVersions.set(c.competitorId, ++registerVersion);
  const eventVersions = new Map(state.events.map((e) => [e.eventId, 1]));

  // After any change to the state: new row versions for changed competitors, new event versions
  // for changed events.
  function reversion(before) {
    const old = new Map(before.competitors.map((c) => [c.competitorId, c]));
    for (const c of state.competitors) {
      if (!same(old.get(c.competitorId), c)) {
        rowVersions.set(c.competitorId, ++registerVersion);
        tombstones.delete(c.competitorId);
      }
      old.delete(c.competitorId);
    }
    for (const id of old.keys()) {
      rowVersions.delete(id);
      tombstones.set(id, ++registerVersion);
    }
    const ids = new Set([...before.events, ...state.events].map((e) => e.eventId));
    for (const id of ids) {
      if (!same(eventContent(before, id), eventContent(state, id))) eventVersions.set(id, (eventVersions.get(id) ?? 0) + 1);
    }
  }

  let rejectWhen = () => null;

  // Takes in the pushed items in order; returns what the answer acknowledges and rejects.
  function takeIn(items) {
    const before = copy(state);
    const rejected = [];
    let accepted = 0;
    for (const item of items) {
      const code = rejectWhen(item) ?? takeInItem(item);
      if (code) rejected.push({ localSeq: item.localSeq, code });
      else accepted += 1;
    }
    reversion(before);
    const ackSeqInclusive = items.reduce((max, item) => Math.max(max, item.localSeq), 0);
    return { ackSeqInclusive, acceptedCount: accepted, rejected };
  }

  function takeInItem({ type, payload: p }) {
    switch (type) {
      case "registration_created":
        // A registration replaces the one with its id, and the one its desk numbered the same.
        state.registrations = state.registrations.filter(
          (r) => r.registrationId !== p.registrationId && !(r.deviceId === p.deviceId && r.localSeq === p.localSeq),
        );
        state.registrations.push(copy(p));
        return null;
      case "registration_cleared":
        state.registrations = state.registrations.filter((r) => !(r.eventId === p.eventId && r.competitorId === p.competitorId));
        return null;
      case "reserved_code_claimed": {
        for (const c of state.reservedCodes) if (c.code === p.code) c.isReserved = false;
        if (!state.competitors.some((c) => c.competitorId === p.competitorId)) {
          state.competitors.push({
            competitorId: p.competitorId, kavNumber: p.kavNumber, firstName: p.firstName ?? "", lastName: p.lastName ?? "",
            gender: p.gender, dob: p.dob, club: p.club, siCard: p.siCard,
          });
        }
        return null;
      }
      case "payment_group_member_added": {
        const group = state.paymentGroups.find((g) => g.paymentGroupId === p.paymentGroupId);
        if (!group) return "unknown_payment_group";
        if (!group.competitors.some((m) => m.competitorId === p.competitorId)) {
          group.competitors.push({ competitorId: p.competitorId, priceOverrideCents: null, compensatedEvents: null, eventsAttended: 0 });
        }
        return null;
      }
      default:
        return "unknown_type";
    }
  }

  function cycleAnswer(request) {
    const outcome = takeIn(request.pendingRegistrations ?? []);
    const since = request.sinceCompetitorVersion ?? 0;
    const byId = new Map(state.competitors.map((c) => [c.competitorId, c]));
    const changes = [
      ...[...rowVersions].map(([id, rowVersion]) => ({ rowVersion, competitorId: id, changeType: "upsert", competitor: byId.get(id) })),
      ...[...tombstones].map(([id, rowVersion]) => ({ rowVersion, competitorId: id, changeType: "delete", competitor: null })),
    ]
      .filter((change) => change.rowVersion > since)
      .sort((a, b) => a.rowVersion - b.rowVersion)
      .map((change) => ({ ...change, changedAt: new Date().toISOString() }));
    return {
      ...outcome,
      events: state.events,
      paymentGroups: state.paymentGroups.map((g) => ({ ...g, competitorIds: g.competitors.map((m) => m.competitorId) })),
      mapPreferences: state.mapPreferences,
      competitionGroups: state.competitionGroups,
      competitorDelta: {
        currentVersion: registerVersion,
        latestRowVersion: registerVersion,
        nextSinceRowVersion: registerVersion,
        nextAfterCompetitorId: "",
        hasMore: false,
        changes,
      },
      // Every event in full, its registrations as the portal holds them, so the desk keeps its own.
      eventSnapshots: state.events.map((e) => {
        const { event, classes, courses, filters, pricing, registrations } = eventContent(state, e.eventId);
        return { version: eventVersions.get(e.eventId), mode: "snapshot", data: { event, competitors: [], classes, courses, filters, pricing, registrations } };
      }),
      reservedCodes: state.reservedCodes,
      infoPages: state.infoPages,
    };
  }

  const requests = [];
  const answers = new Map(); // path -> {status, body} instead of the normal answer
  let gate = null; // while set, device-cycle answers wait for it

  async function serve(req, res) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString("utf8");
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {}
    const record = { path: req.url, method: req.method, headers: { ...req.headers }, body, text, answer: null };
    requests.push(record);

    const send = (status, payload) => {
      const out = typeof payload === "string" ? payload : JSON.stringify(payload);
      record.answer = { status, body: out };
      res.writeHead(status, { "content-type": "application/json" }).end(out);
    };
    if (req.method !== "POST" || (req.url !== CYCLE_PATH && req.url !== HEARTBEAT_PATH)) return send(404, { error: "not found" });
    if (req.url === CYCLE_PATH && gate) await gate.wait(record);
    const steered = answers.get(req.url);
    if (steered) return send(steered.status, steered.body);
    if (req.headers["x-device-key"] !== apiKey) return send(401, { error: "unknown device key" });
    if (body === null) return send(400, { error: "body is not JSON" });
    return send(200, req.url === CYCLE_PATH ? cycleAnswer(body) : {});
  }

  const server = createServer((req, res) => {
    serve(req, res).catch((error) => {
      res.writeHead(500).end(String(error?.stack ?? error));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  const waitForRequest = (predicate, { timeout = 15000 } = {}) =>
    waitUntil(() => requests.find(predicate), { timeout, message: "the portal received no such request" });

  return {
    url,
    apiKey,
    // The device settings that point a desk here.
    settings: { portalBaseUrl: url, apiKey },
    // Every request so far, oldest first: {path, method, headers, body (parsed or null), text,
    // answer: {status, body} once sent}.
    requests,
    cycles: () => requests.filter((r) => r.path === CYCLE_PATH),
    heartbeats: () => requests.filter((r) => r.path === HEARTBEAT_PATH),
    // The first request, already received or still to come, for which `predicate` holds.
    waitForRequest,
    waitForCycle: (predicate = () => true, options) => waitForRequest((r) => r.path === CYCLE_PATH && predicate(r), options),
    waitForHeartbeat: (predicate = () => true, options) => waitForRequest((r) => r.path === HEARTBEAT_PATH && predicate(r), options),

    // Answers every request to `path` with this status and body until `answerNormally`.
    answerWith(status, body = "", { path = CYCLE_PATH } = {}) {
      answers.set(path, { status, body });
    },
    answerNormally({ path = CYCLE_PATH } = {}) {
      answers.delete(path);
    },
    // Holds device-cycle answers from now on. `arrived` resolves with the first held request;
    // `release()` lets every held answer go (built from the state at that moment) and stops holding.
    hold() {
      let release;
      let arrive;
      const released = new Promise((r) => { release = r; });
      const arrived = new Promise((r) => { arrive = r; });
      const mine = {
        wait: (record) => { arrive(record); return released; },
        release() {
          if (gate === mine) gate = null;
          release();
        },
      };
      gate = mine;
      return { arrived, release: mine.release };
    },
    // Rejects each pushed item for which `decide(item)` gives a code (null: take it in).
    rejectWhen(decide) {
      rejectWhen = decide;
    },

    // The portal's data now (the fixture with what the desk pushed taken in).
    fixture: () => copy(state),
    registrations: (eventId) => copy(state.registrations.filter((r) => eventId === undefined || r.eventId === eventId)),
    // Changes the data for the next answers: `change` is a partial fixture (its lists replace
    // the current ones) or a function that edits a copy of the fixture or returns a new one.
    setFixture(change) {
      const before = copy(state);
      if (typeof change === "function") {
        const draft = copy(state);
        state = change(draft) ?? draft;
      } else {
        state = { ...state, ...copy(change) };
      }
      reversion(before);
    },

    close: () => new Promise((resolve) => {
      gate?.release();
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
