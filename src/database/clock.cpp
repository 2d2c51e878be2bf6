/*
 * Formats an instant as UTC RFC 3339 text from the calendar fields std::chrono gives, and stamps
 * the current system time that way.
 */
#include "database/clock.hpp"

#include <cstdio>

namespace quillonda {

Result<std::string> format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
    using namespace std::chrono;
    // floor keeps the time of day non-negative for instants before 1970.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    // RFC 3339 years have four digits, so a year outside 0 to 9999 is returned as an error rather
    // than written.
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
        // %09lld keeps leading zeros and the loop then strips trailing ones: 120000000 ns becomes
        // ".12".
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
        std::string_view part(digits, 9);
        while (part.back() == '0') part.remove_suffix(1);
        text += '.';
        text += part;
    }
    text += 'Z';
    return text;
}

Result<std::string> now_rfc3339() {
    return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace quillonda
