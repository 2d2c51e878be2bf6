#pragma once

#include <string>
#include <string_view>

#include "database/sqlite.hpp"
#include "records/results.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr const char* kSelectedEventIdKey = "selectedEventId";

// What the sync cycle needs to reach the portal; both texts empty when unset.
struct PortalConfig {
    std::string portal_base_url;  // trimmed, trailing "/" removed
    std::string api_key;          // as stored
};

Result<DeviceConfig> read_device_config(db::Connection& conn);
// Upserts one key (stored exactly as given).
Result<void> write_device_config(db::Connection& conn, std::string_view key, std::string_view value);
Result<PortalConfig> read_portal_config(db::Connection& conn);
// The stored selected event when it names a known event, else "" (an unknown one is cleared).
Result<std::string> resolve_selected_event_id(db::Connection& conn);

// Command bodies.
Result<DeviceConfig> get_device_config(const AppState& state);
Result<void> set_device_config(const AppState& state, std::string_view key, std::string_view value);
Result<DesktopEventState> desktop_select_event(const AppState& state, std::string_view event_id);

}  // namespace quillonda
