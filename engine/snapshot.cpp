// The query snapshot: one read query's whole result kept as a temporary table, served in pages of
// 100 rows, unsorted or through a sorted copy.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/detail/text.h"
#include "engine/session.h"

namespace korvelle::engine {

namespace {

constexpr std::size_t kQueryBytes = 400'000;
constexpr std::uint64_t kPageRows = 100;
// Cells of a page are cut to this many characters.
constexpr std::size_t kCharacters = 512;
constexpr const char* kOneQuery = "Desktop expects one read query without embedded semicolons.";

// The leading run of ASCII letters, digits and underscores, lower-cased.
std::string first_word(std::string_view sql) {
    std::size_t end = 0;
    while (end < sql.size()) {
        const char c = sql[end];
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) {
            break;
        }
        ++end;
    }
    return detail::ascii_lower(sql.substr(0, end));
}

bool read_query(std::string_view sql) {
    if (sql.size() > kQueryBytes) {
        return false;
    }
    if (sql.find(';') != std::string_view::npos || sql.find('\0') != std::string_view::npos) {
        return false;
    }
    static constexpr std::string_view kWords[] = {"with",   "from",   "show",     "table",
                                                  "select", "values", "describe", "summarize"};
    const std::string word = first_word(sql);
    for (std::string_view allowed : kWords) {
        if (word == allowed) {
            return true;
        }
    }
    return false;
}

bool has_rowid_column(const std::vector<Column>& columns) {
    for (const Column& column : columns) {
        if (detail::ascii_lower(column.name) == "rowid") {
            return true;
        }
    }
    return false;
}

// A column name that none of the result's columns has, in any letter case.
std::string free_name(const std::vector<Column>& columns) {
    for (unsigned suffix = 0;; ++suffix) {
        std::string name = suffix == 0 ? "_ko_position" : fmt::format("_ko_position{}", suffix);
        bool taken = false;
        for (const Column& column : columns) {
            if (detail::ascii_lower(column.name) == name) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            return name;
        }
    }
}

constexpr std::string_view kSnapshotOpen = "CREATE TEMP TABLE _ko_result AS SELECT * FROM (\n";
constexpr std::string_view kSnapshotClose = "\n) AS snapshot";

// The number of lines of the text as DuckDB counts them: a line ends at "\n", "\r\n" or a lone
// "\r".
std::size_t line_count(std::string_view text) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    return lines;
}

// DuckDB ends the message of an error it can place with "\n\nLINE {n}: {text of the line}\n"
// and spaces up to a "^" below the place, counted in the statement it ran. The snapshot statement
// puts one line before the query and its closing line after it, so the message is told again in
// the lines of the query itself; a place outside the query is dropped. Errors of a query that
// does not parse by itself never come here (see placed_error).
std::string query_error(std::string error, std::string_view sql) {
    const std::size_t context = error.rfind("\n\nLINE ");
    if (context == std::string::npos) {
        return error;
    }
    std::size_t at = context + 7;
    std::size_t digits = at;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') {
        ++digits;
    }
    if (digits == at || digits - at > 18 || error.compare(digits, 2, ": ") != 0) {
        return error;
    }
    const std::size_t line = std::stoull(error.substr(at, digits - at));
    const std::size_t quoted = digits + 2;
    const std::size_t arrow_line = error.find('\n', quoted);
    if (arrow_line == std::string::npos || error.back() != '^') {
        return error;
    }
    // The marker: spaces, then one "^" or a run of them under the whole token.
    const std::size_t marker = error.find_first_not_of(' ', arrow_line + 1);
    if (marker == std::string::npos || error.find_first_not_of('^', marker) != std::string::npos) {
        return error;
    }
    const std::size_t spaces = marker - (arrow_line + 1);
    const std::size_t carets = error.size() - marker;
    const std::size_t last = line_count(sql) + 1;  // the query's last line in the statement
    if (line < 2 || line > last) {
        return error.substr(0, context);
    }
    const std::string old_indicator = error.substr(context + 2, quoted - (context + 2));
    const std::string indicator = fmt::format("LINE {}: ", line - 1);
    if (spaces < old_indicator.size()) {
        return error;
    }
    std::string mended = error.substr(0, context + 2);
    mended += indicator;
    mended.append(error, quoted, arrow_line + 1 - quoted);
    mended.append(spaces - old_indicator.size() + indicator.size(), ' ');
    mended.append(carets, '^');
    return mended;
}

// The message of a failed snapshot in the terms of the query alone. A query that does not parse by
// itself fails in the parser when it runs alone, so DuckDB's parser message for it is the user's:
// it is met by parsing the query alone, which binds nothing and evaluates nothing. Any other
// message is told again in the query's own lines; the query is never bound a second time.
std::string placed_error(duckdb_connection connection, std::string error, std::string_view sql) {
    if (error.find("\n\nLINE ") == std::string::npos) {
        return error;
    }
    const std::string alone(sql);
    duckdb_extracted_statements statements = nullptr;
    std::string parsing;
    if (duckdb_extract_statements(connection, alone.c_str(), &statements) == 0) {
        if (const char* message = duckdb_extract_statements_error(statements); message != nullptr) {
            parsing = message;
        }
    }
    duckdb_destroy_extracted(&statements);
    if (!parsing.empty()) {
        return parsing;
    }
    return query_error(std::move(error), sql);
}

