#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillonda {

// Hands an event to the page's listeners it reaches (all of them, or those of a target). Main
// thread only.
void deliver_on_main(const std::string& event, const std::string& payload_json, const std::optional<std::string>& target);

// Safe from any thread; events from one thread reach the page in the order they were emitted.
void emit_event(std::string_view event, const std::string& payload_json, std::optional<std::string> target = {});

}  // namespace quillonda
