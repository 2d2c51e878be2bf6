// The end-to-end support: the desk in its window, the loopback portal with its fixture, the
// card-reader station, the store reader and the waiting and matching helpers.
export { startDesk } from "./desk.mjs";
export { startPortal, CYCLE_PATH, HEARTBEAT_PATH, DEFAULT_API_KEY } from "./portal.mjs";
export { defaultFixture, largeRegister, todayLocalDate, addDays, eventLabel, TODAY_EVENT_ID, PAST_EVENT_ID, INFO_LINKS } from "./fixture.mjs";
export { startStation } from "./station.mjs";
export { queryStore } from "./store.mjs";
export { env, literal, waitUntil } from "./util.mjs";
export { By, Key } from "selenium-webdriver";
