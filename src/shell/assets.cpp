/*
 * Serves page files built into the program: looks up a request path among the stored assets,
 * Brotli-decompresses the bytes found and picks a content type by extension. resolve_page_asset
 * tries several names per request and falls back to index.html, so it fails only when that too is
 * absent or does not decompress.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "runtime/log.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// Streams the whole stored value through one decoder, appending each 4096-byte output block to the
// result; a decoder error, truncated input or bytes left after the stream's end gives nothing.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(stored.size());
    constexpr std::size_t kBlock = 4096;
    std::uint8_t block[kBlock];
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    for (;;) {
        // Feed at most one block of input at a time, as the stored value is read in blocks.
        std::size_t feed = std::min(avail_in, kBlock);
        const std::uint8_t* in = next_in;
        std::size_t in_left = feed;
        std::uint8_t* next_out = block;
        std::size_t avail_out = kBlock;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &in_left, &in, &avail_out, &next_out, nullptr);
        // The decoder may take only part of the block it was fed; the rest is offered again on the
        // next pass.
        std::size_t used = feed - in_left;
        next_in += used;
        avail_in -= used;
        out.insert(out.end(), block, block + (kBlock - avail_out));
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (avail_in != 0) return std::nullopt;  // trailing bytes after the stream
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (avail_in == 0) return std::nullopt;  // truncated
                break;
            // The output block was full; the loop drains more output, feeding the still unread
            // input.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                return std::nullopt;
        }
    }
}

std::string percent_decode(std::string_view in) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Needs two more characters after the percent sign; "%41" becomes "A", while "%4" at the
        // end or "%zz" is copied through unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_embedded_asset(const EmbeddedAssets& assets, std::string_view key) {
    auto it = assets.table.find(key);
    if (it == assets.table.end()) return std::nullopt;
    return decompress(it->second);
}

std::string page_content_type(std::string_view name) {
    auto dot = name.rfind('.');
    // The match is case-sensitive and takes the text after the last dot; "logo.PNG" or a name with
    // no dot is served as application/octet-stream.
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "wasm") return "application/wasm";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

// For "/docs/" the trailing slash goes, giving the name "docs", and then "/docs", "/docs.html",
// "/docs/index.html" and "/index.html" are tried in turn; "/" or "" gives the name "index.html".
Result<PageAsset> resolve_page_asset(const EmbeddedAssets& assets, std::string_view request_path) {
    std::string_view path = request_path;
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string name;
    if (decoded.empty()) {
        name = "index.html";
    } else {
        name = decoded.front() == '/' ? decoded.substr(1) : decoded;
    }

    const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
    for (const std::string& candidate : candidates) {
        auto bytes = read_embedded_asset(assets, "/" + candidate);
        if (!bytes) continue;
        // A page document would carry the content-security policy; none is configured, so it is
        // served exactly as stored.
        return PageAsset{std::move(*bytes), page_content_type(candidate), candidate};
    }
    std::string text = cat("asset not found: ", name);
    log_error(text);
    return fail(std::move(text));
}

}  // namespace quillonda
