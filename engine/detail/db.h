// Thin owners of DuckDB's C handles and the two ways the engine runs SQL: a batch of statements
// passed whole to duckdb_query, and one prepared statement with text parameters whose rows are
// read chunk by chunk.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <duckdb.h>
#include <tl/expected.hpp>

namespace korvelle::engine::detail {

// An owned query result.
class Result {
  public:
    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { duckdb_destroy_result(&result_); }

    duckdb_result* get() { return &result_; }

  private:
    duckdb_result result_{};
};

// Runs every statement of the text in order; the first failure stops the rest.
tl::expected<void, std::string> batch(duckdb_connection connection, const std::string& sql);

// Runs one statement without parameters and hands over its result. DuckDB plans it once, where a
// prepared statement may be planned again when it runs.
tl::expected<void, std::string> query(duckdb_connection connection, const std::string& sql,
                                      Result& result);

// Prepares one statement, binds each parameter as text, runs it and hands over its result.
tl::expected<void, std::string> execute(duckdb_connection connection, const std::string& sql,
                                        std::initializer_list<std::string_view> parameters,
                                        Result& result);

// Reads every row of a result whose first `columns` columns are VARCHAR: text or null per cell,
// each cut to its first `characters` code points (as DuckDB's left() cuts).
tl::expected<std::vector<std::vector<std::optional<std::string>>>, std::string> text_rows(
    Result& result, std::size_t columns, std::size_t characters = SIZE_MAX);

// The same rows as text_rows, written straight into their JSON text: an array of rows, each an
// array of strings and nulls.
tl::expected<std::string, std::string> text_rows_json(Result& result, std::size_t columns,
                                                      std::size_t characters = SIZE_MAX);

// The length in bytes of the first `characters` code points of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t characters);

// Prepares and runs a statement whose first column of its first row is a row count.
tl::expected<std::uint64_t, std::string> count(duckdb_connection connection,
                                               const std::string& sql);

// Runs one statement as a batch whose answer is a row count (CREATE TABLE AS answers the rows it
// wrote).
tl::expected<std::uint64_t, std::string> batch_count(duckdb_connection connection,
                                                     const std::string& sql);

}  // namespace korvelle::engine::detail
