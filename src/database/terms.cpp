#include "database/terms.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "database/card_items.hpp"
#include "database/rows.hpp"
#include "database/unicode.hpp"

namespace quillonda {

namespace {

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

using TermOfCompetitor = std::pair<std::string_view, std::string_view>;  // term, competitor id

bool key_before(const TermOfCompetitor& a, const TermOfCompetitor& b) {
    const int terms = a.first.compare(b.first);
    return terms < 0 || (terms == 0 && a.second < b.second);
}

// Terms with their competitors' ids, copied in, up to a bound in count and in bytes, and put in
// the table's key order: a writer hands on one full batch at a time, so however large the
// register, its terms never take more memory than this.
class TermBatch {
public:
    TermBatch() { entries_.reserve(kMostTerms); }

    // Adds the competitor's terms (the id once); true once the batch is full.
    bool add_competitor(std::string_view competitor_id, const std::vector<std::string>& terms) {
        if (terms.empty()) return false;
        const Span id = append(competitor_id);
        for (const auto& term : terms) entries_.push_back(entry(append(term), id));
        return full();
    }
    bool add(std::string_view term, std::string_view competitor_id) {
        const Span t = append(term);
        entries_.push_back(entry(t, append(competitor_id)));
        return full();
    }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    void sort() {
        std::ranges::sort(entries_, [&](const Entry& a, const Entry& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return key_before(key(a), key(b));
        });
    }
    // Once sorted, in key order; the views live until `clear`.
    TermOfCompetitor operator[](std::size_t i) const { return key(entries_[i]); }

    void clear() {
        entries_.clear();
        text_.clear();
    }

private:
    static constexpr std::size_t kMostTerms = 500'000;
    static constexpr std::size_t kMostBytes = 64u << 20;

    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Entry {
        // The term's first eight bytes, big-endian, zeros after its end: most terms differ there,
        // and a term never holds NUL, so this orders as the term does.
        std::uint64_t prefix = 0;
        Span term;
        Span id;
    };

    Span append(std::string_view text) {
        const Span span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
        text_ += text;
        return span;
    }
    Entry entry(Span term, Span id) const {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, text_.data() + term.at, std::min<std::size_t>(term.size, 8));
        std::uint64_t prefix = 0;
        for (unsigned char b : bytes) prefix = (prefix << 8) | b;
        return {prefix, term, id};
    }
    std::string_view view(Span s) const { return {text_.data() + s.at, s.size}; }
    TermOfCompetitor key(const Entry& e) const { return {view(e.term), view(e.id)}; }
    // Full well before a place stops fitting in 32 bits, whatever one term's length.
    bool full() const { return entries_.size() >= kMostTerms || text_.size() >= kMostBytes; }

    std::string text_;
    std::vector<Entry> entries_;
};

// Writes a batch's terms in key order, then empties it.
Result<void> insert_batch(InOrderTermInserts& inserts, TermBatch& batch) {
    batch.sort();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto [term, id] = batch[i];
        QUILLONDA_TRY(inserts.add(term, id));
    }
    QUILLONDA_TRY(inserts.finish());
    batch.clear();
    return {};
}

constexpr std::string_view kIndexedColumns =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors";

}  // namespace

Result<void> index_register(db::Connection& conn) {
    if (sqlite3_get_autocommit(conn.get()) != 0) return db::run_transaction(conn, [&] { return index_register(conn); });
    QUILLONDA_TRY(db::execute(conn, "DELETE FROM competitor_terms"));
    auto inserts = InOrderTermInserts::prepare(conn);
    QUILLONDA_TRY(inserts);
    auto rows = db::prepare(conn, kIndexedColumns);
    QUILLONDA_TRY(rows);
    db::RowReader<IndexedCompetitor> reader;
    TermBatch batch;
    std::int64_t size = 0;
    for (;; ++size) {
        auto more = rows->step();
        QUILLONDA_TRY(more);
        if (!*more) break;
        auto c = reader.read(*rows);
        QUILLONDA_TRY(c);
        if (batch.add_competitor(c->competitor_id, competitor_terms(c->kav_number, c->first_name, c->last_name, c->club,
                                                         c->si_card)))
            QUILLONDA_TRY(insert_batch(*inserts, batch));
    }
    QUILLONDA_TRY(insert_batch(*inserts, batch));
    return stamp_register_index(conn, size);
}

