/*
 * Unicode helpers over UTF-8 built on ICU: lower-casing through a per-thread root-locale case map,
 * trimming of White_Space at both ends, and splitting into alphanumeric runs. The trimming and
 * splitting walks use U8_NEXT and U8_PREV, which return a negative code point for ill-formed
 * bytes. Trimming stops at such bytes, and the run splitter treats them as separators.
 */
#include "database/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace quillonda {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale gives the language-independent full mapping (final sigma included).
UCaseMap* root_case_map() {
    // One map per thread, opened on first use and closed when the thread ends, so no map is shared
    // between threads.
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

// True for the Alphabetic property or a numeric general category: decimal digits, letter numbers
// such as Roman numerals, and other numbers such as superscripts.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // A single byte of 0x80 or more sends the text to ICU; for pure ASCII, lowering A to Z alone
    // matches the full mapping.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // Lower-casing can grow UTF-8 text (U+0130 takes three bytes), so size by preflight.
    std::string out(text.size() + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                          text.data(), static_cast<int32_t>(text.size()), &status);
    // On overflow, length is the size the result needs; the buffer is made exactly that long and
    // the mapping runs again.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        length = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                      text.data(), static_cast<int32_t>(text.size()), &status);
    }
    // On failure the text comes back unchanged, not lowered.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < size) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, size, c);
        // A negative c marks ill-formed bytes: trimming stops there rather than skipping them.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    int32_t end = size;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Steps back one code point at a time, never before begin, so a text of only white space
        // ends empty.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string> alphanumeric_runs(std::string_view text) {
    std::vector<std::string> runs;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t run_start = -1;
    int32_t i = 0;
    while (i < size) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(bytes, i, size, c);
        // Ill-formed bytes count as separators. Example: "Anna-Maria 12" gives Anna, Maria and 12.
        const bool keep = c >= 0 && is_alphanumeric(c);
        if (keep && run_start < 0) run_start = at;
        if (!keep && run_start >= 0) {
            runs.emplace_back(text.substr(static_cast<std::size_t>(run_start), static_cast<std::size_t>(at - run_start)));
            run_start = -1;
        }
    }
    // A run that reaches the end of the text is closed here.
    if (run_start >= 0) runs.emplace_back(text.substr(static_cast<std::size_t>(run_start)));
    return runs;
}

}  // namespace quillonda
