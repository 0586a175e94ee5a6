/*
 * Checks names and paths before they become part of SQL, and reads a table's columns under the
 * engine's limits. Identifiers and settings cannot be bound as parameters, so validate() and
 * sql_path() restrict or quote what goes into the statement text. read_schema() binds its table
 * name instead and serves imports, the listing and schema() alike.
 */
#include "engine/rules.h"

#include "base/text.h"
#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/detail/text.h"

namespace korvelle::engine {

namespace {

constexpr const char* kColumnLimits = "Use 1–128 columns with names up to 1,024 bytes each.";

// Reads the catalog through DuckDB's table function rather than information_schema.columns,
// whose view refers to `duckdb_columns` by a bare name that a user table of that name would
// shadow. The rows are the same: the view is this function without internal entries.
constexpr const char* kColumns =
    "SELECT column_name, data_type FROM duckdb_columns()\n"
    "        WHERE NOT internal AND table_name = ? ORDER BY column_index LIMIT 129";

}  // namespace

tl::expected<void, std::string> validate(std::string_view name) {
    const auto refuse = [] { return tl::unexpected(std::string("Invalid table name.")); };
    // The empty check has to come first, as front() is undefined on an empty view.
    if (name.empty() || name.size() > 65) {
        return refuse();
    }
    // The leading letter also keeps out the engine's own tables, such as _ko_result, which begin
    // with an underscore.
    if (name.front() < 'a' || name.front() > 'z') {
        return refuse();
    }
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) {
            return refuse();
        }
    }
    return {};
}

// Works on the last path component: data/Sales.CSV/ gives csv and a.tar.gz gives gz. A name whose
// only dot comes first, such as .csv, has no extension.
std::string extension(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return {};
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return detail::ascii_lower(base::lossy_utf8(name.substr(dot + 1)));
}

tl::expected<std::string, std::string> sql_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!base::valid_utf8(text)) {
        return tl::unexpected(std::string("Invalid temporary path."));
    }
    // DuckDB reads these characters in a file path as a glob pattern, so the path could match
    // other files.
    if (text.find_first_of("*?[") != std::string::npos) {
        return tl::unexpected(std::string("Temporary folder contains wildcard characters."));
    }
    return base::sql_literal(text);
}

namespace detail {

tl::expected<std::vector<Column>, std::string> read_schema(duckdb_connection connection,
                                                           std::string_view table) {
    Result result;
    KORVELLE_TRY(execute(connection, kColumns, {table}, result));
    auto rows = KORVELLE_TRY(text_rows(result, 2));
    // The query stops at 129 rows, enough to tell that a table has more than 128 columns. An
    // unknown table yields no rows and gets the same message.
    if (rows.empty() || rows.size() > 128) {
        return tl::unexpected(std::string(kColumnLimits));
    }
    std::vector<Column> columns;
    columns.reserve(rows.size());
    for (auto& row : rows) {
        // The length counts bytes, not characters: 1,024 pass and 1,025 are refused.
        if (!row[0] || !row[1] || row[0]->size() > 1024) {
            return tl::unexpected(std::string(kColumnLimits));
        }
        columns.push_back(Column{std::move(*row[0]), std::move(*row[1])});
    }
    return columns;
}

}  // namespace detail

tl::expected<std::vector<Column>, std::string> schema(Session& session, std::string_view table) {
    return detail::read_schema(detail::Access::state(session).db(), table);
}

}  // namespace korvelle::engine
