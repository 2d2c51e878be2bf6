/*
 * Fills a new store with a synthetic but realistic register so that tools and tests can work on
 * realistic volumes. write_register refuses a store that already has competitors. Otherwise it
 * writes fixed events, courses and the selected event, then competitors, the register index,
 * competition groups, payment groups with members, and registrations, all inside one transaction.
 * Every random choice comes from one mt19937 seeded from RegisterShape and is drawn in a fixed
 * order, so reordering or adding a draw changes every row after it. Ranked turns the ordered name
 * and club lists into weighted pickers.
 */
#pragma once

// A generated register written straight into a store file with the store's own schema: events,
// courses, competition groups, payment groups with members, an event's registrations and the
// register itself, with its search terms (or with its index stale). Names follow the shape of a real register: a few
// common names and a long tail, Estonian letters and capitals, clubs, one or two card numbers.
// The same size and seed always give the same file contents.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/outbox.hpp"
#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "database/terms.hpp"
#include "result.hpp"

namespace quillonda::generated {

// Counts for the generated rows. Each payment group's share of members and the registrations are
// drawn from the competitors, so both are limited by that count.
struct RegisterShape {
    std::int64_t competitors = 100'000;
    int payment_groups = 25;
    // Split as members / payment_groups, with the remainder going one each to the first groups.
    // For example, 2000 over 25 gives 80 each, and 2010 gives 81 to the first 10 groups.
    std::int64_t members = 2'000;  // in all, spread evenly over the payment groups
    std::int64_t registrations = 1'500;
    std::uint32_t seed = 20260509;
    // The register's index left stale, its terms not written: the desk's next sync cycle builds
    // it, as after an older build's write.
    bool stale_index = false;
};

// The event the registrations belong to, stored as the selected event.
inline constexpr const char* kEventId = "e1";

namespace detail {

// Picks from a list with weights falling off as 1 / (rank + offset): the first names are common,
// the rest form a long tail.
class Ranked {
public:
    // cumulative_ holds running sums of the weights 1 / (i + offset). The offset sets how steep
    // the fall is: at 4 the first of 30 clubs weighs 1/4 against 1/33 for the last, about eight
    // times as much, while at 2000 the 1920 compound names run from 1/2000 to 1/3919, barely
    // twice.
    Ranked(std::vector<std::string> items, double offset) : items_(std::move(items)) {
        double total = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            total += 1.0 / (static_cast<double>(i) + offset);
            cumulative_.push_back(total);
        }
    }
    // Draws a point in [0, total) and takes the first item whose running sum reaches it, so each
    // item's chance is its weight's share of the total. The list must hold at least one item, and
    // the clamp keeps an index past the end on the last item.
    const std::string& pick(std::mt19937& rng) const {
        const double at = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), at);
        return items_[std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()), items_.size() - 1)];
    }

private:
    std::vector<std::string> items_;
    std::vector<double> cumulative_;
};

