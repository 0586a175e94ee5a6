/*
 * Checks what a session reports about its tables (names, kinds, columns, row counts) and how the
 * built-in sample tables come into being. Test bodies run through on_engine_stack and open their
 * own sessions, so no table carries over from one test to the next. Files are written to a Scratch
 * folder, opened as a Source, imported under a chosen table name and read back through tables(),
 * count() or run(). Failures arrive as error texts, which are compared in full or by a telling
 * fragment.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/session.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::on_engine_stack;
using testing::open_session;
using testing::Scratch;
using testing::write_file;

// Imports the file at path as a single table. A failure to open comes back in the same form as a
// failed import, so callers check one result for both steps. The table is named by the argument
// and not by the file: Data.JSONL becomes zeta.
tl::expected<void, std::string> import_one(Session& session, const std::string& name,
                                           const std::filesystem::path& path) {
    auto source = Source::open(path);
    if (!source) {
        return tl::unexpected(source.error());
    }
    std::vector<std::pair<std::string, Source>> files;
    // The source moves into the list and the list into the session, so neither may be used here
    // afterwards.
    files.emplace_back(name, std::move(*source));
    return session.import_files(std::move(files));
}

TEST(Listing, TablesWithKindsCountsAndColumns) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open_session();
        auto empty = session.tables();
        ASSERT_TRUE(empty.has_value()) << empty.error();
        EXPECT_TRUE(empty->empty());

        // The engine's own result tables never show.
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        // Asks for a sorted page too, so that whatever the session keeps for paging is also shown
        // to stay out of the listing.
        ASSERT_TRUE(session.page(0, Sort{0, true}).has_value());
        EXPECT_TRUE(session.tables()->empty());

        // The upper-case ending shows that the kind does not depend on the case of the extension.
        write_file(scratch / "Data.JSONL", "{\"k\":1}\n{\"k\":2}\n");
        write_file(scratch / "b.csv", "x,y\n1,a\n");
        // Imported in the reverse of the expected order, so the listing below cannot pass by
        // keeping the order of import.
        ASSERT_TRUE(import_one(session, "zeta", scratch / "Data.JSONL").has_value());
        ASSERT_TRUE(import_one(session, "beta", scratch / "b.csv").has_value());
        ASSERT_TRUE(session.sample().has_value());

        auto tables = session.tables();
        ASSERT_TRUE(tables.has_value()) << tables.error();
        std::vector<std::string> summary;
        for (const Dataset& dataset : *tables) {
            summary.push_back(fmt::format("{} {} {} {}", dataset.name, dataset.kind,
                                          dataset.columns.size(), dataset.count));
        }
        // Comparing the whole vector fixes the order and rules out extra tables. The two records
        // with the single key k give "zeta JSONL 1 2": one column, two rows.
        EXPECT_EQ(summary, (std::vector<std::string>{"beta CSV 2 1", "customers Sample 5 5000",
                                                     "orders Sample 7 50000", "zeta JSONL 1 2"}));
        EXPECT_EQ(tables->front().columns,
                  (std::vector<Column>{{"x", "BIGINT"}, {"y", "VARCHAR"}}));

        // After a reload the listing shows the new content under the same kind.
        write_file(scratch / "b.csv", "x,y,z\n1,a,true\n2,b,false\n3,c,true\n");
        // Only the table name is passed, so the session itself has to know which file beta came
        // from. The file went from two columns and one row to three of each.
        ASSERT_TRUE(session.reload("beta").has_value());
        auto reloaded = session.tables();
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(reloaded->front().kind, "CSV");
        EXPECT_EQ(reloaded->front().count, 3U);
        EXPECT_EQ(reloaded->front().columns.back(), (Column{"z", "BOOLEAN"}));
    });
}

TEST(Listing, Counts) {
    on_engine_stack([] {
        Session session = open_session();
        ASSERT_TRUE(session.sample().has_value());
        EXPECT_EQ(session.count("orders"), 50000U);
        EXPECT_EQ(session.count("customers"), 5000U);
        // Upper case is refused although DuckDB matches table names regardless of case. A
        // well-formed name without a table passes the name rule and fails later, with DuckDB's own
        // Catalog Error.
        EXPECT_EQ(session.count("Orders").error(), "Invalid table name.");
        EXPECT_EQ(session.count("x\"; DROP TABLE orders").error(), "Invalid table name.");
        auto missing = session.count("nothing");
        ASSERT_FALSE(missing.has_value());
        EXPECT_NE(missing.error().find("Catalog Error"), std::string::npos) << missing.error();
    });
}

TEST(Sample, CreatesTwoRelatedTablesOnce) {
    on_engine_stack([] {
        Session session = open_session();
        ASSERT_TRUE(session.sample().has_value());
        EXPECT_TRUE(session.has_sample());
        // Sample tables do not count as imported, although tables() lists them.
        EXPECT_TRUE(session.imported().empty());

        // The anti join keeps orders whose customer_id has no match, so 0 means that each order
        // belongs to a customer.
        auto orphans = session.run(
            "SELECT count(*) AS n FROM orders o ANTI JOIN customers c USING (customer_id)");
        ASSERT_TRUE(orphans.has_value()) << orphans.error();
        EXPECT_EQ(orphans->rows[0][0], "0");
        auto ranges = session.run(
            "SELECT min(amount)::VARCHAR || '..' || max(amount)::VARCHAR, min(order_date), "
            "max(order_date), count(DISTINCT product), count(DISTINCT status), min(quantity), "
            "max(quantity) FROM orders");
        ASSERT_TRUE(ranges.has_value()) << ranges.error();
        const Row& row = ranges->rows[0];
        EXPECT_EQ(row[3], "8");
        EXPECT_EQ(row[4], "3");
        EXPECT_EQ(row[5], "1");
        EXPECT_EQ(row[6], "5");
        // Dates written year first sort as text in date order, so comparing strings is enough.
        EXPECT_GE(*row[1], "2025-01-01");
        EXPECT_LE(*row[2], "2026-12-01");

        // The second call must fail on the existing customers table and leave the first sample as
        // it was.
        auto again = session.sample();
        ASSERT_FALSE(again.has_value());
        EXPECT_NE(again.error().find("customers"), std::string::npos) << again.error();
        EXPECT_TRUE(session.has_sample());
        EXPECT_EQ(session.count("customers"), 5000U);
        EXPECT_EQ(session.count("orders"), 50000U);
    });
}

// The sample is all or nothing: when orders is taken, customers must not remain either.
TEST(Sample, RolledBackWhenOrdersExists) {
    on_engine_stack([] {
        Scratch scratch;
        // One row, so the final count of 1 proves that this table survived and not one of 50000
        // rows.
        write_file(scratch / "orders.csv", "a\n1\n");
        Session session = open_session();
        ASSERT_TRUE(import_one(session, "orders", scratch / "orders.csv").has_value());
        auto sample = session.sample();
        ASSERT_FALSE(sample.has_value());
        EXPECT_NE(sample.error().find("orders"), std::string::npos) << sample.error();
        EXPECT_FALSE(session.has_sample());
        EXPECT_FALSE(session.count("customers").has_value()) << "customers is rolled back";
        EXPECT_EQ(session.count("orders"), 1U);
    });
}

TEST(Sample, IsTheSameInEverySession) {
    on_engine_stack([] {
        // Hashes each row as a whole and adds the hashes up, so the digest does not depend on the
        // order in which rows are read.
        const char* digest =
            "SELECT (SELECT sum(hash(c)) FROM customers c)::VARCHAR || '/' || "
            "(SELECT sum(hash(o)) FROM orders o)::VARCHAR AS d";
        std::string first;
        for (int i = 0; i < 2; ++i) {
            Session session = open_session();
            ASSERT_TRUE(session.sample().has_value());
            auto preview = session.run(digest);
            ASSERT_TRUE(preview.has_value()) << preview.error();
            if (i == 0) {
                first = *preview->rows[0][0];
            } else {
                EXPECT_EQ(*preview->rows[0][0], first);
            }
        }
    });
}

}  // namespace
}  // namespace korvelle::engine