FoldedTerms::FoldedTerms(const std::vector<const BaseCompetitorRow*>& rows) {
    // Every row has a KAV number and two names: more rows than this would surely give more terms.
    if (rows.size() > kMostTerms / 3) {
        whole_ = false;
        return;
    }
    rows_ = rows;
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
        if (terms_.size() > kMostTerms || text_.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
            *this = FoldedTerms();
            whole_ = false;
            return;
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

Result<RegisterIndexUpdates> RegisterIndexUpdates::prepare(db::Connection& conn, IndexUpkeep upkeep,
                                                           const FoldedTerms* folded) {
    if (upkeep == IndexUpkeep::anew) QUILLONDA_TRY(create_index_storage(conn));
    // Lifted and set again within the caller's transaction, so no other writer ever goes unmarked.
    auto lifted = lift_stale_marks(conn);
    QUILLONDA_TRY(lifted);
    // A build anew sets them also where they were missing.
    const bool set_marks = *lifted || upkeep == IndexUpkeep::anew;
    if (upkeep != IndexUpkeep::in_step || (folded && !folded->whole())) folded = nullptr;
    auto ready = register_index_ready(conn);
    QUILLONDA_TRY(ready);
    if (upkeep == IndexUpkeep::stale && *ready)
        QUILLONDA_TRY(db::execute(conn, "UPDATE sync_meta SET competitor_terms_rule = NULL WHERE singleton = 1"));
    if (upkeep == IndexUpkeep::stale || (upkeep == IndexUpkeep::in_step && !*ready))
        return RegisterIndexUpdates(conn, std::nullopt, folded, set_marks);
    auto remove = db::prepare(conn, kDeleteTerm);
    QUILLONDA_TRY(remove);
    RegisterIndexUpdates updates(conn, std::move(*remove), folded, set_marks);
    // Made from the register itself once the rows are written.
    updates.all_forgotten_ = upkeep == IndexUpkeep::anew;
    return updates;
}

void RegisterIndexUpdates::note_stored(const std::string& competitor_id,
                                       const std::optional<IndexedCompetitor>& stored) {
    if (!follows_rows()) return;
    const auto [it, first_time] = changes_.try_emplace(competitor_id);
    if (!first_time || all_forgotten_ || !stored) return;
    ++stored_rows_;
    it->second.stored_terms =
        competitor_terms(stored->kav_number, stored->first_name, stored->last_name, stored->club, stored->si_card);
}

void RegisterIndexUpdates::written(const std::string& competitor_id, const BaseCompetitorRow* row) {
    if (follows_rows()) changes_[competitor_id].row = row;
}

Result<void> RegisterIndexUpdates::forget_all() {
    if (!remove_) return {};
    QUILLONDA_TRY(db::execute(*conn_, "DELETE FROM competitor_terms"));
    QUILLONDA_TRY(db::execute(*conn_, "UPDATE sync_meta SET competitor_count = 0 WHERE singleton = 1"));
    changes_.clear();
    stored_rows_ = 0;
    all_forgotten_ = true;
    return {};
}

void RegisterIndexUpdates::set_marks_again() {
    if (set_marks_ && sqlite3_get_autocommit(conn_->get()) == 0) (void)set_stale_marks(*conn_);
    set_marks_ = false;
}

Result<void> RegisterIndexUpdates::settle() {
    if (set_marks_) {
        QUILLONDA_TRY(set_stale_marks(*conn_));
        set_marks_ = false;
    }
    if (!remove_) return {};
    // The register holds only what this transaction wrote: its terms go in the way a build writes
    // them, straight from the rows as stored.
    if (!follows_rows()) return index_register(*conn_);
    return settle_rows();
}

Result<void> RegisterIndexUpdates::settle_rows() {
    // Of every row: the terms it lost, and the terms it gained: marked by their place when they
    // were folded beforehand, copied into a bounded batch when not. Every text lives until the
    // end: in `changes_` (the id is its key), in `folded_`, in the row or in the batch.
    std::vector<TermOfCompetitor> gone;
    std::vector<char> gained_place(folded_ ? folded_->size() : 0, 0);
    TermBatch gained;
    auto inserts = InOrderTermInserts::prepare(*conn_);
    QUILLONDA_TRY(inserts);
    std::int64_t rows = 0;
    for (auto& [id, change] : changes_) {
        std::vector<std::string> made;
        std::vector<std::string_view> terms;
        std::uint32_t first_place = 0;
        const auto places = change.row && folded_ ? folded_->places_of(change.row) : std::nullopt;
        if (change.row) {
            ++rows;
            if (places) {
                first_place = places->first;
                for (std::uint32_t p = places->first; p < places->last; ++p) terms.push_back(folded_->text(p));
            } else {
                made = competitor_terms(*change.row);
                terms.assign(made.begin(), made.end());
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
                // Written before the folded ones when a batch fills: any order is right, key
                // order only quicker.
                else if (gained.add(*t, id)) QUILLONDA_TRY(insert_batch(*inserts, gained));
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
    gained.sort();
    std::size_t next = 0;
    const auto gained_before = [&](const TermOfCompetitor* bound) -> Result<void> {
        for (; next < gained.size() && (!bound || key_before(gained[next], *bound)); ++next) {
            const auto [term, id] = gained[next];
            QUILLONDA_TRY(inserts->add(term, id));
        }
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
    gained.clear();

    // An unknown size (NULL) stays unknown.
    QUILLONDA_TRY(move_register_size(*conn_, rows - stored_rows_));
    changes_.clear();
    stored_rows_ = 0;
    return {};
}

}  // namespace quillonda
