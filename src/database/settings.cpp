#include "database/settings.hpp"

#include <algorithm>

#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/unicode.hpp"

namespace quillonda {

namespace {
constexpr std::string_view kUpsertConfig =
    "INSERT INTO device_config(config_key, config_value) VALUES (?, ?) ON CONFLICT(config_key) DO UPDATE SET "
    "config_value = excluded.config_value";
}  // namespace

Result<DeviceConfig> read_device_config(db::Connection& conn) {
    auto rows = db::query_rows<DeviceConfigRow>(conn, "SELECT config_key, config_value FROM device_config");
    QUILLONDA_TRY(rows);
    DeviceConfig config;
    for (auto& row : *rows) config[std::move(row.config_key)] = std::move(row.config_value);
    return config;
}

Result<void> write_device_config(db::Connection& conn, std::string_view key, std::string_view value) {
    return db::execute(conn, kUpsertConfig, key, value);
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
    QUILLONDA_TRY(write_device_config(*conn, kSelectedEventIdKey, event_id));
    return load_event_state(*conn, std::string(event_id));
}

}  // namespace quillonda
