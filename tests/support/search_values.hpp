#pragma once

// The register's searchable values as a store holds them; for the suites that link the store.

#include <stdexcept>
#include <vector>

#include "database/sqlite.hpp"
#include "database/terms.hpp"
#include "support/search_cases.hpp"

namespace quillonda::testing {

inline std::vector<SearchableValues> searchable_values(db::Connection& conn) {
    auto rows = db::query_rows<IndexedCompetitor>(
        conn, "SELECT competitor_id, kav_number, first_name, last_name, club, si_card FROM source_competitors");
    if (!rows) throw std::runtime_error(rows.error());
    std::vector<SearchableValues> values;
    for (auto& r : *rows)
        values.push_back({std::move(r.kav_number), std::move(r.first_name), std::move(r.last_name), std::move(r.club),
                          std::move(r.si_card)});
    return values;
}

}  // namespace quillonda::testing
