/*
 * Runs queries through a Session and checks the text cells, totals, column names and errors that
 * come back. Each test does its work inside on_engine_stack with a session of its own, so no
 * result carries over from one test to the next. Within a test the order of calls counts: run()
 * sets the result that columns(), page() and page_text() read, and a later run() replaces it or,
 * when it fails, ends it. Some tests reach below the session through detail::Access::state, to
 * compare the cells DuckDB hands over with the page made from them, or to switch the way a page is
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <duckdb.h>

#include <fmt/format.h>

#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/session.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::on_engine_stack;
using testing::open_session;

// Compared word for word, so that a refusal by the session's rule on query text can be told from
// an error raised by DuckDB.
constexpr const char* kOneQuery = "Desktop expects one read query without embedded semicolons.";

// The rule looks at the raw text, not at parsed SQL. The text must open with one of the reading
// keywords in either letter case, with no space, comment or parenthesis before it; "SELECT(1)" and
// "select*from" pass, while "select1" and "selection" do not. A semicolon is refused wherever it
// stands, even inside a string literal or a comment.
TEST(Snapshot, QueryTextRule) {
    on_engine_stack([] {
        Session session = open_session();
        // "SELECT 1 AS x" is 13 bytes, so the padding brings the text to exactly 400,000, the
        // longest accepted. The case with one more space, 400,001 bytes, must be refused.
        const std::string padded = "SELECT 1 AS x" + std::string(400'000 - 13, ' ');
        ASSERT_EQ(padded.size(), 400'000U);
        // The text is held as std::string because one case carries a NUL as its ninth byte; a
        // plain C string would end before it and turn the case into the accepted "SELECT 1".
        const struct {
            std::string sql;
            bool accepted;
        } cases[] = {
            {"SELECT 1", true},
            {"Select 1", true},
            {"select*from range(3)", true},
            {"SELECT(1)", true},
            {"from range(3)", true},
            {"WITH t AS (SELECT 1 AS a) SELECT * FROM t", true},
            {"VALUES (1), (2)", true},
            {"values(1)", true},
            {"TABLE duckdb_settings", false},  // passes the rule, fails in DuckDB (no such table)
            {"SELECT 1 -- trailing comment", true},
            {"SELECT 1 /* block */", true},
            {padded, true},
            {padded + " ", false},
            {" SELECT 1", false},
            {"\nSELECT 1", false},
            {"(SELECT 1)", false},
            {"-- c\nSELECT 1", false},
            {"/* c */ SELECT 1", false},
            {"SELECT 1;", false},
            {"SELECT ';'", false},
            {"SELECT 1 -- ;", false},
            {std::string("SELECT 1\0", 9), false},
            {"select1", false},
            {"selection", false},
            {"INSERT INTO t VALUES (1)", false},
            {"CREATE TABLE t AS SELECT 1", false},
            {"COPY t TO 'x'", false},
            {"PRAGMA version", false},
            {"", false},
        };
        for (const auto& c : cases) {
            // Cuts the trace to 60 bytes, since two of the cases are about 400,000 bytes long.
            SCOPED_TRACE(c.sql.substr(0, 60));
            auto preview = session.run(c.sql);
            if (c.accepted) {
                EXPECT_TRUE(preview.has_value()) << preview.error();
            } else if (c.sql.rfind("TABLE", 0) == 0) {
                ASSERT_FALSE(preview.has_value());
                // Any other message means the text got past the rule, which shows that TABLE
                // counts as an opening keyword even though this query cannot succeed.
                EXPECT_NE(preview.error(), kOneQuery);
            } else {
                ASSERT_FALSE(preview.has_value());
                EXPECT_EQ(preview.error(), kOneQuery);
            }
        }
    });
}

