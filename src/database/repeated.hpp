#pragma once

// A statement prepared once and run for every row of a list.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "database/sqlite.hpp"
#include "json/describe.hpp"
#include "result.hpp"

namespace quillonda {

class Repeated {
public:
    static Result<Repeated> prepare(db::Connection& conn, std::string_view sql) {
        auto stmt = db::prepare(conn, sql);
        QUILLONDA_TRY(stmt);
        return Repeated(std::move(*stmt));
    }

    template <class... P>
    Result<void> run(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        return db::step_to_end(stmt_);
    }

    // Every row the statement gives.
    template <json::Described T, class... P>
    Result<std::vector<T>> rows(const P&... params) {
        return db::rows_again<T>(stmt_, params...);
    }

    // The first row, or empty when there is none.
    template <json::Described T, class... P>
    Result<std::optional<T>> first_row(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        auto more = stmt_.step();
        QUILLONDA_TRY(more);
        if (!*more) return std::optional<T>{};
        auto row = db::read_row<T>(stmt_);
        QUILLONDA_TRY(row);
        return std::optional<T>(std::move(*row));
    }

private:
    explicit Repeated(db::Statement stmt) : stmt_(std::move(stmt)) {}
    db::Statement stmt_;
};

}  // namespace quillonda
