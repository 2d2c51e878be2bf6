/*
 * Writes and reads RFC 3339 UTC timestamps. format_rfc3339 splits an instant into its day and its
 * time of day, prints them, and adds only the significant fraction digits; now_rfc3339 applies it
 * to the system clock. read_rfc3339 walks the text with one shared cursor through the digits and
 * expect helpers, which move the cursor only on success. It then folds date, time and offset into
 * an Instant of whole seconds plus nanoseconds.
 */
#include "runtime/clock.hpp"

#include <cstdio>

namespace quillonda {

Result<std::string> format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
    using namespace std::chrono;
    // floor, not a cast, so an instant before 1970 still gets a non-negative time of day: one
    // nanosecond before the epoch gives 1969-12-31 and 23:59:59.999999999.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    // Keeps %04d to exactly four digits, the width the reader expects.
    if (y < 0 || y > 9999) return fail("year " + std::to_string(y) + " cannot be written as RFC 3339 text");
    const hh_mm_ss<nanoseconds> time{instant - day};
    char buffer[48];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", y,
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                               static_cast<int>(time.seconds().count()));
    std::string text(buffer, static_cast<std::size_t>(length));
    auto fraction = time.subseconds().count();
    if (fraction != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
        std::string_view part(digits, 9);
        while (part.back() == '0') part.remove_suffix(1);
        text += '.';
        text += part;
    }
    text += 'Z';
    return text;
}

namespace {

// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
    // Fails without moving at when the text is too short or holds a non-digit.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool expect(std::string_view text, std::size_t& at, std::string_view allowed) {
    if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<Instant> read_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    const auto y = digits(text, at, 4);
    if (!y || !expect(text, at, "-")) return std::nullopt;
    const auto mo = digits(text, at, 2);
    if (!mo || !expect(text, at, "-")) return std::nullopt;
    const auto d = digits(text, at, 2);
    if (!d || !expect(text, at, "Tt")) return std::nullopt;
    const auto h = digits(text, at, 2);
    if (!h || !expect(text, at, ":")) return std::nullopt;
    const auto mi = digits(text, at, 2);
    if (!mi || !expect(text, at, ":")) return std::nullopt;
    const auto s = digits(text, at, 2);
    if (!s) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // date.ok rejects days such as February 30. A second of 60 is accepted and simply counts on,
    // so 23:59:60Z reads the same as the next day's 00:00:00Z.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;

    std::int32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // Each digit weighs a tenth of the one before; after nine digits the weight is 0, so
        // .1234567891 reads as 123456789 nanoseconds.
        int scale = 100000000;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }

    std::int64_t offset = 0;
    if (expect(text, at, "Zz")) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        const auto oh = digits(text, at, 2);
        if (!oh || !expect(text, at, ":")) return std::nullopt;
        const auto om = digits(text, at, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is subtracted below, so 12:00+02:00 becomes 10:00Z.
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    // Days before 1970 give negative seconds while nanos stays non-negative, so Instant's
    // member-wise ordering matches time order.
    const std::int64_t day_seconds = sys_days{date}.time_since_epoch().count() * 86400;
    return Instant{day_seconds + *h * 3600 + *mi * 60 + *s - offset, nanos};
}

Result<std::string> now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace quillonda
