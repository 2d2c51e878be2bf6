#pragma once

// A database file with the full schema and the register's index in a temporary folder, removed with the folder when the
// store goes.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "database/register_writes.hpp"

namespace quillonda::bench {

class TempStore {
public:
    TempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillonda-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        path_ = (dir_ / "quillonda.sqlite").string();
        auto conn = open_db_connection(path_);
        if (!conn) throw std::runtime_error(conn.error());
        conn_ = std::move(*conn);
        if (auto made = ensure_schema(conn_); !made) throw std::runtime_error(made.error());
        // As the desk's first sync cycle leaves it.
        if (auto built = rebuild_register_index(conn_); !built) throw std::runtime_error(built.error());
    }
    ~TempStore() {
        conn_ = db::Connection();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::string& path() const { return path_; }
    db::Connection& conn() { return conn_; }

private:
    std::filesystem::path dir_;
    std::string path_;
    db::Connection conn_;
};

}  // namespace quillonda::bench
