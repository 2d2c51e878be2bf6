#pragma once

// The stamp and the marks of the register's index (its terms: terms.hpp), kept beside
// source_competitors:
//
// - sync_meta.competitor_count: the register's size.
// - sync_meta.competitor_terms_rule: the term rule the index was built by; NULL once the register
//   was written by something that does not keep the index (an older build of the desk, outside
//   SQL). Two triggers, the stale marks, clear it on every insert and on every update of an
//   indexed column, whoever writes; a delete shows in the size, since only an insert can make the
//   count good again, and the terms a deleted row leaves never change an answer (the statement
//   decides).
//
// This build's writers keep the terms and the size in their own transaction, the marks lifted
// for it: every one of them writes through RegisterWrites (register_writes.hpp), which holds that
// order. Until the index is in step again the search answers through its statement alone.

#include <cstdint>
#include <iterator>
#include <string_view>

#include "database/sqlite.hpp"
#include "result.hpp"

namespace quillonda {

// The version of the rule by which competitor_terms cuts and folds the terms; an index built by
// another one is built again.
inline constexpr std::int64_t kTermRule = 2;

inline constexpr std::string_view kTermsTable = "competitor_terms";
inline constexpr std::string_view kStaleAfterInsert = "competitor_terms_stale_after_insert";
inline constexpr std::string_view kStaleAfterUpdate = "competitor_terms_stale_after_update";
inline constexpr std::string_view kStaleMarks[] = {kStaleAfterInsert, kStaleAfterUpdate};
// The terms table and every mark.
inline constexpr std::size_t kIndexObjects = 1 + std::size(kStaleMarks);

// The index's columns and its terms table, each where it is missing.
Result<void> create_index_storage(db::Connection& conn);
// The same, and the marks.
Result<void> create_register_index(db::Connection& conn);

// Takes the marks away for the caller's own transaction, when they are all there (true then);
// set_stale_marks puts them back before it commits, so no other writer ever goes unmarked.
Result<bool> lift_stale_marks(db::Connection& conn);
Result<void> set_stale_marks(db::Connection& conn);

// Whether the search may narrow through the index: the stored rule is this build's. Cheap.
Result<bool> register_index_ready(db::Connection& conn);

// Whether the index is in step with the register as stored: its table and marks present, this
// build's rule, and the kept size equal to the register's. Read without the write lock.
Result<bool> register_index_in_step(db::Connection& conn);

// The index was just built from a register of `size` competitors by this build's rule.
Result<void> stamp_register_index(db::Connection& conn, std::int64_t size);

// Moves the kept size by what a transaction added and removed; an unknown size stays unknown.
Result<void> move_register_size(db::Connection& conn, std::int64_t by);

// The register's size as its writers keep it, counted while the index is not ready or the size
// is not kept.
Result<std::int64_t> register_size(db::Connection& conn);

}  // namespace quillonda