// The first page holds at most 100 rows while total counts the whole result: 250 rows here give
// 100 rows and a total of 250. Column types are reported under DuckDB's names, and the decimal
// keeps its scale in the text, so 0 reads "0.000".
TEST(Snapshot, RunAnswersColumnsFirstPageAndTotal) {
    on_engine_stack([] {
        Session session = open_session();
        auto preview = session.run(
            "SELECT i AS n, 'r' || i AS label, CAST(i AS DECIMAL(18,3)) AS d FROM range(250) t(i)");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        EXPECT_EQ(
            preview->columns,
            (std::vector<Column>{{"n", "BIGINT"}, {"label", "VARCHAR"}, {"d", "DECIMAL(18,3)"}}));
        EXPECT_EQ(preview->total, 250U);
        ASSERT_EQ(preview->rows.size(), 100U);
        EXPECT_EQ(preview->rows[0], (Row{Cell("0"), Cell("r0"), Cell("0.000")}));
        EXPECT_EQ(preview->rows[99][0], "99");
        EXPECT_EQ(session.columns(), preview->columns);

        // Pairs of an offset and the number of rows expected there. With 250 rows, offset 200
        // leaves 50 and offset 249 leaves 1; from 250 on the answer is an empty page, not an
        // error. The last offset is the largest 64-bit value, where adding the page size of 100
        // would wrap round to 99 and land back inside the result.
        const std::pair<std::uint64_t, std::size_t> pages[] = {{0, 100},
                                                               {100, 100},
                                                               {200, 50},
                                                               {249, 1},
                                                               {250, 0},
                                                               {1'000'000, 0},
                                                               {18446744073709551615ULL, 0}};
        for (const auto& [offset, size] : pages) {
            auto rows = session.page(offset, std::nullopt);
            ASSERT_TRUE(rows.has_value()) << rows.error();
            ASSERT_EQ(rows->size(), size) << offset;
            if (size > 0) {
                // Column n holds the row's own position, so the first cell of a page must read as
                // the offset asked for.
                EXPECT_EQ(rows->front()[0], std::to_string(offset));
            }
        }

        // A query that yields no rows still succeeds: its total is 0 and its first page is empty,
        // unlike a failed run, which leaves no result to page through.
        auto empty = session.run("SELECT 1 AS a WHERE false");
        ASSERT_TRUE(empty.has_value()) << empty.error();
        EXPECT_EQ(empty->total, 0U);
        EXPECT_TRUE(empty->rows.empty());
    });
}

// Covers the conversion of several types to text along with the cut. NULL becomes an empty
// optional while '' stays an empty string, and the two must not be mixed up.
TEST(Snapshot, CellsAreTextCutTo512Characters) {
    on_engine_stack([] {
        Session session = open_session();
        auto preview = session.run(
            "SELECT repeat('x', 600) AS long, repeat('é', 600) AS wide, NULL::INT AS nothing, "
            "'' AS empty, [1, 2] AS list, DATE '2024-02-29' AS day, 'a\"b\\c' AS quoted");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        const Row& row = preview->rows.at(0);
        EXPECT_EQ(row[0], std::string(512, 'x'));
        std::string accents;
        // Each é takes two bytes in UTF-8, so the expected cell is 512 characters but 1,024 bytes;
        // a cut at 512 bytes would keep only 256 of them.
        for (int i = 0; i < 512; ++i) {
            accents += "é";
        }
        EXPECT_EQ(row[1], accents) << "cut by characters, not bytes";
        EXPECT_EQ(row[2], std::nullopt);
        EXPECT_EQ(row[3], "");
        EXPECT_EQ(row[4], "[1, 2]");
        EXPECT_EQ(row[5], "2024-02-29");
        // The quote and the backslash come back bare: cells hold the plain value, and escaping
        // belongs to the JSON text of a page.
        EXPECT_EQ(row[6], "a\"b\\c");
    });
}

// The cut of long cells counts code points exactly as DuckDB's left() does, wherever the
// multi-byte characters fall against the 512th one.
TEST(Snapshot, CutMatchesDuckDBLeft) {
    on_engine_stack([] {
        Session session = open_session();
        // SQL expressions that put characters of one to four bytes around the cut. In the first,
        // 511 letters and the two-byte é make 512 characters, so 513 bytes stay and "bc" goes. In
        // the fourth, 510 letters and two of the three four-byte characters stay, 518 bytes. The
        // pairs of 'e' and a combining accent count as two characters each, so 256 pairs stay.
        const char* texts[] = {
            "repeat('a', 511) || 'é' || 'bc'",
            "repeat('a', 512) || 'é'",
            "repeat('a', 513)",
            "repeat('a', 510) || repeat(chr(128512), 3)",
            "repeat('é', 300) || repeat('a', 300)",
            "repeat('a', 300) || repeat(chr(128512), 300)",
            "repeat('e' || chr(769), 300)",
            "repeat('a', 505) || chr(128104) || chr(8205) || chr(128105) || repeat('z', 10)",
            "repeat('漢', 513)",
            "'abcdefg' || repeat('é', 600)",
            "repeat(chr(10) || chr(0) || '\"', 200)",
        };
        std::string sql;
        for (const char* text : texts) {
            sql += sql.empty() ? "SELECT " : " UNION ALL SELECT ";
            sql += fmt::format("{0} AS s, strlen(left({0}, 512)) AS expected, {1} AS n", text,
                               &text - texts);
        }
        auto preview = session.run("SELECT s, expected FROM (" + sql + ") ORDER BY n");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        ASSERT_EQ(preview->rows.size(), std::size(texts));
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            SCOPED_TRACE(texts[i]);
            const Row& row = preview->rows[i];
            ASSERT_TRUE(row[0] && row[1]);
            // The cell is a prefix of the text, so its length in bytes says where it was cut.
            EXPECT_EQ(std::to_string(row[0]->size()), *row[1]);
        }
    });
}

