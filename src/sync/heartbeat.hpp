#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sync/http.hpp"

namespace quillonda {

inline constexpr const char* kHeaderValueRefused = "failed to parse header value";

// "content-type" and "x-device-key", in that order. A key with a control byte other than the tab
// is refused: it would break the header line.
Result<PortalHeaders> build_portal_headers(std::string_view api_key);

// The heartbeat's JSON text: keys in ascending byte order at both levels, no white space.
std::string heartbeat_body(std::string_view event_id, std::string_view status,
                           const std::optional<std::string>& last_error);

// Tells the portal how the cycle went; every failure ends in one Warn line and nothing else.
// `last_error` goes as given: the cycle's message, already masked and cut.
void send_heartbeat(HttpClient& client, std::string_view base_url, std::string_view api_key,
                    std::string_view event_id, std::string_view status,
                    const std::optional<std::string>& last_error);

}  // namespace quillonda
