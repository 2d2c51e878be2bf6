#pragma once

// The register's terms (competitor_terms), kept beside source_competitors so that a search need
// not scan it: for every competitor, the KAV number, first name, last name, club and each item of
// the card field, folded as the search folds them. A token matches a field only when it begins
// it, so the competitors a token can find are those with a term in one range of the table's key.
// The index's stamp and marks: register_index.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/register_index.hpp"
#include "database/sqlite.hpp"
#include "json/describe.hpp"
#include "records/snapshot.hpp"
#include "result.hpp"

namespace quillonda {

// A folded value as the search's LIKE reads it: its characters as SQLite decodes them, up to the
// first NUL, ASCII letters lowered (LIKE ignores their case), each written again as UTF-8. A
// character no token can hold (one SQLite reads from broken UTF-8 as no valid character) becomes
// U+FFFD, which no token holds either. For valid UTF-8 without NUL this is the text itself.
std::string like_text(std::string_view folded);

// The competitor's terms, sorted, each once.
std::vector<std::string> competitor_terms(std::string_view kav_number, std::string_view first_name,
                                          std::string_view last_name, const std::optional<std::string>& club,
                                          const std::optional<std::string>& si_card);
std::vector<std::string> competitor_terms(const BaseCompetitorRow& competitor);

// The smallest text above every text that begins with `prefix` (its last byte raised by one,
// trailing 0xFF bytes dropped first); empty when every text from `prefix` on begins with it.
std::optional<std::string> prefix_end(std::string_view prefix);

// Writes the terms anew from the whole register, in key order a bounded batch at a time, and
// stamps the index with the register's size and this build's rule; in the caller's transaction,
// or in one of its own. The terms table must be there.
Result<void> index_register(db::Connection& conn);

// The indexed columns of a competitor, as a writer finds them before it changes the row.
struct IndexedCompetitor {
    std::string competitor_id;
    std::string kav_number;
    std::string first_name;
    std::string last_name;
    std::optional<std::string> club;
    std::optional<std::string> si_card;
};

}  // namespace quillonda

QUILLONDA_RECORD(quillonda::IndexedCompetitor,
                 field("competitor_id", &IndexedCompetitor::competitor_id),
                 field("kav_number", &IndexedCompetitor::kav_number),
                 field("first_name", &IndexedCompetitor::first_name),
                 field("last_name", &IndexedCompetitor::last_name),
                 field("club", &IndexedCompetitor::club),
                 field("si_card", &IndexedCompetitor::si_card))

namespace quillonda {

// The terms of rows about to be written, folded and put in the table's key order before the
// transaction that writes them begins, so that inside it the index only compares them with the
// stored rows' terms and writes. Bounded: rows with more terms in all than kMostTerms are not
// folded beforehand (`whole` is false, and nothing is kept); their terms are made in the
// transaction, a bounded batch at a time.
class FoldedTerms {
public:
    // About 80 MB at the sort's peak.
    static constexpr std::size_t kMostTerms = 1'000'000;

    FoldedTerms() = default;
    // The rows must stay in place, unchanged, for as long as this is used.
    explicit FoldedTerms(const std::vector<const BaseCompetitorRow*>& rows);

    // Whether every row given was folded.
    bool whole() const { return whole_; }

    // The places of a row's terms, in term order.
    struct Places {
        std::uint32_t first = 0;
        std::uint32_t last = 0;  // one past
    };
    // Empty when the row is not one of those folded.
    std::optional<Places> places_of(const BaseCompetitorRow* row) const {
        const auto it = place_.find(row);
        if (it == place_.end()) return std::nullopt;
        return Places{first_[it->second], first_[it->second + 1]};
    }
    std::string_view text(std::uint32_t place) const { return text(terms_[place]); }
    std::size_t size() const { return terms_.size(); }

    // Calls `visit(place, term, row)` for every term of every row, ordered by term and then
    // competitor id; the first failure ends the walk.
    template <class Visit>
    Result<void> each_in_key_order(Visit&& visit) const {
        for (const std::uint32_t place : key_order_) {
            const Term& t = terms_[place];
            QUILLONDA_TRY(visit(place, text(t), *rows_[t.row]));
        }
        return {};
    }

private:
    // At most kMostTerms, so their places fit in 32 bits.
    struct Term {
        std::uint32_t at = 0;  // in `text_`
        std::uint32_t size = 0;
        std::uint32_t row = 0;  // in `rows_`
    };
    std::string_view text(const Term& t) const { return {text_.data() + t.at, t.size}; }

