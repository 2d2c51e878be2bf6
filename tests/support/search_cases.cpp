/*
 * Builds repeatable test data for the desk's competitor search: SQL that fills a register with
 * awkward names, clubs and card lists, and query cases cut from searchable values. Each generator
 * seeds its own mt19937, so one seed always yields the same text. The register SQL quotes every
 * generated string and mixes in rows that refer to nothing created. search_cases makes each query
 * token from a field of a competitor, kept to valid UTF-8, cut by characters and shifted in case
 * by with_case.
 */
#include "support/search_cases.hpp"

#include <array>
#include <random>
#include <set>
#include <string_view>

namespace quillonda::testing {

namespace {

// Makes an SQL string literal by doubling each single quote: O'Neil becomes 'O''Neil'.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

std::string quoted_or_null(const std::optional<std::string>& text) { return text ? quoted(*text) : "NULL"; }

// The list must not be empty, as the index is rng() modulo its size.
template <class List>
const auto& pick(std::mt19937& rng, const List& list) {
    return list[rng() % list.size()];
}

// The Estonian letters with their capitals, and ASCII.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLetterPairs{{
    {"õ", "Õ"}, {"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}, {"š", "Š"}, {"ž", "Ž"},
}};

// A `how` of 0 keeps the text, 1 raises it, and any other value lowers it. The listed letters are
// swapped as whole byte sequences first, ASCII letters are shifted by arithmetic, and every other
// byte is copied, so Õie with 1 becomes ÕIE.
std::string with_case(std::string text, int how) {
    if (how == 0) return text;
    const bool upper = how == 1;
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool done = false;
        for (const auto& [lower, capital] : kLetterPairs) {
            const std::string_view from = upper ? lower : capital;
            if (std::string_view(text).substr(i).starts_with(from)) {
                out += upper ? capital : lower;
                i += from.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        char c = text[i++];
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

// Valid UTF-8 only: a broken sequence or a NUL becomes a space.
std::string valid_utf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four; a continuation byte or anything higher gives 0 and fails.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && c != 0 && i + length <= text.size();
        std::uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (ok) {
            constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, values above U+10FFFF and surrogates; C0 80, for example,
            // decodes to 0, below the 0x80 a two-byte form needs.
            ok = cp >= smallest[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        // Only the failing byte becomes a space, and the scan moves on by one byte, so each
        // continuation byte after it also fails and becomes a space.
        if (!ok) {
            out += ' ';
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// The first `characters` characters of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    // Counts lead bytes and stops at the lead byte of character characters + 1. Example: "äb" with
    // 1 stops at index 2 and gives "ä"; 0 gives empty, and a count past the end gives the whole
    // text.
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == characters) break;
    }
    return std::string(text.substr(0, at));
}

std::size_t characters_in(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that are not of the 10xxxxxx form.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string generated_register_sql(std::uint32_t seed, int competitors) {
    std::mt19937 rng(seed);
    const std::vector<std::string> firsts = {"Mari", "Mari-Liis", "Marika", "Õie", "Ülle", "Äli", "Ööbik", "Šarlote",
                                             "Žanna", "Jaan", "Jüri", "Tõnu", "Ann Mari", "Ärni", "Mart", "Tiit"};
    const std::vector<std::string> lasts = {"Tamm",   "Tammik", "Õunapuu", "Ärm",          "Šmidt", "Žukov",
                                            "Mägi",   "Kask",   "Kõiv",    "van der Berg", "O'Neil", "Kuusk",
                                            "Kuusik", "Ülesoo", "Saar",    "Saar-Mägi"};
    const std::vector<std::optional<std::string>> clubs = {
        std::nullopt, "",           "OK Ilves", "ok ilves", "Tartu SK", "Põlva Kobras", "ÕK Ärm",
        "Šahh 100%",  "A_B klubi", "Kuuse OK", "Tähe \\ OK", "Kalev"};
    // A fixed head of two events, six competition groups, three payment groups (the id g'3 holds a
    // quote) and the selected event e1.
    std::string sql =
        "INSERT INTO events(event_id, name, start_date) VALUES ('e1', 'Kevad', '2026-04-01'), ('e2', 'Suvi', NULL);\n"
        "INSERT INTO competition_groups(name, gender, min_year, max_year, price_cents) VALUES "
        "('M21', 'M', NULL, NULL, 1500), ('W21', 'W', NULL, NULL, 1500), ('M35', 'M', NULL, 1991, 1200), "
        "('W10', 'W', 2014, 2018, 500), ('Open', NULL, NULL, NULL, 1000), ('Noor', NULL, 2008, 2015, 300);\n"
        "INSERT INTO payment_groups(payment_group_id, name, color_hex, global_price_override, sort_order) VALUES "
        "('g1', 'Klubi', NULL, 10, 2), ('g2', 'Abi', '#ff0000', NULL, 2), ('g''3', 'Kvoot', NULL, 5, 0);\n"
        "INSERT INTO device_config(config_key, config_value) VALUES ('selectedEventId', 'e1');\n";
    // KAV is K plus i when i % 9 is 0, Ä plus i when it is 1, and otherwise 10000 + i; a number
    // already used skips that competitor before any draw.
    std::set<std::string> kavs;
    for (int i = 0; i < competitors; ++i) {
        std::string kav;
        switch (i % 9) {
            case 0: kav = "K" + std::to_string(i); break;
            case 1: kav = "Ä" + std::to_string(i); break;
            default: kav = std::to_string(10000 + i);
        }
        if (!kavs.insert(kav).second) continue;
        // Draws 0 and 1 keep both names, 2 and 3 lower or raise the last name, and 4 and 5 raise
        // or lower the first name.
        const int how = static_cast<int>(rng() % 6);  // mostly as written, now and then all capitals or small
        const std::string first = with_case(pick(rng, firsts), how == 4 ? 1 : how == 5 ? 2 : 0);
        const std::string last = with_case(pick(rng, lasts), how == 3 ? 1 : how == 2 ? 2 : 0);
        // Card numbers run from 2000000 to 9999999.
        const auto number = [&] { return std::to_string(2000000 + rng() % 8000000); };
        std::optional<std::string> card;
        // Four draws in twelve leave the card NULL; the rest give an empty, comma-joined, padded
        // or malformed list, or one number.
        switch (rng() % 12) {
            case 0: case 1: case 2: case 3: break;
            case 4: card = ""; break;
            case 5: card = number() + "," + number(); break;
            case 6: card = number() + ", " + number(); break;
            case 7: card = "," + number() + ","; break;
            case 8: card = ",,"; break;
            case 9: card = " " + number(); break;
            case 10: card = number() + ",," + number() + ",A" + std::to_string(rng() % 100); break;
            default: card = number();
        }
        // Gender is NULL one time in ten, else M or W; the birth date is NULL one time in eight,
        // else 12 May of a year from 1950 to 2019.
        const char* gender = rng() % 10 == 0 ? "NULL" : rng() % 2 ? "'M'" : "'W'";
        const std::string dob = rng() % 8 == 0 ? "NULL" : "'" + std::to_string(1950 + rng() % 70) + "-05-12'";
        sql += "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, "
               "si_card) VALUES (" +
               quoted("c" + std::to_string(i)) + ", " + quoted(kav) + ", " + quoted(first) + ", " + quoted(last) +
               ", " + gender + ", " + dob + ", " + quoted_or_null(pick(rng, clubs)) + ", " + quoted_or_null(card) + ");\n";
    }
    // Needs competitors above 0, as the draw is taken modulo that count.
    const auto someone = [&] { return "c" + std::to_string(rng() % static_cast<unsigned>(competitors)); };
    // Each group, including ghost, which the head never creates, gets competitors / 8 members, and
    // the first is always nobody1; OR IGNORE skips any row the table's constraints refuse.
    for (const char* group : {"g1", "g2", "g''3", "ghost"}) {
        for (int m = 0; m < competitors / 8; ++m) {
            const std::string limit = rng() % 3 == 0 ? std::to_string(rng() % 4) : "NULL";
            const std::string who = m == 0 ? "nobody1" : someone();
            sql += std::string("INSERT OR IGNORE INTO payment_group_members(payment_group_id, competitor_id, "
                               "price_override_cents, compensated_events, events_attended) VALUES ('") +
                   group + "', " + quoted(who) + ", " + (rng() % 4 == 0 ? "7" : "NULL") + ", " + limit + ", " +
                   std::to_string(rng() % 4) + ");\n";
        }
    }
    int seq = 0;
    const std::vector<std::string> courses = {"k1", "k2"};
    const std::vector<std::string> groups = {"M21", "W21", "Open", "Gone"};
    // There are competitors / 5 registrations, and the first is for nobody2. The event is e2 when
    // r % 11 is 0 (r = 0 included), empty when r % 13 is 0, and e1 otherwise.
    for (int r = 0; r < competitors / 5; ++r) {
        const std::string who = r == 0 ? "nobody2" : someone();
        const std::string event = r % 11 == 0 ? "e2" : r % 13 == 0 ? "" : "e1";
        // local_seq is r + 1, and the registration id is r, then r's number, then the device.
        ++seq;
        const auto row = [&](const std::string& device, int number) {
            return "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
                   "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, "
                   "local_seq) VALUES ('r" +
                   std::to_string(r) + device + "', '" + device + "', '" + event + "', " + quoted(who) + ", '" +
                   pick(rng, courses) + "', '" + pick(rng, groups) + "', 1500, " + std::to_string(rng() % 2 * 1500) +
                   ", 'cash', '2026-04-01T10:00:00Z', " + std::to_string(number) + ");\n";
        };
        sql += row("d", seq);
        // Tied with another desk's registration of the same number.
        if (r % 7 == 0) sql += row("other", seq);
        // Every fifth registration also stores a group selection in e1, whose group may be Gone,
        // which is never created.
        if (r % 5 == 0) {
            sql += "INSERT OR IGNORE INTO competition_group_selections(event_id, competitor_id, competition_group_name) "
                   "VALUES ('e1', " +
                   quoted(who) + ", '" + pick(rng, groups) + "');\n";
        }
    }
    return sql;
}

// The seed-7 register of 40 plus hand-written rows that mix letter case, quotes, LIKE wildcards,
// backslashes, NUL characters, raw bytes cast to TEXT or BLOB, other scripts and odd card lists;
// ra1 and ra2 share local_seq 900 on two devices.
std::string adversarial_register_sql() {
    return generated_register_sql(7, 40) + R"sql(
INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card) VALUES
    ('a1', '50', 'Ants', 'Aru', 'M', '1970-01-01', 'Rakvere OK', NULL),
    ('a2', '501', 'ANTS', 'ARU', 'M', NULL, 'rakvere ok', '50,501'),
    ('a3', '5012', 'Õie', 'ÕUNAPUU', 'W', '2010-01-01', 'Õun', ' 50, 501,,5012 ,'),
    ('a4', 'k%1', '100%', 'a_b', NULL, NULL, 'x\y', '%,_,\'),
    ('a5', 'O''Neil', 'O''Neil', 'D''Arcy', 'W', NULL, 'Club''s', '''1'),
    ('a6', 'İ1', 'İda', 'İIKKA', 'W', NULL, 'İstanbul', 'İ5'),
    ('a7', 'K' || char(8490) || '7', char(8490) || 'elvin', 'Å' || char(8491) || 'ngström', NULL, NULL, NULL, NULL),
    ('a8', 'ΣΑ', 'ΟΔΥΣΣΕΥΣ', 'ΣΙΣΥΦΟΣ', 'M', NULL, 'ΑΣ,ΒΣ', 'ΑΣ,ΣΑ'),
    ('a9', 'ẞ9', 'Straße', 'STRASSE', NULL, NULL, 'ß', NULL),
    ('a10', 'N' || char(0) || '1', 'Ma' || char(0) || 'ri', 'Tamm' || char(0) || 'ik', NULL, NULL, 'OK' || char(0), '20' || char(0) || '46,5012'),
    ('a11', CAST(X'4DC3' AS TEXT), CAST(X'B561' AS TEXT), CAST(X'E083B56E' AS TEXT), NULL, NULL, CAST(X'F8888080806D' AS TEXT), CAST(X'3230B52C35EDA080' AS TEXT)),
    ('a12', 'E12', 'Ma' || char(771) || 'ri', 'Mãri', NULL, NULL, NULL, NULL),
    ('a13', 'R001', '', '', NULL, NULL, NULL, NULL),
    ('a14', 'ÜLLE1', 'ÜLLE', 'ŠMIDT', 'W', NULL, 'ŽANNA KLUBI', 'Š1,Ž2'),
    ('a15', 'A' || hex(zeroblob(120)), hex(zeroblob(150)), 'Pikk', NULL, NULL, NULL, NULL),
    ('a16', 'A16', 'Mari', 'Tamm,Mari', NULL, NULL, 'Mari, Tamm', 'tamm,mari'),
    ('a17', '٣٤5', '١٢', 'ＡＢＣ', NULL, NULL, '½', '٣٤,½7'),
    ('a18', 'a18', CAST(X'4D617269' AS BLOB), CAST(X'54414D4D' AS BLOB), NULL, NULL, CAST(X'4F4B' AS BLOB), CAST(X'32303436' AS BLOB)),
    ('a19', 'a19', 'mari', 'tamm', NULL, NULL, '', ''),
    ('a20', '  5012', '-Mari', '''Tamm', NULL, NULL, ' OK', ',,,,'),
    ('a21', 'T21', 'Tühik', 'Vahe', NULL, NULL, NULL, char(160) || '7701,' || char(9) || char(12288) || ' 7702'),
    ('a22', 'T22', 'Tühik', 'Katki', NULL, NULL, NULL, CAST(X'2CC2A08037373033' AS TEXT) || ',' || CAST(X'853737303420' AS TEXT)),
    ('a23', 'T23', 'Tühik', 'Rida', NULL, NULL, NULL, CAST(X'C285' AS TEXT) || '7705, ' || char(8203) || '7706,' || char(10) || char(13) || '7707');
INSERT INTO payment_group_members(payment_group_id, competitor_id, price_override_cents, compensated_events, events_attended)
VALUES ('g1', 'a3', 3, NULL, 0), ('g2', 'a3', NULL, 2, 2), ('g''3', 'a8', NULL, 5, 1), ('ghost', 'a1', 1, NULL, 0);
INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, competition_group_name,
                          price_cents, paid_price_cents, payment_method, created_at_device, local_seq)
VALUES ('ra1', 'x', 'e1', 'a1', 'k1', 'M21', 1500, 0, 'cash', 't', 900),
       ('ra2', 'y', 'e1', 'a1', 'k2', 'Open', 1500, 0, 'debt', 't', 900),
       ('ra3', 'x', 'e1', 'a10', 'k1', 'W21', 1500, 0, 'cash', 't', 901);
)sql";
}

// search_cases takes the first entry, all, as the usual filter; the others vary quoting and case
// and include names of no group and an empty one.
std::vector<std::string> search_filters() { return {"all", "g1", "g2", "g'3", "ghost", "G1", "gone", ""}; }

std::vector<SearchCase> search_cases(const std::vector<SearchableValues>& values, const std::vector<std::string>& filters,
                                     std::uint32_t seed, int count) {
    std::mt19937 rng(seed);
    const std::vector<std::string> separators = {" ", "  ", "-", "%", "_", "\\", "'", ", ", ".", " % ", "'_\\"};
    const std::vector<std::string> strays = {"zzzz", "%", "_", "\\", "'", "%a", "a%", "ä_", "x'y", "O'", "50%", "ΣΑ",
                                             "ß", "i", "k", "mar", "TAMM", "2046", "0"};
    // Mostly every piece of a query comes from one competitor, so that several tokens find someone.
    const SearchableValues* focus = nullptr;
    // Makes one token: a stray one time in ten or when there are no values, otherwise a slice of
    // one field of the focused competitor or of a random one.
    const auto piece = [&]() -> std::string {
        if (values.empty() || rng() % 10 == 0) return pick(rng, strays);
        const SearchableValues& v = focus ? *focus : pick(rng, values);
        std::string from;
        // First names come up two times in six; kav, last name, club and cards once each.
        switch (rng() % 6) {
            case 0: from = v.kav_number; break;
            case 1: case 2: from = v.first_name; break;
            case 3: from = v.last_name; break;
            case 4: from = v.club.value_or(""); break;
            default: {
                // A card item, or the whole field.
                const std::string cards = v.si_card.value_or("");
                // Splits the card field at each comma, empty items included; one time in four the
                // whole field is used.
                std::vector<std::string> items;
                std::size_t begin = 0;
                for (std::size_t comma; (comma = cards.find(',', begin)) != std::string::npos; begin = comma + 1)
                    items.push_back(cards.substr(begin, comma - begin));
                items.push_back(cards.substr(begin));
                from = rng() % 4 == 0 ? cards : pick(rng, items);
            }
        }
        // Broken bytes become spaces first, so the slicing below counts real characters; a field
        // that ends up empty gives a stray.
        from = valid_utf8(from);
        const std::size_t length = characters_in(from);
        if (length == 0) return pick(rng, strays);
        // Mostly a beginning; now and then a piece from inside, which the search must not find there.
        std::string text = first_characters(from, 1 + rng() % length);
        // One time in eight, the token is one to four characters starting after `skip` characters:
        // from Tamm, a skip of 2 and a take of 2 give mm.
        if (rng() % 8 == 0) {
            const std::size_t skip = rng() % length;
            text = first_characters(from.substr(first_characters(from, skip).size()), 1 + rng() % 4);
        }
        return with_case(std::move(text), static_cast<int>(rng() % 3));
    };
    std::vector<SearchCase> cases;
    cases.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::string query;
        // One query in forty is empty and one is only separators and wildcards; the rest have one
        // to three tokens.
        const int kind = static_cast<int>(rng() % 40);
        if (kind == 0) {
            query = "";
        } else if (kind == 1) {
            query = " -%_\\' ";
        } else {
            const int tokens = 1 + static_cast<int>(rng() % 3);
            // Seven times in ten all of the query's tokens come from one competitor; focus is
            // chosen again for each query.
            focus = !values.empty() && rng() % 10 < 7 ? &pick(rng, values) : nullptr;
            if (rng() % 5 == 0) query += pick(rng, separators);
            for (int t = 0; t < tokens; ++t) {
                if (t > 0) query += pick(rng, separators);
                query += piece();
            }
            if (rng() % 5 == 0) query += pick(rng, separators);
        }
        // One case in four takes a random filter and the rest take filters.front(), so filters
        // must not be empty.
        const std::string& filter = rng() % 4 == 0 ? pick(rng, filters) : filters.front();
        cases.push_back({std::move(query), filter});
    }
    return cases;
}

}  // namespace quillonda::testing
