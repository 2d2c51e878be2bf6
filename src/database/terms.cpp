#include "database/terms.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>

#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/schema.hpp"
#include "database/unicode.hpp"

namespace quillonda {

namespace {

// SQLite's reading of one character (sqlite3Utf8Read, which LIKE uses): a lead byte takes every
// continuation byte that follows, however many; a result below 0x80, a surrogate or U+FFFE/FFFF
// reads as U+FFFD; a continuation byte on its own reads as the code point of its value.
std::uint32_t read_like_character(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::uint32_t c = byte(at++);
    if (c < 0xC0) return c;
    if (c < 0xE0) c -= 0xC0;
    else if (c < 0xF0) c -= 0xE0;
    else if (c < 0xF8) c -= 0xF0;
    else if (c < 0xFC) c -= 0xF8;
    else if (c < 0xFE) c -= 0xFC;
    else c = 0;
    while (at < text.size() && (byte(at) & 0xC0) == 0x80) c = (c << 6) + (0x3F & byte(at++));
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
    return c;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(std::uint32_t c) {
    return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// ASCII without NUL or capitals: LIKE reads it as it is.
bool read_as_stored(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80 || c == 0 || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

void add_term(std::vector<std::string>& terms, std::string term) {
    if (!term.empty()) terms.push_back(std::move(term));
}

}  // namespace

std::string like_text(std::string_view folded) {
    if (read_as_stored(folded)) return std::string(folded);
    std::string out;
    out.reserve(folded.size());
    for (std::size_t at = 0; at < folded.size();) {
        const std::uint32_t c = read_like_character(folded, at);
        if (c == 0) break;
        append_utf8(out, (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    return out;
}

std::string trim_card_items(std::string_view folded) {
    std::string out;
    out.reserve(folded.size());
    bool item_start = true;
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t from = at;
        const std::uint32_t c = read_like_character(folded, at);
        if (item_start && is_white_space(c)) continue;
        item_start = c == ',';
        out.append(folded, from, at - from);
    }
    return out;
}

std::vector<std::string> competitor_terms(std::string_view kav_number, std::string_view first_name,
                                          std::string_view last_name, const std::optional<std::string>& club,
                                          const std::optional<std::string>& si_card) {
    std::vector<std::string> terms;
    add_term(terms, like_text(unicode_lower(kav_number)));
    add_term(terms, like_text(unicode_lower(first_name)));
    add_term(terms, like_text(unicode_lower(last_name)));
    if (club) add_term(terms, like_text(unicode_lower(*club)));
    if (si_card) {
        // The search finds a card item after any comma of the folded field: a comma never takes
        // part in a character SQLite reads, so the items can be cut from the text LIKE reads.
        // White space is dropped as a whole character, so the rest of the text reads the same.
        const std::string cards = trim_card_items(like_text(unicode_lower(*si_card)));
        std::size_t begin = 0;
        for (;;) {
            const std::size_t comma = cards.find(',', begin);
            add_term(terms, cards.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
            if (comma == std::string::npos) break;
            begin = comma + 1;
        }
    }
    std::ranges::sort(terms);
    const auto [first, last] = std::ranges::unique(terms);
    terms.erase(first, last);
    return terms;
}

std::vector<std::string> competitor_terms(const BaseCompetitorRow& c) {
    return competitor_terms(c.kav_number, c.first_name, c.last_name, c.club, c.si_card);
}

std::optional<std::string> prefix_end(std::string_view prefix) {
    std::string end(prefix);
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
    if (end.empty()) return std::nullopt;
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

namespace {

constexpr std::string_view kDeleteTerm = "DELETE FROM competitor_terms WHERE term = ? AND competitor_id = ?";

constexpr std::size_t kRowsPerStatement = 500;

std::string insert_sql(std::size_t rows) {
    std::string sql = "INSERT OR IGNORE INTO competitor_terms(term, competitor_id) VALUES (?, ?)";
    for (std::size_t i = 1; i < rows; ++i) sql += ", (?, ?)";
    return sql;
}

// Runs a statement of `rows` rows on the (term, competitor id) pairs from `from` on. The texts
// must live until it has run: SQLite does not copy them.
template <class Pairs>
Result<void> insert_terms(db::Statement& stmt, const Pairs& pairs, std::size_t from, std::size_t rows) {
    stmt.reset();
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& [term, id] = pairs[from + i];
        const int column = static_cast<int>(2 * i + 1);
        if (sqlite3_bind_text64(stmt.get(), column, term.data(), term.size(), SQLITE_STATIC, SQLITE_UTF8) !=
                SQLITE_OK ||
            sqlite3_bind_text64(stmt.get(), column + 1, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8) !=
                SQLITE_OK)
            return fail(stmt.error_text());
    }
    QUILLONDA_TRY(db::step_to_end(stmt));
    stmt.reset();
    return {};
}

// Terms that come already in key order, written as they come, many rows to a statement: running
// a statement costs more than the row it inserts. The texts must live until `finish`.
class InOrderTermInserts {
public:
    static Result<InOrderTermInserts> prepare(db::Connection& conn) {
        auto many = db::prepare(conn, insert_sql(kRowsPerStatement));
        QUILLONDA_TRY(many);
        auto one = db::prepare(conn, insert_sql(1));
        QUILLONDA_TRY(one);
        return InOrderTermInserts(std::move(*many), std::move(*one));
    }

    Result<void> add(std::string_view term, std::string_view competitor_id) {
        pending_.emplace_back(term, competitor_id);
        if (pending_.size() < kRowsPerStatement) return {};
        QUILLONDA_TRY(insert_terms(many_, pending_, 0, kRowsPerStatement));
        pending_.clear();
        return {};
    }

    Result<void> finish() {
        for (std::size_t at = 0; at < pending_.size(); ++at) QUILLONDA_TRY(insert_terms(one_, pending_, at, 1));
        pending_.clear();
        return {};
    }

private:
    InOrderTermInserts(db::Statement many, db::Statement one) : many_(std::move(many)), one_(std::move(one)) {
        pending_.reserve(kRowsPerStatement);
    }

    db::Statement many_;
    db::Statement one_;
    std::vector<std::pair<std::string_view, std::string_view>> pending_;
};

// Terms gathered in memory and written in key order, a bounded batch at a time, so that the
// table's pages are each visited once per batch rather than once per term.
class SortedTermInserts {
public:
    static Result<SortedTermInserts> prepare(db::Connection& conn) {
        auto inserts = InOrderTermInserts::prepare(conn);
        QUILLONDA_TRY(inserts);
        return SortedTermInserts(std::move(*inserts));
    }

    void expect(std::size_t terms) { pending_.reserve(std::min(kBatch, terms)); }

    Result<void> add(std::vector<std::string> terms, const std::string& competitor_id) {
        for (auto& term : terms) pending_.emplace_back(std::move(term), competitor_id);
        if (pending_.size() >= kBatch) return flush();
        return {};
    }

    Result<void> flush() {
        std::ranges::sort(pending_, [](const auto& a, const auto& b) {
            const int terms = a.first.compare(b.first);
            return terms < 0 || (terms == 0 && a.second < b.second);
        });
        for (const auto& [term, id] : pending_) QUILLONDA_TRY(in_order_.add(term, id));
        QUILLONDA_TRY(in_order_.finish());
        pending_.clear();
        return {};
    }

private:
    static constexpr std::size_t kBatch = 500'000;

    explicit SortedTermInserts(InOrderTermInserts in_order) : in_order_(std::move(in_order)) {}

    InOrderTermInserts in_order_;
    // The texts stay here until their statement has run.
    std::vector<std::pair<std::string, std::string>> pending_;
};

using TermOfCompetitor = std::pair<std::string_view, std::string_view>;  // term, competitor id

bool key_before(const TermOfCompetitor& a, const TermOfCompetitor& b) {
    const int terms = a.first.compare(b.first);
    return terms < 0 || (terms == 0 && a.second < b.second);
}

constexpr std::string_view kIndexedColumns =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors";

constexpr std::string_view kStoreSize = "UPDATE sync_meta SET competitor_count = ? WHERE singleton = 1";

constexpr std::string_view kStoreRule = "UPDATE sync_meta SET competitor_terms_rule = ? WHERE singleton = 1";

// Whoever writes the register, older builds and outside SQL included, marks the index stale; this
// build's writers lift the marks for their own transaction. No trigger on delete: one would cost
// a full refresh its quick emptying of the table, and the size shows a delete.
constexpr std::string_view kStaleMarks = R"sql(
CREATE TRIGGER IF NOT EXISTS competitor_terms_stale_after_insert AFTER INSERT ON source_competitors
WHEN (SELECT competitor_terms_rule FROM sync_meta WHERE singleton = 1) IS NOT NULL
BEGIN UPDATE sync_meta SET competitor_terms_rule = NULL WHERE singleton = 1; END;
CREATE TRIGGER IF NOT EXISTS competitor_terms_stale_after_update
AFTER UPDATE OF competitor_id, kav_number, first_name, last_name, club, si_card ON source_competitors
WHEN (SELECT competitor_terms_rule FROM sync_meta WHERE singleton = 1) IS NOT NULL
BEGIN UPDATE sync_meta SET competitor_terms_rule = NULL WHERE singleton = 1; END;
)sql";

constexpr std::string_view kLiftStaleMarks =
    "DROP TRIGGER competitor_terms_stale_after_insert; DROP TRIGGER competitor_terms_stale_after_update;";

constexpr std::string_view kStaleMarkCount =
    "SELECT COUNT(*) AS count FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'source_competitors' AND name "
    "IN ('competitor_terms_stale_after_insert', 'competitor_terms_stale_after_update')";

constexpr std::string_view kIndexObjects =
    "SELECT COUNT(*) AS count FROM sqlite_master WHERE (type = 'table' AND name = 'competitor_terms') OR (type = "
    "'trigger' AND tbl_name = 'source_competitors' AND name IN ('competitor_terms_stale_after_insert', "
    "'competitor_terms_stale_after_update'))";

// A column missing from an older file reads as unknown.
std::optional<std::int64_t> stored_value(db::Connection& conn, std::string_view sql) {
    auto row = db::query_one<OptionalCountRow>(conn, sql);
    if (!row || !*row) return std::nullopt;
    return (*row)->count;
}

}  // namespace

Result<void> index_register(db::Connection& conn) {
    if (sqlite3_get_autocommit(conn.get()) != 0) return db::run_transaction(conn, [&] { return index_register(conn); });
    QUILLONDA_TRY(db::execute(conn, "DELETE FROM competitor_terms"));
    auto inserts = SortedTermInserts::prepare(conn);
    QUILLONDA_TRY(inserts);
    auto rows = db::prepare(conn, kIndexedColumns);
    QUILLONDA_TRY(rows);
    db::RowReader<IndexedCompetitor> reader;
    std::int64_t size = 0;
    for (;; ++size) {
        auto more = rows->step();
        QUILLONDA_TRY(more);
        if (!*more) break;
        auto c = reader.read(*rows);
        QUILLONDA_TRY(c);
        QUILLONDA_TRY(inserts->add(competitor_terms(c->kav_number, c->first_name, c->last_name, c->club, c->si_card),
                                   c->competitor_id));
    }
    QUILLONDA_TRY(inserts->flush());
    QUILLONDA_TRY(db::execute(conn, kStoreSize, size));
    return db::execute(conn, kStoreRule, kTermRule);
}

bool register_index_ready(db::Connection& conn) {
    return stored_value(conn, "SELECT competitor_terms_rule AS count FROM sync_meta WHERE singleton = 1") == kTermRule;
}

bool register_index_in_step(db::Connection& conn) {
    auto objects = query_count(conn, kIndexObjects);
    if (!objects || *objects != 3 || !register_index_ready(conn)) return false;
    const auto size = stored_value(conn, "SELECT competitor_count AS count FROM sync_meta WHERE singleton = 1");
    auto present = count_source_competitors(conn);
    return size && present && *size == *present;
}

Result<void> keep_register_index(db::Connection& conn) {
    // Looked at first without the write lock: every start and page load comes here.
    if (register_index_in_step(conn)) return {};
    return db::run_transaction(conn, [&]() -> Result<void> {
        if (register_index_in_step(conn)) return {};
        QUILLONDA_TRY(add_column_if_missing(conn, "sync_meta", "competitor_count", "competitor_count INTEGER"));
        QUILLONDA_TRY(add_column_if_missing(conn, "sync_meta", "competitor_terms_rule", "competitor_terms_rule INTEGER"));
        QUILLONDA_TRY(db::execute_batch(conn,
                                        "CREATE TABLE IF NOT EXISTS competitor_terms (term TEXT NOT NULL, competitor_id "
                                        "TEXT NOT NULL, PRIMARY KEY (term, competitor_id)) WITHOUT ROWID"));
        QUILLONDA_TRY(db::execute_batch(conn, kStaleMarks));
        return index_register(conn);
    });
}

FoldedTerms::FoldedTerms(const std::vector<const BaseCompetitorRow*>& rows) : rows_(rows) {
    place_.reserve(rows_.size());
    first_.reserve(rows_.size() + 1);
    terms_.reserve(6 * rows_.size());
    for (std::uint32_t i = 0; i < rows_.size(); ++i) {
        place_.emplace(rows_[i], i);
        first_.push_back(static_cast<std::uint32_t>(terms_.size()));
        for (const auto& term : competitor_terms(*rows_[i])) {
            terms_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(term.size()), i});
            text_ += term;
        }
    }
    first_.push_back(static_cast<std::uint32_t>(terms_.size()));
    // Sorted with their texts at hand rather than looked up through their places.
    struct Keyed {
        TermOfCompetitor key;
        std::uint32_t place;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(terms_.size());
    for (std::uint32_t i = 0; i < terms_.size(); ++i)
        keyed.push_back({{text(terms_[i]), rows_[terms_[i].row]->competitor_id}, i});
    std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) { return key_before(a.key, b.key); });
    key_order_.reserve(keyed.size());
    for (const auto& k : keyed) key_order_.push_back(k.place);
}

Result<RegisterIndexUpdates> RegisterIndexUpdates::prepare(db::Connection& conn, const FoldedTerms* folded) {
    // Lifted and set again within the caller's transaction, so no other writer ever goes unmarked.
    auto marks = query_count(conn, kStaleMarkCount);
    QUILLONDA_TRY(marks);
    const bool lift = *marks == 2;
    if (lift) QUILLONDA_TRY(db::execute_batch(conn, kLiftStaleMarks));
    if (!register_index_ready(conn)) return RegisterIndexUpdates(conn, std::nullopt, folded, lift);
    auto remove = db::prepare(conn, kDeleteTerm);
    QUILLONDA_TRY(remove);
    return RegisterIndexUpdates(conn, std::move(*remove), folded, lift);
}

void RegisterIndexUpdates::note_stored(const std::string& competitor_id,
                                       const std::optional<IndexedCompetitor>& stored) {
    if (!remove_) return;
    const auto [it, first_time] = changes_.try_emplace(competitor_id);
    if (!first_time || all_forgotten_ || !stored) return;
    ++stored_rows_;
    it->second.stored_terms =
        competitor_terms(stored->kav_number, stored->first_name, stored->last_name, stored->club, stored->si_card);
}

void RegisterIndexUpdates::written(const std::string& competitor_id, const BaseCompetitorRow* row) {
    if (remove_) changes_[competitor_id].row = row;
}

Result<void> RegisterIndexUpdates::forget_all() {
    if (!remove_) return {};
    QUILLONDA_TRY(db::execute(*conn_, "DELETE FROM competitor_terms"));
    QUILLONDA_TRY(db::execute(*conn_, kStoreSize, std::int64_t{0}));
    changes_.clear();
    stored_rows_ = 0;
    all_forgotten_ = true;
    return {};
}

Result<void> RegisterIndexUpdates::settle() {
    if (marks_lifted_) {
        QUILLONDA_TRY(db::execute_batch(*conn_, kStaleMarks));
        marks_lifted_ = false;
    }
    if (!remove_) return {};
    // Of every row: the terms it lost, and the terms it gained: marked by their place when they
    // were folded beforehand, listed when not. Every text lives until the end: in `changes_`
    // (the id is its key), in `folded_` or in the row.
    std::vector<TermOfCompetitor> gone, gained;
    std::vector<char> gained_place(folded_ ? folded_->size() : 0, 0);
    std::int64_t rows = 0;
    for (auto& [id, change] : changes_) {
        std::vector<std::string_view> terms;
        std::uint32_t first_place = 0;
        const auto places = change.row && folded_ ? folded_->places_of(change.row) : std::nullopt;
        if (change.row) {
            ++rows;
            if (places) {
                first_place = places->first;
                for (std::uint32_t p = places->first; p < places->last; ++p) terms.push_back(folded_->text(p));
            } else {
                change.made_terms = competitor_terms(*change.row);
                terms.assign(change.made_terms.begin(), change.made_terms.end());
            }
        }
        // Both sorted.
        const auto& stored = change.stored_terms;
        auto s = stored.begin();
        auto t = terms.begin();
        while (s != stored.end() || t != terms.end()) {
            if (t == terms.end() || (s != stored.end() && std::string_view(*s) < *t)) {
                gone.emplace_back(*s++, id);
            } else if (s == stored.end() || *t < std::string_view(*s)) {
                if (places) gained_place[first_place + (t - terms.begin())] = 1;
                else gained.emplace_back(*t, id);
                ++t;
            } else {
                ++s, ++t;
            }
        }
    }
    std::ranges::sort(gone, key_before);
    for (const auto& [term, id] : gone) {
        remove_->reset();
        QUILLONDA_TRY(remove_->bind_all(term, id));
        QUILLONDA_TRY(db::step_to_end(*remove_));
    }

    // The terms gained, in key order: those folded beforehand come so, the others are sorted
    // and merged in.
    std::ranges::sort(gained, key_before);
    auto inserts = InOrderTermInserts::prepare(*conn_);
    QUILLONDA_TRY(inserts);
    std::size_t next = 0;
    const auto gained_before = [&](const TermOfCompetitor* bound) -> Result<void> {
        for (; next < gained.size() && (!bound || key_before(gained[next], *bound)); ++next)
            QUILLONDA_TRY(inserts->add(gained[next].first, gained[next].second));
        return {};
    };
    if (folded_) {
        QUILLONDA_TRY(folded_->each_in_key_order(
            [&](std::uint32_t place, std::string_view term, const BaseCompetitorRow& row) -> Result<void> {
                if (!gained_place[place]) return {};
                const TermOfCompetitor added{term, row.competitor_id};
                QUILLONDA_TRY(gained_before(&added));
                return inserts->add(term, row.competitor_id);
            }));
    }
    QUILLONDA_TRY(gained_before(nullptr));
    QUILLONDA_TRY(inserts->finish());

    // An unknown size (NULL) stays unknown.
    QUILLONDA_TRY(db::execute(*conn_, "UPDATE sync_meta SET competitor_count = competitor_count + ? WHERE singleton = 1",
                              rows - stored_rows_));
    changes_.clear();
    stored_rows_ = 0;
    return {};
}

}  // namespace quillonda