// Order is rank: earlier names get larger weights and so appear more often.
inline std::vector<std::string> first_names() {
    return {"Mari",    "Andres",  "Jaan",    "Kati",    "Tiit",    "Anne",    "Peeter",  "Tiina",   "Rein",
            "Ülle",    "Toomas",  "Margus",  "Piret",   "Indrek",  "Kadri",   "Priit",   "Liis",    "Urmas",
            "Eve",     "Aivar",   "Helen",   "Siim",    "Kristiina", "Mart",  "Merike",  "Jüri",    "Tõnu",
            "Triin",   "Madis",   "Maarja",  "Marko",   "Õie",     "Juhan",   "Kristjan", "Ants",   "Riina",
            "Sirje",   "Anu",     "Eva",     "Enn",     "Heli",    "Hillar",  "Ingrid",  "Kalle",   "Lauri",
            "Leelo",   "Mihkel",  "Olev",    "Oksana",  "Pille",   "Ursula",  "Karl",    "Martin",  "Rasmus",
            "Sander",  "Kerli",   "Kärt",    "Hanno",   "Ülo",     "Ööle",    "Žanna",   "Šarlote", "Ärni",
            "Egon",    "Elo",     "Taavi",   "Tarmo",   "Raul",    "Reet",    "Signe",   "Silver",  "Sten",
            "Tõnis",   "Uku",     "Vello",   "Viive",   "Arvo",    "Aili",    "Elmar",   "Erki",    "Gert",
            "Grete",   "Harri",   "Ivo",     "Jaanika", "Janek",   "Joonas",  "Kaido",   "Kaja",    "Keiu",
            "Laine",   "Lembit",  "Maie",    "Meelis",  "Mirjam",  "Neeme",   "Nele",    "Ott",     "Paavo",
            "Pärtel",  "Raivo",   "Rutt",    "Saima",   "Tanel",   "Terje",   "Urve",    "Vaike",   "Valdo",
            "Evelin",  "Getter",  "Hele",    "Imbi",    "Marika",  "Aleksei", "Anastasia", "Dmitri", "Jelena",
            "Aino",    "Alar",    "Birgit",  "Carmen",  "Dagmar",  "Edgar",   "Eerik",   "Elina",   "Ene",
            "Fred",    "Gunnar",  "Hendrik", "Ilona",   "Jaak",    "Johanna", "Kaarel",  "Kaur",    "Koidu",
            "Külli",   "Lea",     "Liina",   "Linda",   "Maarika", "Mariliis", "Marianne", "Marina", "Maris",
            "Mati",    "Milvi",   "Monika",  "Nikolai", "Oskar",   "Piia",   "Ragnar",  "Rene",    "Robert",
            "Salme",   "Sigrid",  "Sulev",   "Svetlana", "Tauno",  "Teet",    "Tõiv",    "Uno",     "Valve",
            "Vambola", "Vilve",   "Õnne",    "Ülar",    "Aadu",    "Agnes",   "Ain",     "Annika",  "Elle"};
}

inline std::vector<std::string> last_names() {
    return {"Tamm",    "Saar",     "Sepp",    "Mägi",    "Kask",    "Kukk",    "Rebane",  "Ilves",   "Pärn",
            "Koppel",  "Lepik",    "Luik",    "Kaasik",  "Kõiv",    "Karu",    "Lepp",    "Kuusk",   "Kivi",
            "Raudsepp", "Ots",     "Põder",   "Vaher",   "Mets",    "Kallas",  "Kuusik",  "Teder",   "Laur",
            "Jõgi",    "Lill",     "Org",     "Nurk",    "Paju",    "Hunt",    "Rand",    "Lõhmus",  "Allik",
            "Roos",    "Uibo",     "Järv",    "Männik",  "Vares",   "Toom",    "Sild",    "Kruus",   "Aavik",
            "Oja",     "Tõnisson", "Sarapuu", "Kangur",  "Kütt",    "Peterson", "Jakobson", "Õunapuu", "Ärm",
            "Šmidt",   "Žukov",    "Ülesoo",  "Haab",    "Viks",    "Ader",    "Aas",     "Tammik",  "Tammela",
            "Metsoja", "Saarepera", "Mölder", "Pihlak", "Raud",   "Sikk",    "Susi",    "Tuisk",   "Unt",
            "Vain",    "Vill",     "Adamson", "Arro",    "Hein",    "Hallik",  "Juhkam",  "Kadak",   "Kalda",
            "Kask-Saar", "Kivistik", "Laas",  "Liiv",    "Loorits", "Nõmm",    "Paas",    "Pajula",  "Piir",
            "Puusepp", "Reinsalu", "Rätsep",  "Sööt",    "Tali",    "Tilk",    "Valk",    "Väli",    "Veski"};
}

