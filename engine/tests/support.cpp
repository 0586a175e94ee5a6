/*
 * Helpers for the engine's tests: they run a test body on a worker stack, open a session, fetch
 * DuckDB's own answer to a query for comparison, and list a folder.
 */
#include "engine/tests/support.h"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvelle::engine::testing {

void on_engine_stack(const std::function<void()>& body) {
    ASSERT_TRUE(::korvelle::testing::on_worker_stack(body));
}

Session open_session() {
    auto session = Session::with_limits(512, 2);
    if (!session) {
        // Throws because gtest's ASSERT macros work only in functions that return void.
        throw std::runtime_error(session.error());
    }
    return std::move(*session);
}

// Answers "error: " and the message on failure, otherwise the first cell as text, or an empty
// string for NULL or no rows.
std::string plain_duckdb(const std::string& sql) {
    duckdb_database database = nullptr;
    duckdb_connection connection = nullptr;
    if (duckdb_open(nullptr, &database) == DuckDBError) {
        throw std::runtime_error("cannot open DuckDB");
    }
    duckdb_connect(database, &connection);
    duckdb_result result;
    const bool failed = duckdb_query(connection, sql.c_str(), &result) == DuckDBError;
    std::string answer;
    if (failed) {
        answer = std::string("error: ") + duckdb_result_error(&result);
    } else if (duckdb_column_count(&result) > 0 && duckdb_row_count(&result) > 0) {
        char* value = duckdb_value_varchar(&result, 0, 0);
        if (value != nullptr) {
            answer = value;
            duckdb_free(value);
        }
    }
    // A failed query's result needs destroying too, and only after its message has been copied.
    duckdb_destroy_result(&result);
    duckdb_disconnect(&connection);
    duckdb_close(&database);
    return answer;
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korvelle::engine::testing
