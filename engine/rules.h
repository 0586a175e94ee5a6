// Rules the whole engine shares: which names may become tables, the extension of a data file and
// which extensions may be opened, the column reader that enforces the column limits, and the SQL
// literal form of a path.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "engine/records.h"

namespace korvelle::engine {

class Session;

// Accepts 1 to 65 bytes: a lower-case ASCII letter, then a-z, 0-9 and '_'.
// Refuses with "Invalid table name.".
tl::expected<void, std::string> validate(std::string_view name);

// The lower-cased extension of the path's file name; empty when there is none.
std::string extension(const std::filesystem::path& path);

// The extensions of the data files that can be opened, lower case and without the dot.
inline constexpr std::array<std::string_view, 6> kDataExtensions = {"csv",   "tsv",    "json",
                                                                    "jsonl", "ndjson", "parquet"};

// The columns of a table (or query result) in column order. Refuses a table with no column, more
// than 128 columns or a column name over 1,024 bytes, and a name that is no table.
tl::expected<std::vector<Column>, std::string> schema(Session& session, std::string_view table);

// The path as a single-quoted SQL string literal.
tl::expected<std::string, std::string> sql_path(const std::filesystem::path& path);

}  // namespace korvelle::engine