// No more than 512 characters of a cell leave DuckDB for a page, whatever the cell's type, the
// sort or the window; cells of short text come out as they are.
TEST(Snapshot, LongCellsAreCutInsideDuckDB) {
    on_engine_stack([] {
        Session session = open_session();
        const std::string query =
            "SELECT i AS n, repeat('x', 600 + i) AS long, repeat('é', 5000) AS accents, "
            "'short ' || i AS short, [repeat('y', 700)] AS list, "
            "('{\"k\":\"' || repeat('z', 900) || '\"}')::JSON AS doc, "
            "CASE WHEN i = 3 THEN repeat('w', 100000) ELSE 'w' END AS one_long "
            "FROM range(250) t(i)";
        // The second form puts a column named rowid in front, which moves the others one place to
        // the right. The same sort settings then hit other columns: index 1 is the long text in
        // the first form and n in the second.
        for (const std::string& sql : {query, "SELECT n AS rowid, * FROM (" + query + ")"}) {
            SCOPED_TRACE(sql.substr(0, 20));
            ASSERT_TRUE(session.run(sql).has_value());
            const std::size_t columns = session.columns()->size();
            for (const auto& [offset, sort] :
                 {std::pair<std::uint64_t, std::optional<Sort>>{0, std::nullopt},
                  {200, std::nullopt},
                  {0, Sort{1, true}},
                  {100, Sort{2, false}}}) {
                detail::Result result;
                // Reads the window straight from the session's state, which gives the cells before
                // page() has had a chance to shorten them. A cut made only after the cells left
                // DuckDB would show up as a difference from the page below.
                ASSERT_TRUE(
                    detail::read_window(detail::Access::state(session), offset, sort, result));
                auto raw = detail::text_rows(result, columns);
                ASSERT_TRUE(raw.has_value()) << raw.error();
                ASSERT_FALSE(raw->empty());
                auto page = session.page(offset, sort);
                ASSERT_TRUE(page.has_value()) << page.error();
                EXPECT_EQ(*raw, *page) << "the cells that leave DuckDB are the page's cells";
                for (const auto& row : *raw) {
                    for (const auto& cell : row) {
                        ASSERT_TRUE(cell.has_value());
                        // The bound is in bytes: the widest character in these columns is é with
                        // two, so 512 characters are at most 1,024 bytes. An uncut accents cell
                        // would have 10,000.
                        EXPECT_LE(cell->size(), 512U * 2) << cell->substr(0, 20);
                    }
                }
            }
        }
        // Columns whose text is bounded by its type are not cut by DuckDB, nor are text columns
        // whose longest value DuckDB's statistics bound to 512 bytes; a single long value in a
        // column (one_long) makes it long.
        ASSERT_TRUE(session.run(query).has_value());
        // One flag per column in the query's order. n is a number and short has small values, so
        // both are false; the other five are true, one_long because of its single value of 100,000
        // characters in row 3.
        EXPECT_EQ(detail::Access::state(session).long_text,
                  (std::vector<bool>{false, true, true, false, true, true, true}));
    });
}

// The page's JSON text is the text of its rows, for every kind of cell, sorted or not, at the end
// of the result and past it; and it is refused for the same reasons.
TEST(Snapshot, PageTextIsTheTextOfThePage) {
    // Uses page() followed by to_text() as the reference for page_text(), so the two ways to a
    // page must agree in row choice, order, cut and escaping.
    on_engine_stack([] {
        Session session = open_session();
        EXPECT_EQ(session.page_text(0, std::nullopt).error(), "Run a query first.");
        // The columns bring together what JSON text has to get right: nulls, newlines, quotes,
        // backslashes, control characters, empty strings and lists. A long cell has 600 characters
        // in pairs of two and four bytes, of which 256 pairs, or 1,536 bytes, remain after the
        // cut.
        auto preview = session.run(
            "SELECT i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'r' || i || chr(10) || '\"q\\' END AS t, "
            "repeat(chr(233 + (i % 3)::INT) || chr(128512), 300) AS long, "
            "CASE WHEN i % 5 = 0 THEN '' ELSE chr(1) || chr(31) || 'x' END AS ctl, "
            "[i, NULL] AS list FROM range(250) t(i)");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        // The unsorted setting comes first and last, so the final pass checks that the query's own
        // order returns after two sorted ones.
        const std::optional<Sort> sorts[] = {std::nullopt, Sort{1, true}, Sort{2, false},
                                             std::nullopt};
        for (const auto& sort : sorts) {
            // Of 250 rows, offset 200 gives a short page of 50, 249 a single row, and 250 and
            // 100000 an empty page, whose text must match too.
            for (std::uint64_t offset : {0U, 77U, 200U, 249U, 250U, 100000U}) {
                SCOPED_TRACE(fmt::format("offset {} sorted {}", offset, sort.has_value()));
                auto rows = session.page(offset, sort);
                ASSERT_TRUE(rows.has_value()) << rows.error();
                auto text = session.page_text(offset, sort);
                ASSERT_TRUE(text.has_value()) << text.error();
                EXPECT_EQ(*text, to_text(*rows));
            }
        }
        EXPECT_EQ(session.page_text(0, Sort{9, false}).error(), "Invalid sort column.");
    });
}

