/*
 * Reads and writes the device_config key/value rows, and derives from them the device id, the
 * portal address and key, and the selected event. read_device_config is the one read that
 * resolve_device_id, read_device_id and read_portal_config build on. Writing deviceId or apiKey
 * runs inside a write transaction that then calls adopt_device_id. adopt_device_id moves pending,
 * unsent registration reports and their registrations from "desktop-local" to the new id. The
 * command bodies at the end each open their own connection: a read connection for get, and a
 * connection that waits out a long write for set and select.
 */
#include "database/settings.hpp"

#include <algorithm>

#include "database/outbox.hpp"
#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/unicode.hpp"
#include "json/value.hpp"

namespace quillonda {

namespace {
// ON CONFLICT needs config_key to be unique, so each key has one row and writing it again replaces
// its value instead of failing.
constexpr std::string_view kUpsertConfig =
    "INSERT INTO device_config(config_key, config_value) VALUES (?, ?) ON CONFLICT(config_key) DO UPDATE SET "
    "config_value = excluded.config_value";
}  // namespace

Result<DeviceConfig> read_device_config(db::Connection& conn) {
    auto rows = db::query_rows<DeviceConfigRow>(conn, "SELECT config_key, config_value FROM device_config");
    QUILLONDA_TRY(rows);
    DeviceConfig config;
    // Keys are unique in the table, so no row overwrites another here.
    for (auto& row : *rows) config[std::move(row.config_key)] = std::move(row.config_value);
    return config;
}

Result<void> write_device_config(db::Connection& conn, std::string_view key, std::string_view value) {
    // Other keys cannot change the device id, so a plain upsert without a transaction is enough.
    if (key != "deviceId" && key != "apiKey") return db::execute(conn, kUpsertConfig, key, value);
    // The key and the adoption commit together, and a failed adoption also rolls back the stored
    // key.
    return db::run_transaction(conn, [&]() -> Result<void> {
        QUILLONDA_TRY(db::execute(conn, kUpsertConfig, key, value));
        return adopt_device_id(conn);
    });
}

std::string resolve_device_id(const DeviceConfig& settings) {
    for (const char* key : {"deviceId", "apiKey"}) {
        // Example: deviceId "  " is blank and is skipped, so with apiKey "k1" the result is "k1".
        if (auto it = settings.find(key); it != settings.end() && !trim_white_space(it->second).empty()) return it->second;
    }
    return DEFAULT_DEVICE_ID;
}

Result<std::string> read_device_id(db::Connection& conn) {
    auto settings = read_device_config(conn);
    QUILLONDA_TRY(settings);
    return resolve_device_id(*settings);
}

Result<void> adopt_device_id(db::Connection& conn) {
    auto device_id = read_device_id(conn);
    QUILLONDA_TRY(device_id);
    // The id is still the default, so there is nothing to hand over.
    if (*device_id == DEFAULT_DEVICE_ID) return {};
    // A report not sent yet names its registration; a registration pulled under "desktop-local"
    // is named by no report of this desk.
    auto reports = db::query_rows<LocalReportRow>(
        conn,
        "SELECT local_seq, payload, CASE WHEN json_type(payload, '$.registrationId') = 'text' THEN "
        "json_extract(payload, '$.registrationId') END AS registration_id FROM outbox WHERE "
        "item_type = 'registration_created' AND status = 'pending' AND sent = 0 AND CASE WHEN json_valid(payload) "
        "THEN json_extract(payload, '$.deviceId') END = ?",
        DEFAULT_DEVICE_ID);
    QUILLONDA_TRY(reports);
    for (const auto& report : *reports) {
        // The CASE gives NULL when registrationId is missing or not text. Such a report has only
        // its payload rewritten.
        if (report.registration_id) {
            // The device_id = default test leaves a registration that already holds another id
            // untouched.
            QUILLONDA_TRY(db::execute(conn,
                                      "UPDATE registrations SET device_id = ? WHERE registration_id = ? AND device_id = ?",
                                      *device_id, *report.registration_id, DEFAULT_DEVICE_ID));
        }
        const auto payload = payload_with(report.payload, {{"deviceId", json::Value(*device_id)}});
        // When payload_with gives no payload, that outbox row keeps its old payload.
        if (payload) {
            QUILLONDA_TRY(db::execute(conn, "UPDATE outbox SET payload = ? WHERE local_seq = ?", *payload,
                                      report.local_seq));
        }
    }
    return {};
}

Result<PortalConfig> read_portal_config(db::Connection& conn) {
    auto config = read_device_config(conn);
    QUILLONDA_TRY(config);
    PortalConfig portal;
    if (auto it = config->find("portalBaseUrl"); it != config->end()) {
        std::string_view url = trim_white_space(it->second);
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
        portal.portal_base_url = std::string(url);
    }
    if (auto it = config->find("apiKey"); it != config->end()) portal.api_key = it->second;
    return portal;
}

Result<std::string> resolve_selected_event_id(db::Connection& conn) {
    auto events = list_events(conn);
    QUILLONDA_TRY(events);
    auto stored = db::query_rows<ConfigValueRow>(conn, "SELECT config_value FROM device_config WHERE config_key = ?",
                                                 kSelectedEventIdKey);
    QUILLONDA_TRY(stored);
    // A missing row and an empty value both mean no selection, and nothing is written.
    if (stored->empty() || stored->front().config_value.empty()) return std::string();
    std::string id = std::move(stored->front().config_value);
    const bool known = std::any_of(events->begin(), events->end(), [&](const EventRow& e) { return e.event_id == id; });
    if (known) return id;
    // Clear it only while it still names the unknown event, so a selection stored meanwhile by
    // another connection is kept. A tidy-up never worth a wait, and the reads make it: while
    // another connection holds the write lock the id stays for a later call to clear, and every
    // reader takes it for none meanwhile.
    auto cleared = conn.without_waiting([&] {
        return db::execute(conn, "UPDATE device_config SET config_value = '' WHERE config_key = ? AND config_value = ?",
                           kSelectedEventIdKey, id);
    });
    // Only a failure caused by another connection's lock is ignored; any other error is returned.
    // In both cases an unknown id reads as "".
    if (!cleared && !conn.locked_out()) return fail(cleared.error());
    return std::string();
}

Result<DeviceConfig> get_device_config(const AppState& state) {
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return read_device_config(*conn);
}

Result<void> set_device_config(const AppState& state, std::string_view key, std::string_view value) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    return write_device_config(*conn, key, value);
}

Result<DesktopEventState> desktop_select_event(const AppState& state, std::string_view event_id) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    // This key is neither deviceId nor apiKey, so it is a plain upsert that does not check the id.
    // A failed store returns before the state is loaded.
    QUILLONDA_TRY(write_device_config(*conn, kSelectedEventIdKey, event_id));
    return load_event_state(*conn, std::string(event_id));
}

}  // namespace quillonda
