#include <gio/gio.h>

#include <string_view>

#include "commands/commands.hpp"

namespace quillonda {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

Result<void> open_external_url(const std::string& url) {
    // Only web addresses: anything else (file:, custom schemes, plain paths) could start a local
    // program, and the page never asks for one.
    if (!starts_with_ignoring_case(url, "http:") && !starts_with_ignoring_case(url, "https:")) {
        return fail("Only http and https addresses can be opened");
    }
    GError* error = nullptr;
    // GIO spawns the handler with the address as one argument; no shell is involved.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "The address could not be opened";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

}  // namespace quillonda
