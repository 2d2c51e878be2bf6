// Feeds arbitrary bytes to the body reader and the value parser. Every input must end in a
// decoded record or one error text; whatever decodes must write back to text that decodes to the
// same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace fuzz {

// Leaf and Node give the reader strings, optionals, integers, a bool, recursion through children,
// a raw Value, nested arrays and a map.
struct Leaf {
    std::string id;
    std::optional<std::string> note;
    std::optional<std::int32_t> year;
    bool flag = false;
};

struct Node {
    std::int64_t seq = 0;
    std::vector<Leaf> leaves;
    std::vector<Node> children;
    std::optional<Leaf> best;
    quillonda::json::Value payload;
    std::vector<std::vector<std::int64_t>> grid;
    std::map<std::string, std::string> labels;
};

}  // namespace fuzz

// children, grid and labels use field_or_default; every other field uses field.
QUILLONDA_RECORD(fuzz::Leaf,
                 field("id", &fuzz::Leaf::id),
                 field("note", &fuzz::Leaf::note),
                 field("year", &fuzz::Leaf::year),
                 field("flag", &fuzz::Leaf::flag))
QUILLONDA_RECORD(fuzz::Node,
                 field("seq", &fuzz::Node::seq),
                 field("leaves", &fuzz::Node::leaves),
                 field_or_default("children", &fuzz::Node::children),
                 field("best", &fuzz::Node::best),
                 field("payload", &fuzz::Node::payload),
                 field_or_default("grid", &fuzz::Node::grid),
                 field_or_default("labels", &fuzz::Node::labels))

namespace {

using namespace quillonda;

// abort() is how the fuzzer is told an input broke a rule.
void check(bool condition) {
    if (!condition) std::abort();
}

// The body reader's errors carry a position, recognised by the text " at line ".
bool has_position(const std::string& error) { return error.find(" at line ") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);

    // Anything that decodes is written, read again and written again. The second text must equal
    // the first, so records are compared through their text.
    auto node = json::read_body<fuzz::Node>(body);
    if (node) {
        std::string written = json::to_json(*node);
        auto again = json::read_body<fuzz::Node>(written);
        check(again.has_value());
        check(json::to_json(*again) == written);
    } else {
        // Every rejected body must report where it failed.
        check(has_position(node.error()));
    }

    auto value = json::parse_value(body);
    if (value) {
        std::string written = json::to_json_text(*value);
        auto again = json::parse_value(written);
        // Parsed values are compared directly with ==, after one write and a re-parse.
        check(again.has_value() && *again == *value);
        // The argument decoder takes any parsed value.
        auto decoded = json::decode_value<fuzz::Node>(*value);
        // Decoding from an already parsed Value has no source text, so its errors must not carry a
        // line position.
        if (!decoded) check(!has_position(decoded.error()));
    } else {
        check(has_position(value.error()));
    }
    return 0;
}
