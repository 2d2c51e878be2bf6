/*
 * Sends the portal a heartbeat after a cycle. The API key becomes the header list, and the status,
 * event and last error become a compact JSON body. The body is posted once, and the answer's body
 * is counted but not kept. Each failure logs one warning and returns, so the caller never sees an
 * error: a key the header line cannot carry, no answer, or a status outside 2xx.
 */
#include "sync/heartbeat.hpp"

#include "json/value.hpp"
#include "runtime/log.hpp"
#include "sync/excerpt.hpp"
#include "text.hpp"

namespace quillonda {

Result<PortalHeaders> build_portal_headers(std::string_view api_key) {
    for (unsigned char byte : api_key) {
        // Bytes are compared as unsigned char, so UTF-8 bytes at 0x80 and above pass. Only
        // 0x00–0x1F other than the tab, and 0x7F, refuse the key.
        if ((byte < 0x20 && byte != 0x09) || byte == 0x7F) return fail(kHeaderValueRefused);
    }
    return PortalHeaders{{"content-type", "application/json"}, {"x-device-key", std::string(api_key)}};
}

std::string heartbeat_body(std::string_view event_id, std::string_view status,
                           const std::optional<std::string>& last_error) {
    // An object value writes its members in key order, whatever order they are put in.
    json::Object metadata{
        {"lastError", last_error ? json::Value(*last_error) : json::Value(nullptr)},
        {"source", "device-cycle"},
    };
    json::Object body{
        {"appVersion", "0.1.0"},
        {"eventId", event_id.empty() ? std::string_view("global") : event_id},
        {"metadata", std::move(metadata)},
        {"platform", "windows"},
        {"status", status},
    };
    return json::to_json_text(json::Value(std::move(body)));
}

void send_heartbeat(HttpClient& client, std::string_view base_url, std::string_view api_key,
                    std::string_view event_id, std::string_view status,
                    const std::optional<std::string>& last_error) {
    const std::string url = cat(base_url, "/api/sync/heartbeat");
    auto headers = build_portal_headers(api_key);
    if (!headers) {
        log_warn(cat("Failed to build heartbeat headers: ", headers.error()));
        return;
    }
    auto answer = http_post(client, url, *headers, heartbeat_body(event_id, status, last_error), false);
    if (!answer) {
        // The client's error text is masked and cut to kMessageExcerptBytes before it reaches the
        // log.
        log_warn(cat("Heartbeat update request failed: ", excerpt(answer.error(), api_key, kMessageExcerptBytes)));
        return;
    }
    // Only the status is logged; the body was dropped with keep_body false.
    if (answer->status < 200 || answer->status > 299)
        log_warn(cat("Heartbeat update failed with status ", status_text(answer->status)));
}

}  // namespace quillonda
