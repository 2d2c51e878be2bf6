#pragma once

#include <string>
#include <string_view>

#include "database/sqlite.hpp"
#include "records/results.hpp"
#include "result.hpp"

namespace quillonda {

inline constexpr const char* kSelectedEventIdKey = "selectedEventId";
inline constexpr const char* DEFAULT_DEVICE_ID = "desktop-local";

// What the sync cycle needs to reach the portal; both texts empty when unset.
struct PortalConfig {
    std::string portal_base_url;  // trimmed, trailing "/" removed
    std::string api_key;          // as stored
};

Result<DeviceConfig> read_device_config(db::Connection& conn);
// Upserts one key (stored exactly as given). A key that decides the device id (deviceId, apiKey)
// is stored in one transaction with the rows written under "desktop-local" taking the new device
// id (adopt_device_id): the store never holds unsent rows of two device ids of its own.
Result<void> write_device_config(db::Connection& conn, std::string_view key, std::string_view value);

// The stored deviceId when not blank, else the stored apiKey when not blank, else
// "desktop-local". Blank: empty or only Unicode White_Space; other values are used untrimmed.
std::string resolve_device_id(const DeviceConfig& settings);
// resolve_device_id of the settings stored.
Result<std::string> read_device_id(db::Connection& conn);
// Gives the desk's device id, once it is one of its own, to the registrations written under
// "desktop-local" and to their reports that have not been sent, rows and payloads alike: nothing
// can have been sent before a key was stored, so two desks set up offline never share a device id.
// Rows that were sent keep the device id they went with, and registrations pulled from the portal
// keep theirs. Inside the caller's transaction.
Result<void> adopt_device_id(db::Connection& conn);
Result<PortalConfig> read_portal_config(db::Connection& conn);
// The stored selected event when it names a known event, else "" (an unknown one is cleared).
Result<std::string> resolve_selected_event_id(db::Connection& conn);

// Command bodies.
Result<DeviceConfig> get_device_config(const AppState& state);
Result<void> set_device_config(const AppState& state, std::string_view key, std::string_view value);
Result<DesktopEventState> desktop_select_event(const AppState& state, std::string_view event_id);

}  // namespace quillonda