// A page whose rows' cells are known to be short enough comes from DuckDB as one list of cells a
// row, all cut by one expression: its rows and its JSON text are those of the page read column
// by column, across DuckDB's chunks of 2,048 cells, with nulls, long, multi-byte and short cells,
// sorted or not and at the end of the result.
TEST(Snapshot, ListedPagesAreTheColumnsPages) {
    // Reads each window twice, once in the way the session chose and once with state.listed forced
    // to false, and requires equal rows and equal JSON text. The widest query shows 30 columns or
    // more, so a full page has at least 3,000 cells and goes past a chunk of 2,048.
    on_engine_stack([] {
        Session session = open_session();
        std::string select = "SELECT i";
        // Four kinds of column take turns, and their values depend on the row, the column number
        // or both, so that many a misplaced cell would show. The 'a' columns are 600 characters
        // and get cut. The 'n' columns are NULL in every seventh row, shifted by k. The 'u'
        // columns reach only 404 characters but 1,212 bytes, so a limit counted in bytes would
        // wrongly shorten them.
        for (int k = 0; k < 29; ++k) {
            switch (k % 4) {
                case 0:
                    select +=
                        fmt::format(", repeat(chr(97 + ((i + {0}) % 26)::INT), 600) AS a{0}", k);
                    break;
                case 1:
                    select += fmt::format(
                        ", CASE WHEN (i + {0}) % 7 = 0 THEN NULL ELSE 'r' || i END AS n{0}", k);
                    break;
                case 2:
                    select += fmt::format(", repeat('é' || chr(128512), 200 + i % 3) AS u{0}", k);
                    break;
                default:
                    select += fmt::format(", i * {0} AS b{0}", k);
            }
        }
        // Each query is paired with the value state.listed must have after its run. Both ways of
        // reading need to occur, or the comparison further down would prove nothing about the
        // listed one.
        const std::pair<std::string, bool> queries[] = {
            {select + " FROM range(250) t(i)", true},
            // A column whose text is not bounded by its type or statistics: cut column by column.
            {select + ", [i] AS list FROM range(250) t(i)", false},
            {"SELECT repeat('x', 200000) AS huge, i FROM range(150) t(i)", false},
            {"SELECT i, 'short' AS s FROM range(150) t(i)", true}};
        for (const auto& [query, listed] : queries) {
            // Shows the end of the query because the first two share their whole beginning. The
            // subtraction needs a query of at least 30 characters, which all four are.
            SCOPED_TRACE(query.substr(query.size() - 30));
            ASSERT_TRUE(session.run(query).has_value());
            // A reference, not a copy: writing listed through it changes how the session reads its
            // next page.
            Session::State& state = detail::Access::state(session);
            EXPECT_EQ(state.listed, listed);
            for (const std::optional<Sort>& sort :
                 {std::optional<Sort>{}, std::optional<Sort>{Sort{1, true}}}) {
                // In the results of 250 rows, offset 150 gives a full last page and 240 gives 10
                // rows. In those of 150 rows both lie at or past the end and give empty pages.
                for (const std::uint64_t offset : {0U, 49U, 150U, 240U}) {
                    SCOPED_TRACE(fmt::format("offset {} sorted {}", offset, sort.has_value()));
                    // The previous pass left the flag at false. Without putting it back, every
                    // later pass would compare the column-by-column page with itself.
                    state.listed = listed;
                    auto rows = session.page(offset, sort);
                    auto text = session.page_text(offset, sort);
                    // The cells that leave DuckDB are the page's cells: it cut them itself.
                    detail::Result result;
                    ASSERT_TRUE(detail::read_window(state, offset, sort, result));
                    // The number of cells in a row comes from the session, since a listed window
                    // delivers a row as one list and not as one result column per cell.
                    auto raw = detail::text_rows(result, session.columns()->size());
                    ASSERT_TRUE(raw.has_value()) << raw.error();
                    // Must come after the rows, the text and the raw window have been read, as all
                    // three are meant to use the way the session chose. From here on the page is
                    // read column by column.
                    state.listed = false;
                    auto columns = session.page(offset, sort);
                    ASSERT_TRUE(rows && text && columns);
                    EXPECT_EQ(*raw, *rows);
                    EXPECT_EQ(*rows, *columns);
                    EXPECT_EQ(*text, to_text(*columns));
                }
            }
        }
    });
}

