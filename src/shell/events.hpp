#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillonda {

// The page's event listeners as the native side knows them: each has an id, the event name, the
// label of the web view it was registered from and the target it listens on (none: any target).
class EventHub {
public:
    std::int64_t listen(std::string event, std::string webview_label, std::optional<std::string> target) {
        std::int64_t id = next_id_++;
        listeners_.emplace(id, Listener{std::move(event), std::move(webview_label), std::move(target)});
        return id;
    }

    bool unlisten(std::string_view event, std::int64_t id) {
        auto it = listeners_.find(id);
        if (it == listeners_.end() || it->second.event != event) return false;
        listeners_.erase(it);
        return true;
    }

    // The page is gone (reloaded, or its process ended): its listeners go with it, and the ids
    // go on counting, so no id of the old page names a listener of the next.
    void forget_page() { listeners_.clear(); }

    // Listeners an emission reaches: every listener of the event; with a target, those listening on
    // any target, on that target, or from the web view of that label.
    std::vector<std::int64_t> receivers(std::string_view event, const std::optional<std::string>& target) const {
        std::vector<std::int64_t> ids;
        for (const auto& [id, l] : listeners_) {
            if (l.event != event) continue;
            if (target && l.webview_label != *target && l.target != *target && l.target.has_value()) continue;
            ids.push_back(id);
        }
        return ids;
    }

private:
    struct Listener {
        std::string event;
        std::string webview_label;
        std::optional<std::string> target;
    };
    std::map<std::int64_t, Listener> listeners_;
    std::int64_t next_id_ = 1;
};

}  // namespace quillonda