// Whether the text of every value of the type is shorter than a page's cell.
bool short_text_type(std::string_view type) {
    static constexpr std::string_view kShort[] = {"BOOLEAN",
                                                  "TINYINT",
                                                  "SMALLINT",
                                                  "INTEGER",
                                                  "BIGINT",
                                                  "HUGEINT",
                                                  "UTINYINT",
                                                  "USMALLINT",
                                                  "UINTEGER",
                                                  "UBIGINT",
                                                  "UHUGEINT",
                                                  "FLOAT",
                                                  "DOUBLE",
                                                  "DATE",
                                                  "TIME",
                                                  "TIME_NS",
                                                  "TIMESTAMP",
                                                  "TIMESTAMP_S",
                                                  "TIMESTAMP_MS",
                                                  "TIMESTAMP_NS",
                                                  "INTERVAL",
                                                  "UUID",
                                                  "TIMESTAMP WITH TIME ZONE",
                                                  "TIME WITH TIME ZONE"};
    for (std::string_view name : kShort) {
        if (type == name) {
            return true;
        }
    }
    return type.substr(0, 8) == "DECIMAL(";
}

// The room of the text of any value of a type whose text is always short.
constexpr std::uint64_t kShortTextBytes = 64;
// A page lists a row's cells in one column (see read_window) while its cells hold at most this
// many bytes a row, so that copying them into the list costs less than cutting each column by an
// expression of its own.
constexpr std::uint64_t kListedRowBytes = std::uint64_t{128} << 10;

// What DuckDB's statistics of the snapshot tell about the text of its cells: for each column,
// whether a cell's text may be longer than 512 characters (a text column whose longest value the
// statistics bound to 512 bytes is not, nor a column of a type whose text is always short, nor
// one whose statistics tell nothing), and whether a row's cells are known to fit a listed page.
// The statistics are kept by the table itself and read while the query is planned, so this reads
// no more than one row.
void read_text_bounds(Session::State& state, const std::vector<Column>& columns) {
    state.long_text.assign(columns.size(), true);
    state.listed = false;
    std::string select;
    std::vector<std::size_t> text;
    std::uint64_t row_bytes = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (short_text_type(columns[i].type)) {
            state.long_text[i] = false;
            row_bytes += kShortTextBytes;
        } else if (columns[i].type == "VARCHAR" || columns[i].type == "JSON") {
            select +=
                fmt::format("{}variant_extract(stats(#{}), 'max_string_length')::UBIGINT::VARCHAR",
                            select.empty() ? "" : ", ", i + 1);
            text.push_back(i);
        } else {
            row_bytes = kListedRowBytes + 1;
        }
    }
    if (text.empty()) {
        state.listed = row_bytes <= kListedRowBytes;
        return;
    }
    detail::Result result;
    if (!detail::query(state.db(), fmt::format("SELECT {} FROM _ko_result LIMIT 1", select),
                       result)) {
        return;
    }
    auto rows = detail::text_rows(result, text.size());
    if (!rows || rows->empty()) {
        return;
    }
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::optional<std::string>& longest = rows->front()[k];
        std::uint64_t bytes = 0;
        const bool known =
            longest && !longest->empty() && longest->size() <= 18 &&
            std::from_chars(longest->data(), longest->data() + longest->size(), bytes).ptr ==
                longest->data() + longest->size();
        if (!known) {
            row_bytes = kListedRowBytes + 1;
            continue;
        }
        state.long_text[text[k]] = bytes > kCharacters;
        row_bytes += bytes;
    }
    state.listed = row_bytes <= kListedRowBytes;
}

}  // namespace

tl::expected<Preview, std::string> Session::run(std::string_view sql) {
    State& state = *state_;
    state.columns.reset();
    if (!read_query(sql)) {
        return tl::unexpected(std::string(kOneQuery));
    }
    state.sort.reset();
    KORVELLE_TRY(detail::batch(state.db(),
                               "DROP TABLE IF EXISTS _ko_sorted; DROP TABLE IF EXISTS _ko_result"));
    std::string create(kSnapshotOpen);
    create.append(sql);
    create += kSnapshotClose;
    // The snapshot's CREATE answers the number of rows it wrote: the result's total.
    auto done = detail::batch_count(state.db(), create);
    if (!done) {
        return tl::unexpected(placed_error(state.db(), done.error(), sql));
    }
    const std::uint64_t total = *done;
    auto columns = KORVELLE_TRY(detail::read_schema(state.db(), "_ko_result"));
    read_text_bounds(state, columns);
    state.columns = columns;
    auto rows = KORVELLE_TRY(page(0, std::nullopt));
    return Preview{std::move(columns), std::move(rows), total};
}