// A failed run must not leave the earlier result readable. The three failing queries stop at
// different points: the first at the rule on query text, the others inside DuckDB, over a missing
// table and an unknown function.
TEST(Snapshot, RefusedOrFailedRunEndsTheResult) {
    on_engine_stack([] {
        Session session = open_session();
        auto none = session.page(0, std::nullopt);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), "Run a query first.");

        for (const char* failing : {"SELECT 1;", "SELECT * FROM no_such_table", "SELECT nope(1)"}) {
            ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
            // Asking for a sorted page first means there is also a sorted order in use when the
            // failing run comes. Both the plain and the sorted page must then be refused.
            ASSERT_TRUE(session.page(0, Sort{0, true}).has_value());
            auto failed = session.run(failing);
            ASSERT_FALSE(failed.has_value()) << failing;
            EXPECT_FALSE(session.columns().has_value());
            for (const std::optional<Sort>& sort :
                 {std::optional<Sort>{}, std::optional{Sort{0, true}}}) {
                auto page = session.page(0, sort);
                ASSERT_FALSE(page.has_value()) << failing;
                EXPECT_EQ(page.error(), "Run a query first.");
            }
        }
        auto missing = session.run("SELECT * FROM no_such_table");
        // DuckDB's own message reaches the caller, so its kind of error can be found in the text.
        EXPECT_NE(missing.error().find("Catalog Error"), std::string::npos) << missing.error();
    });
}

// The place DuckDB gives for an error of a run, its line number, the quoted line and the arrow
// below it, is the one it gives for the query alone: the lines of the snapshot statement around
// the query never show.
TEST(Snapshot, ErrorsArePlacedInTheQuerysOwnLines) {
    on_engine_stack([] {
        Session session = open_session();
        std::string tenth;
        for (int i = 0; i < 9; ++i) {
            tenth += "SELECT\n";
        }
        const std::string wide(70, 'x');
        // The queries vary what can shift the reported place: line ends of \n, \r\n and a lone \r,
        // blank lines, lines made long by 70-character names, and closing comments. Others leave a
        // parenthesis, a string or a comment open, which could draw in the text that follows the
        // query in the statement around it.
        const std::string queries[] = {
            "SELECT 1 FROMM t",
            "SELECT 1\nFROMM t",
            "SELECT 1\r\nFROMM t",
            "SELECT 1 AS a\n, nocol",
            "SELECT 1 AS a,\n  " + wide + " AS b,\n  nocol + 1 AS c -- the end",
            "SELECT 1 AS " + wide + ", nocol, 2 AS " + wide + "y",
            tenth + "1 AS a,\n nocol",
            "SELECT 1 +",
            "SELECT (1",
            "SELECT 'abc",
            "SELECT 1 /* open",
            "SELECT * FROM range(3) t(i) ORDER BY 2",
            "select\n\n  nope(1)",
            "SELECT nocol",
            "SELECT 1 AS a\r\n, nocol",
            "SELECT 1 AS a\r, nocol\r",
            "SELECT 1 AS a\n\n\n, 2 AS b -- no\n, nocol\n-- end",
            // Parses inside the snapshot statement, where it fails to bind, but not by itself.
            "SELECT 1) AS s, (SELECT nocol",
        };
        for (const std::string& sql : queries) {
            SCOPED_TRACE(sql);
            auto failed = session.run(sql);
            ASSERT_FALSE(failed.has_value());
            // plain_duckdb runs the same text alone in a new database and puts "error: " before a
            // failure, hence the prefix here. The whole message is compared, so a wrong line
            // number or an arrow one column off fails the test.
            EXPECT_EQ("error: " + failed.error(), testing::plain_duckdb(sql));
        }
    });
}

// A scalar function for the tests, ko_counted(BIGINT) -> BIGINT, that answers its argument and
// counts its calls in the atomic its extra info points to.
void counted(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
    auto* calls = static_cast<std::atomic<int>*>(duckdb_scalar_function_get_extra_info(info));
    // Counts calls, not rows: DuckDB passes a chunk of rows at a time, and one call adds 1 however
    // many rows it holds. The counter is atomic because DuckDB may call a function from several
    // threads.
    calls->fetch_add(1);
    const idx_t rows = duckdb_data_chunk_get_size(input);
    const auto* in = static_cast<const std::int64_t*>(
        duckdb_vector_get_data(duckdb_data_chunk_get_vector(input, 0)));
    auto* out = static_cast<std::int64_t*>(duckdb_vector_get_data(output));
    // A scalar function owes one answer per input row, so exactly as many values are written as
    // the chunk holds.
    std::copy(in, in + rows, out);
}

// DuckDB keeps only the address of calls, and the null destructor tells it not to free it. The
// counter must therefore live as long as queries may call the function. The function returns void
// because ASSERT_EQ leaves it with a bare return.
void register_counted(Session& session, std::atomic<int>& calls) {
    duckdb_scalar_function function = duckdb_create_scalar_function();
    duckdb_scalar_function_set_name(function, "ko_counted");
    duckdb_logical_type bigint = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
    duckdb_scalar_function_add_parameter(function, bigint);
    duckdb_scalar_function_set_return_type(function, bigint);
    // The type is given back once the parameter and the return type are both set; the function no
    // longer needs this handle.
    duckdb_destroy_logical_type(&bigint);
    duckdb_scalar_function_set_extra_info(function, &calls, nullptr);
    duckdb_scalar_function_set_function(function, counted);
    ASSERT_EQ(duckdb_register_scalar_function(detail::Access::state(session).db(), function),
              DuckDBSuccess);
    // Registering does not take over the handle, so it is released here while the registered
    // function stays usable.
    duckdb_destroy_scalar_function(&function);
}

