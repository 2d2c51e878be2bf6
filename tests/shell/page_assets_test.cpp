/*
 * Checks how page requests are answered from the Brotli-compressed embedded asset table. A fixture
 * compresses small texts when it is constructed and adds two entries that cannot be decompressed:
 * arbitrary bytes, and a stream cut in half. resolve_page_asset is checked for its path fallbacks,
 * which end at the page document, and for its not-found errors when that document is absent or
 * unreadable. read_embedded_asset is checked to decompress a large entry whole and to match keys
 * exactly.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace quillonda {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
    // BrotliEncoderMaxCompressedSize bounds the output for this input; the extra 64 bytes are
    // slack, and the vector is shrunk to the real size afterwards.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    // On entry, size holds the buffer capacity; on success the encoder overwrites it with the
    // compressed length that the resize below uses.
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kDocument = "<!doctype html>\n<html lang=\"en\"><head></head><body><div id=\"root\"></div></body></html>\n";
const std::string kScript = "console.log('desk');\n";
const std::string kDocsPage = "<p>docs</p>";

// A page build in miniature: the document, the hashed script, a folder page, and an entry whose
// bytes are not a Brotli stream.
struct FixtureAssets {
    // Each member is compressed when a FixtureAssets is constructed, so every test gets fresh
    // copies.
    std::vector<std::uint8_t> document = brotli(kDocument);
    std::vector<std::uint8_t> script = brotli(kScript);
    std::vector<std::uint8_t> docs = brotli(kDocsPage);
    std::vector<std::uint8_t> garbage = {0x1b, 0xff, 0x00, 0x42, 0x13, 0x37};
    // The long run before the script keeps the compressed stream from being tiny before it is
    // halved, so what remains is a prefix of a real stream rather than arbitrary bytes.
    std::vector<std::uint8_t> truncated = [this] {
        auto t = brotli(std::string(10000, 'x') + kScript);
        t.resize(t.size() / 2);
        return t;
    }();

    // Passing false leaves out /index.html. Because emplace never replaces an existing key, a
    // caller that wants its own /index.html must start from false.
    EmbeddedAssets set(bool with_document = true) const {
        EmbeddedAssets a;
        if (with_document) a.table.emplace("/index.html", document);
        a.table.emplace("/assets/index-DvXphmd2.js", script);
        a.table.emplace("/docs/index.html", docs);
        a.table.emplace("/broken.html", garbage);
        a.table.emplace("/cut.js", truncated);
        return a;
    }
};

TEST(PageAssets, RequestPathsFindTheirAssetThroughEveryFallback) {
    FixtureAssets fixture;
    EmbeddedAssets assets = fixture.set();
    struct Case {
        const char* path;
        const std::string& body;
        const char* content_type;
    };
    // The content type follows the asset actually served, not the requested path: /no/such/page
    // and the undecompressable entries get text/html because the document answers them.
    const Case cases[] = {
        {"/", kDocument, "text/html"},
        {"", kDocument, "text/html"},
        {"/index.html", kDocument, "text/html"},
        {"/index", kDocument, "text/html"},                                    // ".html" added
        {"/assets/index-DvXphmd2.js", kScript, "text/javascript"},
        {"/assets/index-DvXphmd2.js/", kScript, "text/javascript"},            // one trailing "/" dropped
        {"assets/index-DvXphmd2.js", kScript, "text/javascript"},              // no leading "/"
        {"/index%2Ehtml", kDocument, "text/html"},                             // percent-decoded first
        {"/assets%2Findex-DvXphmd2%2ejs", kScript, "text/javascript"},
        {"/docs", kDocsPage, "text/html"},                                     // "/index.html" added
        {"/docs/", kDocsPage, "text/html"},
        {"/no/such/page", kDocument, "text/html"},                             // last fallback
        {"/broken", kDocument, "text/html"},                                   // does not decompress: missing
        {"/broken.html", kDocument, "text/html"},
        {"/cut.js", kDocument, "text/html"},                                   // truncated stream: missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = resolve_page_asset(assets, c.path);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(text_of(answer->bytes), c.body);  // byte for byte, nothing written into it
        EXPECT_EQ(answer->content_type, c.content_type);
    }
}

TEST(PageAssets, WithoutAReadablePageDocumentTheAnswerIsAssetNotFound) {
    FixtureAssets fixture;
    EmbeddedAssets no_document = fixture.set(false);
    EmbeddedAssets broken_document = fixture.set(false);
    // Only because set(false) left the key free does this emplace take effect, putting unreadable
    // bytes where the document belongs.
    broken_document.table.emplace("/index.html", fixture.garbage);
    struct Case {
        const EmbeddedAssets& assets;
        const char* path;
        const char* error;
    };
    // The error names the request path after percent-decoding and with leading and trailing
    // slashes removed, not the missing document; for "/" the name is index.html.
    const Case cases[] = {
        {no_document, "/", "asset not found: index.html"},
        {no_document, "/missing/", "asset not found: missing"},
        {no_document, "/a%20b", "asset not found: a b"},
        {broken_document, "/nothing", "asset not found: nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = resolve_page_asset(c.assets, c.path);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // The script itself is still served.
    EXPECT_TRUE(resolve_page_asset(no_document, "/assets/index-DvXphmd2.js"));
}

TEST(PageAssets, ReadingAnAssetDecompressesItWholeAndExactKeysOnly) {
    // Larger than many 4096-byte blocks, with little repetition.
    std::string big;
    // Multiplying by one prime and reducing modulo another gives numbers with little short-range
    // repetition, so the text stays large after compression.
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
    auto stored = brotli(big);
    EmbeddedAssets assets;
    assets.table.emplace("/big.js", stored);

    // A single read must return the whole 300000-plus bytes, not only the first block.
    auto bytes = read_embedded_asset(assets, "/big.js");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(text_of(*bytes), big);
    // Keys are matched exactly: no leading slash is added here as resolve_page_asset does, and
    // letter case matters.
    EXPECT_FALSE(read_embedded_asset(assets, "big.js"));
    EXPECT_FALSE(read_embedded_asset(assets, "/BIG.js"));
    // Every look-up decompresses anew: a second read gives the same bytes.
    EXPECT_EQ(read_embedded_asset(assets, "/big.js"), bytes);
}

}  // namespace
}  // namespace quillonda
