// The engine's records as they cross the command bridge: what the engine answers (Column, Dataset,
// Preview, pages of rows) and what it reads from command arguments (Sort, Limits, Format).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace korvelle::engine {

// One column of a table or of a query result: its name and DuckDB's name of its type.
struct Column {
    std::string name;
    std::string type;

    bool operator==(const Column&) const = default;
};

// One cell of a page: text, or nothing for NULL.
using Cell = std::optional<std::string>;
// One row of a page, one cell per column in column order.
using Row = std::vector<Cell>;

// One table of the schema listing.
struct Dataset {
    std::string name;
    std::vector<Column> columns;
    std::string kind;  // "CSV", "TSV", "JSON", "JSONL", "NDJSON", "PARQUET" or "Sample"
    std::uint64_t count = 0;

    bool operator==(const Dataset&) const = default;
};

// The answer to a query: its columns, the first page of rows and the row count of the whole result.
struct Preview {
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::uint64_t total = 0;

    bool operator==(const Preview&) const = default;
};

// A sort of the current result by one of its columns.
struct Sort {
    std::uint64_t column = 0;  // index into the result's columns, from 0
    bool desc = false;

    bool operator==(const Sort&) const = default;
};

// Memory (megabytes) and worker threads of a session.
struct Limits {
    std::uint32_t memory = 0;
    std::uint32_t threads = 0;

    bool operator==(const Limits&) const = default;
};

// Export formats, in this order.
enum class Format { CSV, JSON, Parquet };

// Writers: the JSON form of each record, keys in their fixed order.
nlohmann::ordered_json to_json(const Column& column);
nlohmann::ordered_json to_json(const Dataset& dataset);
nlohmann::ordered_json to_json(const Preview& preview);
nlohmann::ordered_json to_json(const std::vector<Row>& rows);
nlohmann::ordered_json to_json(const std::vector<Dataset>& datasets);

// Compact JSON text of a record (invalid UTF-8, which DuckDB does not produce, becomes U+FFFD).
std::string to_text(const nlohmann::ordered_json& value);
// The same text as to_text(to_json(...)), written directly: pages of rows are the large answers,
// and going through a JSON tree costs more than the query that read them.
std::string to_text(const std::vector<Row>& rows);
std::string to_text(const Preview& preview);

// Readers of command arguments. Each takes the parsed argument and answers the record or the
// reason it was refused.
tl::expected<Sort, std::string> read_sort(const nlohmann::json& value);
tl::expected<Limits, std::string> read_limits(const nlohmann::json& value);
tl::expected<Format, std::string> read_format(const nlohmann::json& value);

}  // namespace korvelle::engine
