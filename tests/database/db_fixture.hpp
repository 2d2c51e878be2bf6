#pragma once

// A temporary folder holding real SQLite files, removed when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "database/register_writes.hpp"

namespace quillonda::testing {

class TempDatabase {
public:
    TempDatabase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillonda-db-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~TempDatabase() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string path(const std::string& name = "quillonda.sqlite") const { return (dir_ / name).string(); }

    // A connection to a file that already has the full schema.
    db::Connection open_with_schema(const std::string& name = "quillonda.sqlite") const {
        auto conn = open_db_connection(path(name));
        if (!conn) throw std::runtime_error(conn.error());
        if (auto r = ensure_schema(*conn); !r) throw std::runtime_error(r.error());
        return std::move(*conn);
    }

private:
    std::filesystem::path dir_;
};

// Runs SQL that sets up a fixture; a failure is a broken test, not a result.
inline void exec_sql(db::Connection& conn, const std::string& sql) {
    auto r = db::execute_batch(conn, sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
}

// Fixture SQL that writes the register itself, followed by the search terms the store's own
// writers would have kept with it.
inline void seed_register(db::Connection& conn, const std::string& sql) {
    exec_sql(conn, sql);
    auto built = rebuild_register_index(conn);
    ASSERT_TRUE(built) << built.error();
}

}  // namespace quillonda::testing