namespace detail {

// Runs the query of a page of 100 rows of the snapshot (or of its sorted copy, made or replaced
// as the sort asks) whose cells are text.
tl::expected<void, std::string> read_window(Session::State& state, std::uint64_t offset,
                                            const std::optional<Sort>& sort,
                                            detail::Result& result) {
    if (!state.columns) {
        return tl::unexpected(std::string("Run a query first."));
    }
    const std::vector<Column>& columns = *state.columns;
    const bool rowid_column = has_rowid_column(columns);

    const char* table = "_ko_result";
    if (!state.sort && !sort) {
        // The snapshot itself.
    } else if (state.sort && sort && *state.sort == *sort) {
        table = "_ko_sorted";
    } else {
        KORVELLE_TRY(detail::batch(state.db(), "DROP TABLE IF EXISTS _ko_sorted"));
        state.sort.reset();
        if (sort) {
            if (sort->column >= columns.size()) {
                return tl::unexpected(std::string("Invalid sort column."));
            }
            const char* direction = sort->desc ? "DESC" : "ASC";
            std::string create;
            if (!rowid_column) {
                create = fmt::format(
                    "CREATE TEMP TABLE _ko_sorted AS SELECT * FROM _ko_result ORDER BY {} {} "
                    "NULLS LAST, rowid",
                    sort->column + 1, direction);
            } else {
                // The result's own rowid column hides the row id, so ties are kept in snapshot
                // order by a row number taken over the snapshot's scan.
                const std::string position = free_name(columns);
                create = fmt::format(
                    "CREATE TEMP TABLE _ko_sorted AS SELECT * EXCLUDE ({0}) FROM (SELECT *, "
                    "row_number() OVER () AS {0} FROM _ko_result) ORDER BY {1} {2} NULLS LAST, "
                    "{0}",
                    position, sort->column + 1, direction);
            }
            KORVELLE_TRY(detail::batch(state.db(), create));
            state.sort = *sort;
            table = "_ko_sorted";
        }
    }

    // Each cell as text: a VARCHAR column as it is, any other cast. A column that may hold long
    // text is cut inside DuckDB, so that no more than 512 characters of a cell leave it, by
    // substring(), which takes text that DuckDB knows to be ASCII by its bytes (left() counts the
    // characters of every cell). DuckDB binds and plans each expression of the list for every
    // page, which costs more the more there are: where the cells of a row are known to be short
    // enough to copy, they are put in one list instead and all cut by one expression, their
    // values one after another in a single column, row by row (the cut of a cell that is already
    // short gives the cell itself).
    std::string cells;
    std::string list;
    bool plain = true;
    bool cut = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const bool text = columns[i].type == "VARCHAR";
        const bool long_text = i >= state.long_text.size() || state.long_text[i];
        const std::string cell = fmt::format("#{}{}", i + 1, text ? "" : "::VARCHAR");
        plain = plain && text && !long_text;
        cut = cut || long_text;
        list += (i == 0 ? "" : ", ") + cell;
        cells += (i == 0 ? "" : ", ") +
                 (long_text ? fmt::format("substring({}, 1, {})", cell, kCharacters) : cell);
    }
    if (cut && state.listed) {
        cells = fmt::format("substring(unnest([{}]), 1, {})", list, kCharacters);
    } else if (plain) {
        cells = "*";
    }
    // Both tables are written whole by one CREATE TABLE AS, so their row ids run from 0 without a
    // gap and the page is the range of row ids from the offset on: DuckDB reads only the row
    // groups that hold it and, with no LIMIT to gather the rows, cuts the cells straight from the
    // scan. The bounds stay within DuckDB's BIGINT so that the scan takes them as its filter. A
    // result with a rowid column of its own hides the row id and is paged by LIMIT and OFFSET.
    // DuckDB takes OFFSET as a signed 64-bit number; no table holds more rows than that, so a
    // larger offset reads the same empty page.
    const std::uint64_t skip =
        std::min<std::uint64_t>(offset, std::numeric_limits<std::int64_t>::max());
    const std::string query =
        rowid_column
            ? fmt::format("SELECT {} FROM\n (SELECT * FROM {} LIMIT {} OFFSET {})", cells, table,
                          kPageRows, skip)
            : fmt::format("SELECT {} FROM {} WHERE rowid >= {} AND rowid < {}", cells, table, skip,
                          skip + std::min<std::uint64_t>(
                                     kPageRows, std::numeric_limits<std::int64_t>::max() - skip));
    return detail::query(state.db(), query, result);
}

}  // namespace detail

tl::expected<std::vector<Row>, std::string> Session::page(std::uint64_t offset,
                                                          const std::optional<Sort>& sort) {
    detail::Result result;
    KORVELLE_TRY(detail::read_window(*state_, offset, sort, result));
    return detail::text_rows(result, state_->columns->size(), kCharacters);
}

tl::expected<std::string, std::string> Session::page_text(std::uint64_t offset,
                                                          const std::optional<Sort>& sort) {
    detail::Result result;
    KORVELLE_TRY(detail::read_window(*state_, offset, sort, result));
    return detail::text_rows_json(result, state_->columns->size(), kCharacters);
}

}  // namespace korvelle::engine