// A failing run binds its query once. DuckDB evaluates the arguments of a table function while it
// binds, so binding again to place the error would do that work twice (a slow or large argument
// costs as much again, beyond the reach of a cancel); the counted function shows every pass.
TEST(Snapshot, AFailingQueryIsBoundOnce) {
    on_engine_stack([] {
        Session session = open_session();
        std::atomic<int> calls{0};
        register_counted(session, calls);
        // Each entry holds the query, the start of its error and the number of calls expected. The
        // first two parse and are bound, so the argument of range() is evaluated once; FROMM stops
        // the third in the parser, before any argument is evaluated.
        const std::tuple<const char*, const char*, int> runs[] = {
            {"SELECT nope FROM range(ko_counted(3))", "Binder Error", 1},
            {"SELECT *\nFROM range(ko_counted(3)) t(i)\nORDER BY 2", "Binder Error", 1},
            {"SELECT 1 FROMM range(ko_counted(3))", "Parser Error", 0},
        };
        for (const auto& [sql, kind, passes] : runs) {
            SCOPED_TRACE(sql);
            // The counter is shared by the three runs, so it starts again from zero for each.
            calls = 0;
            auto failed = session.run(sql);
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().rfind(kind, 0), 0U) << failed.error();
            // The error must still carry its place in the query, so the single pass is not bought
            // by leaving the LINE part out.
            EXPECT_NE(failed.error().find("\n\nLINE "), std::string::npos) << failed.error();
            EXPECT_EQ(calls.load(), passes);
        }
    });
}

// Checks the order of sorted pages. Sort takes a column index counted from 0 and a flag that is
// true for descending. Nulls come last in both directions, and equal keys keep the query's order.
TEST(Snapshot, SortingBuildsOneCopyPerSetting) {
    on_engine_stack([] {
        Session session = open_session();
        // v: 3, NULL, 1, 2, NULL, 1 with labels in query order.
        ASSERT_TRUE(session
                        .run("SELECT * FROM (VALUES (3, 'a'), (NULL, 'b'), (1, 'c'), (2, 'd'), "
                             "(NULL, 'e'), (1, 'f')) t(v, label)")
                        .has_value());
        // Joins the label column of the first page into one string, so that an order of rows can
        // be compared at a glance.
        const auto labels = [&](const std::optional<Sort>& sort) {
            auto rows = session.page(0, sort);
            EXPECT_TRUE(rows.has_value()) << rows.error();
            std::string out;
            for (const Row& row : *rows) {
                out += row.at(1).value_or("?");
            }
            return out;
        };
        // The values sort as 3 (a), 2 (d), 1 (c, f) and then NULL (b, e), which reads "adcfbe".
        // The next line asks for the same sort again and must get the same answer.
        EXPECT_EQ(labels(Sort{0, true}), "adcfbe") << "descending, nulls last, ties in query order";
        EXPECT_EQ(labels(Sort{0, true}), "adcfbe");
        EXPECT_EQ(labels(Sort{0, false}), "cfdabe") << "ascending, nulls last";
        EXPECT_EQ(labels(Sort{1, true}), "fedcba");
        EXPECT_EQ(labels(std::nullopt), "abcdef") << "back to the query's order";

        // The result has two columns, so 2 is the first index out of range.
        auto invalid = session.page(0, Sort{2, false});
        ASSERT_FALSE(invalid.has_value());
        EXPECT_EQ(invalid.error(), "Invalid sort column.");
        // A refused sort is an error of that request alone: the result stays and can still be
        // paged.
        EXPECT_EQ(labels(std::nullopt), "abcdef");
        // The largest 64-bit index must be refused as well; adding one to it would wrap to 0 and
        // could slip past a range check.
        EXPECT_EQ(session.page(0, Sort{18446744073709551615ULL, false}).error(),
                  "Invalid sort column.");
    });
}

