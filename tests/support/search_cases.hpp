#pragma once

// Registers and queries for checking that the search narrowed by the register's index answers
// exactly as its statement alone does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillonda::testing {

// SQL that fills an empty store: a register of `competitors` with names of Estonian letters in
// every case, clubs, one or more card numbers with and without spaces and empty items, payment
// groups with covered and uncovered members (and members of no group and of no competitor),
// events with registrations (some for one competitor twice, some tied on their number) and
// selections, competition groups, and the selected event "e1".
std::string generated_register_sql(std::uint32_t seed, int competitors);

// The values where folding, LIKE and the index could part: LIKE's own characters, quotes and
// backslashes, characters that lower-case into ASCII or into longer text, a final sigma, NUL
// bytes, broken UTF-8, card fields of commas and white space of every kind (and bytes that only
// look like it), KAV numbers that begin each other.
std::string adversarial_register_sql();

// The payment group filters the registers above can be searched with (existing, missing, quoted).
std::vector<std::string> search_filters();

// A competitor's searchable values as the store holds them.
struct SearchableValues {
    std::string kav_number;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> club;
    std::optional<std::string> si_card;
};

struct SearchCase {
    std::string query;
    std::string filter_id;
};

// `count` queries of one to three tokens made of pieces of the values (their beginnings, whole
// card items, other places inside them), in changed letter case, joined by spaces, hyphens, % _
// \ and ', with now and then a token that finds nobody, only separators or nothing at all; each
// with one of `filters` (mostly "all"). Always valid UTF-8. The same seed gives the same cases.
std::vector<SearchCase> search_cases(const std::vector<SearchableValues>& values, const std::vector<std::string>& filters,
                                     std::uint32_t seed, int count);

}  // namespace quillonda::testing
