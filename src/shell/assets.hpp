#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillonda {

// The page files built into the program, each stored whole as Brotli-compressed bytes under its
// path from the page root ("/index.html").
struct EmbeddedAssets {
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> table;
    // Script hashes in the source form of a content-security policy; used only with a policy.
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;
};

// The asset set of the built page (generated at build time).
EmbeddedAssets embedded_assets();

// Decompressed bytes of one asset; nothing for a missing key or bytes that do not decompress.
std::optional<std::vector<std::uint8_t>> read_embedded_asset(const EmbeddedAssets& assets, std::string_view key);

struct PageAsset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    // The name under which the asset was found ("index.html", "assets/index-x.js").
    std::string name;
};

// An answer to a request to the local origin; the failure is the body of the 500 answer,
// "asset not found: {}".
Result<PageAsset> resolve_page_asset(const EmbeddedAssets& assets, std::string_view request_path);

// Content type by the name's extension.
std::string page_content_type(std::string_view name);

}  // namespace quillonda