    bool whole_ = true;
    std::vector<const BaseCompetitorRow*> rows_;
    std::unordered_map<const BaseCompetitorRow*, std::uint32_t> place_;  // in `rows_`
    std::string text_;
    std::vector<Term> terms_;            // row after row, each row's in term order
    std::vector<std::uint32_t> first_;   // row i's terms are terms_[first_[i], first_[i + 1])
    std::vector<std::uint32_t> key_order_;  // places in `terms_`
};

// How one transaction's register writes leave the index.
enum class IndexUpkeep {
    // In step with the rows, when it was ready; when not, it is left to be built again.
    in_step,
    // Marked stale, to be built again later: its terms found no room beside the rows.
    stale,
    // Built anew from the register as the transaction leaves it.
    anew,
};

// Keeps the index in step with one transaction's register writes, as RegisterWrites
// (register_writes.hpp) makes them: nothing else uses it. Before a competitor's row changes for
// the first time, the row as stored is noted (`note_stored`); `settle`, after all the rows,
// removes the terms its final row no longer has and adds the new ones, each in key order, so that
// the table's pages are visited in turn and a large write adds its terms as one sorted run; a row
// written again unchanged costs no term write. It also moves the stored size by what the
// transaction added and removed. The terms of rows in `folded` were made beforehand; those of any
// other row are made here, a bounded batch at a time.
//
// Once the register has been emptied in the transaction (`forget_all`) and no terms were folded
// beforehand, or when the index is built anew, nothing is noted: `settle` writes the terms of the
// whole register as the transaction leaves it.
//
// Prepared before the transaction's first register write. When the index was not ready, or is to
// be left stale, it keeps nothing: the whole index is built again later. Either way the stale
// marks are lifted for the transaction's own writes and set again in `settle`: a trigger on the
// table costs every row written more than the row itself.
class RegisterIndexUpdates {
public:
    // Room for this many competitors' writes.
    void reserve(std::size_t competitors) { changes_.reserve(competitors); }

    // Whether the index is kept in this transaction.
    bool kept() const { return remove_.has_value(); }

    // Before the competitor's row is written or deleted, with the row as it is now, when there
    // is one.
    void note_stored(const std::string& competitor_id, const std::optional<IndexedCompetitor>& stored);
    // The competitor's row as written, or nullptr when it was deleted; the row must outlive
    // `settle`.
    void written(const std::string& competitor_id, const BaseCompetitorRow* row);
    // The whole register was just emptied.
    Result<void> forget_all();

    // Before the transaction commits, whenever it was prepared: it also sets the marks again.
    Result<void> settle();
    // After a failed write, for a caller that goes on in the transaction all the same.
    void set_marks_again();

private:
    friend class RegisterWrites;
    static Result<RegisterIndexUpdates> prepare(db::Connection& conn, IndexUpkeep upkeep, const FoldedTerms* folded);

    RegisterIndexUpdates(db::Connection& conn, std::optional<db::Statement> remove, const FoldedTerms* folded,
                         bool set_marks)
        : conn_(&conn), remove_(std::move(remove)), folded_(folded), set_marks_(set_marks) {}

    // Whether each row's changes are followed; not once the register was emptied with nothing
    // folded, when the terms are made from the register itself.
    bool follows_rows() const { return remove_ && !(all_forgotten_ && !folded_); }

    struct Change {
        std::vector<std::string> stored_terms;  // of the row before this transaction
        const BaseCompetitorRow* row = nullptr;  // once this transaction is done; nullptr: deleted
    };

    Result<void> settle_rows();

    db::Connection* conn_;
    std::optional<db::Statement> remove_;  // none: the index is not kept
    const FoldedTerms* folded_;             // none unless whole
    bool set_marks_ = false;  // in settle: they were lifted, or the index is built anew
    bool all_forgotten_ = false;
    std::int64_t stored_rows_ = 0;  // rows changed that were in the register before this transaction
    std::unordered_map<std::string, Change> changes_;  // by competitor id
};

}  // namespace quillonda