// Only seven keys are spread over 1,000 rows, so ties run across page edges, where an unstable
// order could repeat a row on one page and lose another.
TEST(Snapshot, SortedPagesCoverEveryRowOnce) {
    on_engine_stack([] {
        Session session = open_session();
        ASSERT_TRUE(session.run("SELECT i % 7 AS k, i AS id FROM range(1000) t(i)").has_value());
        std::vector<std::string> seen;
        for (std::uint64_t offset = 0; offset < 1000; offset += 100) {
            auto rows = session.page(offset, Sort{0, false});
            ASSERT_TRUE(rows.has_value()) << rows.error();
            ASSERT_EQ(rows->size(), 100U);
            for (const Row& row : *rows) {
                // Stored as "key/id". std::stoi stops at the slash, so "3/10" gives the key 3, and
                // the text after the slash gives the id 10.
                seen.push_back(*row[0] + "/" + *row[1]);
            }
        }
        // Keys ascend; within a key the ids keep the query's (ascending) order.
        for (std::size_t i = 1; i < seen.size(); ++i) {
            // Keys never fall and ids strictly rise within a key, so no row can occur twice. With
            // 1,000 rows collected from a result of 1,000, none can be missing either.
            const int key_before = std::stoi(seen[i - 1]);
            const int key = std::stoi(seen[i]);
            ASSERT_LE(key_before, key);
            if (key_before == key) {
                ASSERT_LT(std::stoi(seen[i - 1].substr(seen[i - 1].find('/') + 1)),
                          std::stoi(seen[i].substr(seen[i].find('/') + 1)));
            }
        }
    });
}

