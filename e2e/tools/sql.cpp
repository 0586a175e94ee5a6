// korvelle-e2e-sql: runs SQL statements in a fresh in-memory DuckDB database and prints the result
// of the last one as one JSON object {"columns": [...], "rows": [[...], ...]}, every value as text
// or null (DESCRIBE answers the types). The end-to-end tests use it to write Parquet fixtures and
// to read back the files the application exported.
//
//   korvelle-e2e-sql "COPY (SELECT 1 AS a) TO 'x.parquet' (FORMAT parquet)"
//   korvelle-e2e-sql "SELECT * FROM read_parquet('x.parquet')"

#include <cstdio>
#include <string>
#include <vector>

#include <duckdb.h>
#include <nlohmann/json.hpp>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "korvelle-e2e-sql: %s\n", message.c_str());
    return 1;
}

nlohmann::json to_json(duckdb_result& result) {
    nlohmann::json out = {{"columns", nlohmann::json::array()}, {"rows", nlohmann::json::array()}};
    const idx_t columns = duckdb_column_count(&result);
    for (idx_t c = 0; c < columns; ++c) {
        out["columns"].push_back(duckdb_column_name(&result, c));
    }
    const idx_t rows = duckdb_row_count(&result);
    for (idx_t r = 0; r < rows; ++r) {
        nlohmann::json row = nlohmann::json::array();
        for (idx_t c = 0; c < columns; ++c) {
            if (duckdb_value_is_null(&result, c, r)) {
                row.push_back(nullptr);
                continue;
            }
            char* text = duckdb_value_varchar(&result, c, r);
            row.push_back(text != nullptr ? text : "");
            duckdb_free(text);
        }
        out["rows"].push_back(std::move(row));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return fail("usage: korvelle-e2e-sql SQL...");
    }
    // Nothing is ever fetched: an extension that is not built in stays unavailable.
    duckdb_config config = nullptr;
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    char* open_error = nullptr;
    if (duckdb_create_config(&config) != DuckDBSuccess ||
        duckdb_set_config(config, "autoinstall_known_extensions", "false") != DuckDBSuccess ||
        duckdb_open_ext(nullptr, &db, config, &open_error) != DuckDBSuccess ||
        duckdb_connect(db, &con) != DuckDBSuccess) {
        const std::string message =
            open_error != nullptr ? open_error : "cannot open an in-memory database";
        duckdb_free(open_error);
        duckdb_destroy_config(&config);
        return fail(message);
    }
    duckdb_destroy_config(&config);
    nlohmann::json last = nullptr;
    int status = 0;
    for (int i = 1; i < argc && status == 0; ++i) {
        duckdb_result result;
        if (duckdb_query(con, argv[i], &result) != DuckDBSuccess) {
            const char* error = duckdb_result_error(&result);
            status = fail(error != nullptr ? error : "query failed");
        } else {
            last = to_json(result);
        }
        duckdb_destroy_result(&result);
    }
    duckdb_disconnect(&con);
    duckdb_close(&db);
    if (status == 0) {
        std::puts(last.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return status;
}