// The long tail: compound names like most of the register's.
inline std::vector<std::string> compound_last_names() {
    // 80 roots times 24 endings gives 1920 names, ranked ending-major, so every "mets" name ranks
    // above every "saar" name.
    const std::vector<std::string> roots = {
        "Tamme", "Kuuse",  "Kase",   "Saare", "Mäe",   "Lepa",   "Pärna", "Kivi",  "Järve", "Metsa",
        "Oru",   "Ranna",  "Sepa",   "Kõive", "Ilve",  "Jõe",    "Lille", "Niidu", "Paju",  "Raua",
        "Sooda", "Vahe",   "Välja",  "Haava", "Allika", "Kaera", "Lõhmu", "Nurme", "Põllu", "Rohu",
        "Sõra",  "Tõru",   "Ue",     "Vesi",  "Õue",   "Ääre",   "Öö",    "Üle",   "Hiie",  "Pihla",
        "Aru",   "Kaasi",  "Kallas", "Kure",  "Laane", "Liiva",  "Luha",  "Männi", "Nõmme", "Oja",
        "Palu",  "Pihlaka", "Raba",  "Rebase", "Roosi", "Salu",  "Sarapuu", "Soo",  "Sulu",  "Talu",
        "Toome", "Uue",    "Vaher",  "Vana",  "Veere", "Villa",  "Võsa",  "Aasa",  "Ahju",  "Eha",
        "Hallika", "Juha", "Kadaka", "Kalda", "Karu",  "Koidu",  "Kõrve", "Lemmi", "Loo",   "Mardi"};
    const std::vector<std::string> ends = {"mets", "saar", "mägi", "oja",  "pere", "nurm", "väli", "org",
                                           "salu", "lepp", "aru",  "küla", "soo",  "maa",  "vere", "kivi",
                                           "pää",  "rand", "talu", "aas",  "ste",  "mees", "lo",   "tee"};
    std::vector<std::string> names;
    for (const auto& end : ends) {
        for (const auto& root : roots) names.push_back(root + end);
    }
    return names;
}

inline std::vector<std::string> clubs() {
    return {"OK Ilves",     "Rakvere OK",   "Tartu SK",      "OK Põlva Kobras", "Kalev",         "OK Võru",
            "Harju KEK",    "OK Orion",     "Tallinna SK",   "OK Sakala",       "Viljandi OK",   "OK Peko",
            "Saaremaa OK",  "OK Trismus",   "Haapsalu SK",   "OK Kape",         "OK Lehola",     "Tähe OK",
            "OK Ilves Noored", "Pärnu OK",  "Jõgeva SK",     "OK Meridiaan",    "Paide OK",      "Valga SK",
            "OK Tarmo",     "Narva OK",     "OK Elva",       "Keila SK",      "Ööbiku OK",     "Ülenurme SK"};
}

}  // namespace detail

