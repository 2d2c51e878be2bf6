/*
 * Opens the store through the handle's shared state; a missing state throws instead of returning
 * an error.
 */
#include "database/connection.hpp"

#include <stdexcept>

namespace quillonda {

Result<db::Connection> open_db_connection_from_app(const AppHandle& app) {
    if (!app.state) throw std::logic_error("application handle without its shared state");
    return open_db_connection(*app.state);
}

}  // namespace quillonda
