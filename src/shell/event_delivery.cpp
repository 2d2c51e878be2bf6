/*
 * Pushes events into the page. `deliver_on_main` asks the shell's event hub which listener ids an
 * emission reaches and calls the page's `__QUILLONDA__.deliver` with the event name, those ids and
 * the payload. `emit_event` copies its arguments and sends that call through `on_main`, so it runs
 * on the main loop.
 */
#include "shell/event_delivery.hpp"

#include <cstdint>
#include <vector>

#include "shell/main_thread.hpp"
#include "shell/shell.hpp"

namespace quillonda {

// Sends nothing when there is no shell, no view or no receiver. The ids are joined into JSON array
// text, so ids 3 and 7 become "[3,7]" for `JSON.parse`; the payload reaches the page as text.
void deliver_on_main(const std::string& event, const std::string& payload_json, const std::optional<std::string>& target) {
    if (!g_shell || !g_shell->view) return;
    std::vector<std::int64_t> ids = g_shell->events.receivers(event, target);
    if (ids.empty()) return;
    std::string id_list = "[";
    for (std::int64_t id : ids) id_list += (id_list.size() > 1 ? "," : "") + std::to_string(id);
    id_list += "]";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "ids", g_variant_new_string(id_list.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(
        g_shell->view, "if (window.__QUILLONDA__) window.__QUILLONDA__.deliver(event, JSON.parse(ids), payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The event name is copied into a string because the view may not outlive the queued job.
void emit_event(std::string_view event, const std::string& payload_json, std::optional<std::string> target) {
    on_main([event = std::string(event), payload_json, target = std::move(target)] {
        deliver_on_main(event, payload_json, target);
    });
}

}  // namespace quillonda