// A result of several row groups, written by parallel threads, pages in the query's order across
// the row groups' edges, sorted or not, and its total is every row.
TEST(Snapshot, PagesAcrossRowGroups) {
    on_engine_stack([] {
        auto opened = Session::with_limits(512, 4);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        Session& session = *opened;
        // The rows are the multiples of 3 under 1,200,000 in descending order, row k holding
        // 3 * (399,999 - k).
        constexpr std::uint64_t kRows = 400'000;
        auto preview = session.run(
            "SELECT i, 'v' || i AS label FROM range(1200000) t(i) WHERE i % 3 = 0 ORDER BY i DESC");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        EXPECT_EQ(preview->total, kRows);
        // DuckDB's row groups hold 122,880 rows by default. The pages at 122,830, 245,700 and
        // 368,600 each span an edge, at 122,880, 245,760 and 368,640, and the one at 122,880
        // starts right on one. The last offset leaves a page of 30 rows.
        const std::uint64_t offsets[] = {0,       122'830,     122'880,   245'700,
                                         368'600, kRows - 100, kRows - 30};
        for (const std::optional<Sort>& sort :
             {std::optional<Sort>{}, std::optional<Sort>{Sort{0, false}}}) {
            for (const std::uint64_t offset : offsets) {
                SCOPED_TRACE(fmt::format("offset {} sorted {}", offset, sort.has_value()));
                auto rows = session.page(offset, sort);
                ASSERT_TRUE(rows.has_value()) << rows.error();
                ASSERT_EQ(rows->size(), std::min<std::uint64_t>(100, kRows - offset));
                for (std::size_t k = 0; k < rows->size(); ++k) {
                    const std::uint64_t at = offset + k;
                    // Sorted ascending, the row at position 0 holds 0; in the query's order it
                    // holds 3 * 399,999 = 1,199,997. The value follows from the position alone, so
                    // a row out of place is noticed at once.
                    const std::uint64_t value = sort ? 3 * at : 3 * (kRows - 1 - at);
                    ASSERT_EQ((*rows)[k], (Row{Cell(std::to_string(value)),
                                               Cell("v" + std::to_string(value))}));
                }
            }
        }
    });
}

TEST(Snapshot, ResultWithItsOwnRowidColumn) {
    // A table in DuckDB has a rowid pseudocolumn, and a real column of that name, in whatever
    // letter case, hides it. Here the column runs 1, 0, 2, 1, 0, 2 and so on, so paging that took
    // it for the row's position would return the wrong rows.
    on_engine_stack([] {
        Session session = open_session();
        // The result's RowID values run against the row order and repeat.
        auto preview = session.run("SELECT (250 - i) % 3 AS RowID, i AS n FROM range(250) t(i)");
        ASSERT_TRUE(preview.has_value()) << preview.error();
        for (const std::optional<Sort>& sort :
             {std::optional<Sort>{}, std::optional{Sort{0, false}}, std::optional{Sort{0, true}}}) {
            std::vector<int> ns;
            // Three pages of 100, 100 and 50 rows gather the whole result; only n is kept, as the
            // key can be worked out from it.
            for (std::uint64_t offset = 0; offset < 300; offset += 100) {
                auto rows = session.page(offset, sort);
                ASSERT_TRUE(rows.has_value()) << rows.error();
                for (const Row& row : *rows) {
                    ns.push_back(std::stoi(*row[1]));
                }
            }
            ASSERT_EQ(ns.size(), 250U);
            auto beyond = session.page(18446744073709551615ULL, sort);
            ASSERT_TRUE(beyond.has_value()) << beyond.error();
            EXPECT_TRUE(beyond->empty());
            if (!sort) {
                for (int i = 0; i < 250; ++i) {
                    ASSERT_EQ(ns[i], i);
                }
            } else {
                // Ties of the sort key keep the snapshot order: within each key, n ascends.
                std::vector<int> sorted = ns;
                // Sorting a copy and comparing it with 0 to 249 shows that no row is missing or
                // repeated, while ns itself keeps the page order for the check after it.
                std::sort(sorted.begin(), sorted.end());
                for (int i = 0; i < 250; ++i) {
                    ASSERT_EQ(sorted[i], i) << "every row exactly once";
                }
                for (std::size_t i = 1; i < ns.size(); ++i) {
                    // Works the key out again from n with the query's own formula, to find
                    // neighbours that tie.
                    if ((250 - ns[i - 1]) % 3 == (250 - ns[i]) % 3) {
                        ASSERT_LT(ns[i - 1], ns[i]);
                    }
                }
            }
        }
    });
}

TEST(Snapshot, ColumnLimitsApplyToResults) {
    on_engine_stack([] {
        Session session = open_session();
        // Builds a query with exactly count columns, named c0 to c(count - 1).
        const auto select_of = [](int count) {
            std::string sql = "SELECT 0 AS c0";
            for (int i = 1; i < count; ++i) {
                sql += fmt::format(", {} AS c{}", i, i);
            }
            return sql;
        };
        // 128 columns is the most a result may have, and 129 is the first count refused.
        auto wide = session.run(select_of(128));
        ASSERT_TRUE(wide.has_value()) << wide.error();
        EXPECT_EQ(wide->columns.size(), 128U);
        EXPECT_EQ(wide->rows[0].size(), 128U);
        auto too_wide = session.run(select_of(129));
        ASSERT_FALSE(too_wide.has_value());
        EXPECT_EQ(too_wide.error(), "Use 1–128 columns with names up to 1,024 bytes each.");
        // Being too wide counts as a failed run, so the 128-column result from before is gone as
        // well.
        EXPECT_EQ(session.page(0, std::nullopt).error(), "Run a query first.");
    });
}

// A query may name two columns alike; the snapshot table cannot, so DuckDB renames the later ones
// (suffix "_1", "_2", ... ignoring case, past names already taken) and the result shows those
// names.
TEST(Snapshot, RepeatedColumnNamesAreRenamedInTheSnapshot) {
    on_engine_stack([] {
        Session session = open_session();
        // In the third case the second "a" takes a_1 first, so the column that the query itself
        // named a_1 has to become a_1_1. In the fourth a_1 is taken from the start, and the last
        // "a" moves on to a_2.
        const struct {
            const char* sql;
            std::vector<std::string> names;
        } cases[] = {
            {"SELECT 1 AS a, 2 AS a", {"a", "a_1"}},
            {"SELECT 1 AS a, 2 AS A", {"a", "A_1"}},
            {"SELECT 1 AS a, 2 AS a, 3 AS a_1", {"a", "a_1", "a_1_1"}},
            {"SELECT 1 AS a_1, 2 AS a, 3 AS a", {"a_1", "a", "a_2"}},
            {"SELECT * FROM (VALUES (1)) x(id), (VALUES (2)) y(id)", {"id", "id_1"}},
        };
        for (const auto& c : cases) {
            auto preview = session.run(c.sql);
            ASSERT_TRUE(preview.has_value()) << c.sql << ": " << preview.error();
            std::vector<std::string> names;
            for (const Column& column : preview->columns) {
                names.push_back(column.name);
            }
            EXPECT_EQ(names, c.names) << c.sql;
            ASSERT_EQ(preview->rows.size(), 1U);
            EXPECT_EQ(preview->rows[0].size(), c.names.size()) << c.sql;
            // The second column is 2 in every case, so renaming must not move values to another
            // column.
            EXPECT_EQ(preview->rows[0][1], "2") << c.sql;
        }
    });
}

TEST(Snapshot, LargeQueriesEndInAnAnswerOrAnError) {
    on_engine_stack([] {
        Session session = open_session();
        std::string sum = "SELECT 1";
        for (int i = 1; i < 400; ++i) {
            sum += " + 1";
        }
        // One plus 399 further ones gives 400: a long chain of operators within the limits still
        // gets its answer.
        auto added = session.run(sum + " AS total");
        ASSERT_TRUE(added.has_value()) << added.error();
        EXPECT_EQ(added->rows[0][0], "400");

        // Nesting as deep as the size limit allows is refused by DuckDB, not by a crash.
        const std::size_t depth = (400'000 - 8) / 2;
        // The text is 7 + 199,996 + 1 + 199,996 = 400,000 bytes, exactly the longest the rule on
        // query text lets through. One more byte and it would be refused before DuckDB saw it.
        std::string nested = "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')');
        nested.resize(std::min<std::size_t>(nested.size(), 400'000));
        EXPECT_FALSE(session.run(nested).has_value());
        std::string listed = "SELECT [";
        // Opens lists without closing them and stops at 399,000 bytes, under the limit on length,
        // so that the nesting is what gets tested.
        while (listed.size() < 399'000) {
            listed += "[";
        }
        EXPECT_FALSE(session.run(listed).has_value());
    });
}

}  // namespace
}  // namespace korvelle::engine
