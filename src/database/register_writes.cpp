#include "database/register_writes.hpp"

#include "database/reads.hpp"
#include "database/register_index.hpp"
#include "database/rows.hpp"

namespace quillonda {

namespace {

constexpr std::string_view kUpsertCompetitor =
    "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(competitor_id) DO UPDATE SET kav_number = excluded.kav_number, "
    "first_name = excluded.first_name, last_name = excluded.last_name, gender = excluded.gender, dob = "
    "excluded.dob, club = excluded.club, si_card = excluded.si_card";

constexpr std::string_view kInsertCompetitor =
    "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// The portal may hand a KAV number to another competitor and send the change that frees it
// later in the same delta; the portal's data is the reference, so the stale holder goes.
constexpr std::string_view kDropStaleKavHolder =
    "DELETE FROM source_competitors WHERE kav_number = ? AND competitor_id <> ?";

constexpr std::string_view kDeleteCompetitor = "DELETE FROM source_competitors WHERE competitor_id = ?";

// An upsert of a competitor stored under the same KAV number: that number is its own already
// (numbers are unique), so no other row can hold it, and neither the number nor its two
// indexes need writing.
constexpr std::string_view kUpdateCompetitor =
    "UPDATE source_competitors SET first_name = ?, last_name = ?, gender = ?, dob = ?, club = ?, si_card = ? WHERE "
    "competitor_id = ?";

// The rows an upsert changes or removes (the competitor's own and the stale holder of its KAV
// number), and the row a delete removes, read first so that their terms can go with them.
constexpr std::string_view kStoredCompetitor =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors WHERE "
    "competitor_id = ?";
constexpr std::string_view kOtherKavHolder =
    "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors WHERE kav_number "
    "= ? AND competitor_id <> ?";

constexpr std::string_view kRegisterEmpty = "SELECT NOT EXISTS (SELECT 1 FROM source_competitors) AS count";

}  // namespace

Result<RegisterWrites> RegisterWrites::prepare(db::Connection& conn, const Options& options) {
    auto stored = db::Repeated::prepare(conn, kStoredCompetitor);
    QUILLONDA_TRY(stored);
    auto other_holder = db::Repeated::prepare(conn, kOtherKavHolder);
    QUILLONDA_TRY(other_holder);
    auto drop_stale = db::Repeated::prepare(conn, kDropStaleKavHolder);
    QUILLONDA_TRY(drop_stale);
    auto upsert = db::Repeated::prepare(conn, kUpsertCompetitor);
    QUILLONDA_TRY(upsert);
    auto update = db::Repeated::prepare(conn, kUpdateCompetitor);
    QUILLONDA_TRY(update);
    auto remove = db::Repeated::prepare(conn, kDeleteCompetitor);
    QUILLONDA_TRY(remove);
    auto index = RegisterIndexUpdates::prepare(conn, options.upkeep, options.folded);
    QUILLONDA_TRY(index);
    index->reserve(options.changes);
    return RegisterWrites(conn, std::move(*stored), std::move(*other_holder), std::move(*drop_stale),
                          std::move(*upsert), std::move(*update), std::move(*remove), std::move(*index));
}

Result<void> RegisterWrites::upsert(const BaseCompetitorRow& c) {
    if (emptied_) return upsert_after_emptying(c);
    auto own = stored_.first_row<IndexedCompetitor>(c.competitor_id);
    QUILLONDA_TRY(own);
    index_.note_stored(c.competitor_id, *own);
    if (*own && (*own)->kav_number == c.kav_number) {
        QUILLONDA_TRY(update_.run(c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card, c.competitor_id));
    } else {
        QUILLONDA_TRY(drop_other_holder(c));
        QUILLONDA_TRY(run_upsert(c));
    }
    index_.written(c.competitor_id, &c);
    return {};
}

Result<void> RegisterWrites::remove(const std::string& competitor_id) {
    auto doomed = stored_.rows<IndexedCompetitor>(competitor_id);
    QUILLONDA_TRY(doomed);
    if (doomed->empty()) return {};
    removing(*doomed);
    return remove_.run(competitor_id);
}

Result<void> RegisterWrites::insert(const BaseCompetitorRow& c) {
    QUILLONDA_TRY(db::execute(*conn_, kInsertCompetitor, c.competitor_id, c.kav_number, c.first_name, c.last_name,
                              c.gender, c.dob, c.club, c.si_card));
    index_.note_stored(c.competitor_id, std::nullopt);
    index_.written(c.competitor_id, &c);
    return {};
}

Result<void> RegisterWrites::empty() {
    QUILLONDA_TRY(db::execute(*conn_, "DELETE FROM source_competitors"));
    return found_empty();
}

Result<void> RegisterWrites::found_empty() {
    emptied_ = true;
    return index_.forget_all();
}

void RegisterWrites::removing(const std::vector<IndexedCompetitor>& rows) {
    for (const auto& row : rows) {
        index_.note_stored(row.competitor_id, row);
        index_.written(row.competitor_id, nullptr);
    }
}

Result<void> RegisterWrites::run_upsert(const BaseCompetitorRow& c) {
    return upsert_.run(c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card);
}

// The stale holder of the competitor's KAV number, when there is one, goes.
Result<void> RegisterWrites::drop_other_holder(const BaseCompetitorRow& c) {
    auto stale = other_holder_.rows<IndexedCompetitor>(c.kav_number, c.competitor_id);
    QUILLONDA_TRY(stale);
    if (stale->empty()) return {};
    removing(*stale);
    return drop_stale_.run(c.kav_number, c.competitor_id);
}

// Once the register was emptied only a row this transaction wrote can be in the way, and seldom
// is: the upsert is tried as it comes, and only a KAV number that an earlier row holds (the one
// unique column the upsert does not take over) sends it the long way.
Result<void> RegisterWrites::upsert_after_emptying(const BaseCompetitorRow& c) {
    index_.note_stored(c.competitor_id, std::nullopt);
    auto written = run_upsert(c);
    if (!written && sqlite3_extended_errcode(conn_->get()) == SQLITE_CONSTRAINT_UNIQUE) {
        QUILLONDA_TRY(drop_other_holder(c));
        written = run_upsert(c);
    }
    QUILLONDA_TRY(written);
    index_.written(c.competitor_id, &c);
    return {};
}

Result<void> rebuild_register_index(db::Connection& conn, const LongWrite* mark) {
    // As for a big answer: the pages the build writes stay in memory until it commits, instead
    // of spilling to the log and being read back.
    QUILLONDA_TRY(db::execute_batch(conn, "PRAGMA cache_size = -65536"));
    return run_long_write(conn, {.mark = mark, .kind = LongWriteKind::index_build}, [&]() -> Result<void> {
        auto in_step = register_index_in_step(conn);
        QUILLONDA_TRY(in_step);
        if (*in_step) return {};
        return RegisterWrites::run(conn, {.upkeep = IndexUpkeep::anew},
                                   [](RegisterWrites&) -> Result<void> { return {}; });
    });
}

Result<bool> register_empty(db::Connection& conn) {
    auto empty = query_count(conn, kRegisterEmpty);
    QUILLONDA_TRY(empty);
    return *empty != 0;
}

}  // namespace quillonda