// Writes the register into an empty store at `path` (created when missing), in one transaction.
inline Result<void> write_register(const std::string& path, const RegisterShape& shape) {
    // The count lambda splices the table name into the SQL and is only given a fixed name.
    // COUNT(*) always yields one row, so reading column 0 after one step is valid.
    auto opened = open_db_connection(path);
    QUILLONDA_TRY(opened);
    db::Connection& conn = *opened;
    QUILLONDA_TRY(ensure_schema(conn));
    auto count = [&](std::string_view table) -> Result<std::int64_t> {
        auto stmt = db::prepare(conn, "SELECT COUNT(*) FROM " + std::string(table));
        QUILLONDA_TRY(stmt);
        auto more = stmt->step();
        QUILLONDA_TRY(more);
        return sqlite3_column_int64(stmt->get(), 0);
    };
    auto present = count("source_competitors");
    QUILLONDA_TRY(present);
    // Any existing competitor stops the write before the transaction, leaving the store untouched.
    if (*present != 0) return fail("the store already holds a register");

    // One generator feeds every draw below, and the call order is part of the output: the same
    // seed with the same shape gives the same rows.
    std::mt19937 rng(shape.seed);
    const detail::Ranked firsts(detail::first_names(), 40);
    const detail::Ranked lasts(detail::last_names(), 60);
    const detail::Ranked compounds(detail::compound_last_names(), 2000);
    const detail::Ranked clubs(detail::clubs(), 4);

    // Resetting before binding lets one prepared statement insert row after row.
    const auto run = [&](db::Statement& stmt, const auto&... params) -> Result<void> {
        stmt.reset();
        QUILLONDA_TRY(stmt.bind_all(params...));
        return db::step_to_end(stmt);
    };
    const auto prepare = [&](std::string_view sql) { return db::prepare(conn, sql); };
    using Int = std::optional<std::int64_t>;
    using Text = std::optional<std::string>;

    return db::run_transaction(conn, [&]() -> Result<void> {
        // The selected event stored here is the same "e1" as kEventId, which the registrations
        // below also use.
        QUILLONDA_TRY(db::execute_batch(conn,
                                        "INSERT INTO events(event_id, name, start_date) VALUES ('e1', 'Kevadjooks', "
                                        "'2026-04-01'), ('e2', 'Sügisjooks', '2026-09-12');"
                                        "INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES "
                                        "('e1', 'k1', 'A', 'Pikk rada', 1500), ('e1', 'k2', 'B', 'Keskmine rada', "
                                        "1200), ('e1', 'k3', 'C', 'Lühike rada', 800);"
                                        "INSERT OR REPLACE INTO device_config(config_key, config_value) VALUES "
                                        "('selectedEventId', 'e1');"));

        auto competitor = prepare(
            "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, "
            "si_card) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        QUILLONDA_TRY(competitor);
        for (std::int64_t i = 0; i < shape.competitors; ++i) {
            // A single roll of 0 to 99 decides several fields together. Gender is male below 48,
            // female below 96 and absent for 96 to 99. A birth date, in 1940 to 2018, month 01 to
            // 09, day 15, is absent when roll % 10 == 0. A club is absent when roll % 4 == 0.
            const int roll = static_cast<int>(rng() % 100);
            Text gender;
            if (roll < 48) gender = "male";
            else if (roll < 96) gender = "female";
            Text dob;
            if (roll % 10 != 0) dob = std::to_string(1940 + rng() % 79) + "-0" + std::to_string(1 + rng() % 9) + "-15";
            Text club;
            if (roll % 4 != 0) club = clubs.pick(rng);
            Text card;
            if (roll % 3 == 0) card = std::to_string(2000000 + rng() % 8000000);
            // One in 17 card holders has a second card, written with or without a space.
            if (card && roll % 17 == 0) card = *card + (roll % 2 ? ", " : ",") + std::to_string(8000000 + rng() % 1000000);
            std::string first = firsts.pick(rng);
            // About 1 in 20 first names is doubled with a hyphen, and 3 in 10 last names come from
            // the short common list while the rest come from the compound tail.
            if (rng() % 20 == 0) first += "-" + firsts.pick(rng);
            std::string last = rng() % 10 < 3 ? lasts.pick(rng) : compounds.pick(rng);
            // Only rolls 1 and 51 give this prefix, so it is kept rare.
            if (roll % 50 == 1) last = "van der " + last;
            // Ids run c0, c1, ... and numbers run from 100000, so both are unique per row.
            QUILLONDA_TRY(run(*competitor, "c" + std::to_string(i), std::to_string(100000 + i), first, last, gender,
                              dob, club, card));
        }
        // The index is always created, but it is filled only when the shape does not ask for it to
        // stay stale.
        QUILLONDA_TRY(create_register_index(conn));
        if (!shape.stale_index) QUILLONDA_TRY(index_register(conn));

        auto group = prepare(
            "INSERT INTO competition_groups(name, gender, min_year, max_year, price_cents) VALUES (?, ?, ?, ?, ?)");
        QUILLONDA_TRY(group);
        const int ages[] = {10, 12, 14, 16, 18, 20, 21, 35, 40, 45, 50, 55, 60, 65, 70};
        // Fifteen ages for each gender make 30 groups. Youth groups set only a lowest birth year
        // (M16 gives 2010), veteran groups set only a highest one (M45 gives 1981), and the 21
        // groups are open at both ends. Youth groups cost 500 and all others 1500.
        for (const auto& [prefix, gender] : {std::pair{"M", "male"}, std::pair{"W", "female"}}) {
            for (int age : ages) {
                Int min_year, max_year;
                if (age < 21) min_year = 2026 - age;
                if (age > 21) max_year = 2026 - age;
                QUILLONDA_TRY(run(*group, std::string(prefix) + std::to_string(age), std::string(gender), min_year,
                                  max_year, static_cast<std::int64_t>(age < 21 ? 500 : 1500)));
            }
        }

        // Picks a uniformly random existing competitor id, so repeats are possible and each caller
        // deals with them.
        const auto any_competitor = [&] {
            std::string id = "c";
            id += std::to_string(rng() % static_cast<std::uint64_t>(shape.competitors));
            return id;
        };
        auto payment_group = prepare(
            "INSERT INTO payment_groups(payment_group_id, name, color_hex, global_price_override, sort_order) VALUES "
            "(?, ?, NULL, ?, ?)");
        QUILLONDA_TRY(payment_group);
        auto member = prepare(
            "INSERT OR IGNORE INTO payment_group_members(payment_group_id, competitor_id, price_override_cents, "
            "compensated_events, events_attended) VALUES (?, ?, ?, ?, ?)");
        QUILLONDA_TRY(member);
        for (int g = 0; g < shape.payment_groups; ++g) {
            const std::string id = "pg" + std::to_string(g);
            // Every third group, starting with pg0, has no price override; the others get 5 + g.
            // The sort order cycles 0 to 3.
            QUILLONDA_TRY(run(*payment_group, id, "Grupp " + std::to_string(g), g % 3 == 0 ? Int{} : Int{5 + g},
                              static_cast<std::int64_t>(g % 4)));
            const std::int64_t members = shape.members / shape.payment_groups + (g < shape.members % shape.payment_groups);
            // The count moves on only when a row was really inserted. INSERT OR IGNORE skips a
            // competitor who is already in this group, and sqlite3_changes then reports 0. Capping
            // at the competitor count keeps the loop able to finish.
            for (std::int64_t m = 0; m < std::min(members, shape.competitors);) {
                // Every fifth member has a quota; some have used it up and are no longer covered.
                QUILLONDA_TRY(run(*member, id, any_competitor(), m % 7 == 0 ? Int{2} : Int{},
                                  m % 5 == 0 ? Int{3} : Int{}, static_cast<std::int64_t>(rng() % 5)));
                if (sqlite3_changes(conn.get()) == 1) ++m;
            }
        }

        auto registration = prepare(
            "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
            "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, local_seq) "
            "VALUES (?, 'desk', 'e1', ?, ?, ?, 1500, ?, 'cash', '2026-04-01T10:00:00Z', ?)");
        QUILLONDA_TRY(registration);
        // The set keeps each competitor to one registration. The loop also stops once every
        // competitor is registered, and r advances only on a new one, so ids and local_seq values
        // stay contiguous from 1.
        std::set<std::string> registered;
        for (std::int64_t r = 0; r < shape.registrations && static_cast<std::int64_t>(registered.size()) < shape.competitors;) {
            std::string who = any_competitor();
            if (!registered.insert(who).second) continue;
            // Whenever r % 3 is 0 the row takes course k2 and is unpaid (r0, r3, ...); the others
            // take k1 and are paid 1500. Odd r go in M21 and even r in W21.
            QUILLONDA_TRY(run(*registration, "r" + std::to_string(r), who, std::string(r % 3 ? "k1" : "k2"),
                              std::string(r % 2 ? "M21" : "W21"), static_cast<std::int64_t>(r % 3 ? 1500 : 0),
                              static_cast<std::int64_t>(r + 1)));
            ++r;
        }
        // The desk numbers its own registrations above every stored one.
        return raise_local_seq_mark(conn, static_cast<std::int64_t>(registered.size()));
    });
}

}  // namespace quillonda::generated
