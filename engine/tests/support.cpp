/*
 * Implements the helpers that the engine tests share: a thread with a chosen stack size, a scratch
 * folder, file access and a separate DuckDB to check against. on_engine_stack() hands the body to
 * trampoline() by pointer and joins the thread before it returns, so the caller's function
 * outlives its use. File, folder and database-open failures that are checked here throw, whereas
 * thread failures are reported as gtest assertions.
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

namespace {

// Has the signature that pthread_create() asks for; the argument is the caller's std::function,
// which is borrowed and not freed.
void* trampoline(void* argument) {
    const auto* body = static_cast<const std::function<void()>*>(argument);
    (*body)();
    return nullptr;
}

}  // namespace

void on_engine_stack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kEngineStack), 0);
    pthread_t thread;
    const int created =
        pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

Scratch::Scratch() {
    // mkdtemp() replaces the six X characters in place, so `pattern` holds the real folder name
    // afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvelle-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

// Gives the owner full rights on the folder first, since a test may have made it read-only and its
// entries could not be removed then. Errors go into a code because a destructor must not throw.
Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers an SQL failure as text starting with "error: ", and an empty string when there are no
// rows or the first cell is NULL.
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
    // The result is destroyed after a failed query too, because it owns the error message copied
    // above.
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
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korvelle::engine::testing
