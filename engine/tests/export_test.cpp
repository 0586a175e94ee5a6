/*
 * Tests Session::export_to through the public interface: run() fills the snapshot, export_to()
 * writes it, and the file is read back as text, by a JSON parser or by a separate query through
 * plain_duckdb. The bodies run inside on_engine_stack, each with its own scratch folder and
 * session. Besides the content, the tests look at what is left in the destination folder and in
 * the session's temporary folder, where a stray file would show up in entries().
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/session.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::entries;
using testing::on_engine_stack;
using testing::plain_duckdb;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

constexpr const char* kProtected = "Choose a new filename. Existing files are protected.";

Session open() {
    auto session = Session::with_limits(512, 2);
    // Throws because the ASSERT macros need a function returning void, and this one returns a
    // Session.
    if (!session) {
        throw std::runtime_error(session.error());
    }
    return std::move(*session);
}

TEST(Export, NeedsACurrentResult) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open();
        EXPECT_EQ(session.export_to(Format::CSV, scratch / "a.csv").error(), "Run a query first.");
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        // The semicolon makes run() refuse the text, but it has already reset the current columns
        // by then, so the earlier result no longer counts and the next export fails as if nothing
        // had been run.
        ASSERT_FALSE(session.run("SELECT 1;").has_value());
        EXPECT_EQ(session.export_to(Format::CSV, scratch / "a.csv").error(), "Run a query first.");
        EXPECT_TRUE(entries(scratch.path()).empty());
    });
}

TEST(Export, NeverReplacesAnything) {
    on_engine_stack([] {
        Scratch scratch;
        write_file(scratch / "taken.csv", "keep");
        std::filesystem::create_directory(scratch / "folder.csv");
        std::filesystem::create_symlink(scratch / "taken.csv", scratch / "link.csv");
        std::filesystem::create_symlink(scratch / "nowhere", scratch / "dangling.csv");
        Session session = open();
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        for (const char* name : {"taken.csv", "folder.csv", "link.csv"}) {
            EXPECT_EQ(session.export_to(Format::CSV, scratch / name).error(), kProtected) << name;
        }
        // A dangling link passes the first look but the final move still refuses to replace it.
        auto dangling = session.export_to(Format::CSV, scratch / "dangling.csv");
        ASSERT_FALSE(dangling.has_value());
        EXPECT_EQ(dangling.error(), "File exists");
        EXPECT_EQ(read_file(scratch / "taken.csv"), "keep");
        EXPECT_TRUE(std::filesystem::is_symlink(scratch / "dangling.csv"));
        EXPECT_EQ(entries(scratch.path()),
                  (std::vector<std::string>{"dangling.csv", "folder.csv", "link.csv", "taken.csv"}))
            << "no temporary file is left";
        EXPECT_TRUE(entries(session.temp_path()).empty()) << "no output file is left";

        auto no_folder = session.export_to(Format::CSV, scratch / "missing" / "a.csv");
        ASSERT_FALSE(no_folder.has_value());
        // The path in the message shows that the temporary file is created next to the
        // destination, under a name starting with .tmp, of which only that start is compared.
        EXPECT_NE(no_folder.error().find(" at path \"" + (scratch / "missing").string() + "/.tmp"),
                  std::string::npos)
            << no_folder.error();
        EXPECT_EQ(session.export_to(Format::CSV, "relative.csv").error(), "Invalid destination.");
        EXPECT_TRUE(entries(session.temp_path()).empty());
    });
}

TEST(Export, WritesTheWholeSnapshotInQueryOrder) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open();
        // range(3) gives ids 0, 1 and 2, and the text of id 2 has 600 characters, more than the
        // 512 a page keeps, so an export that went through page() would come out cut.
        ASSERT_TRUE(session
                        .run("SELECT i AS id, CASE WHEN i = 2 THEN repeat('y', 600) ELSE 'v' || i "
                             "END AS text FROM range(3) t(i)")
                        .has_value());
        // The grid's sort has no effect on the file.
        ASSERT_TRUE(session.page(0, Sort{0, true}).has_value());

        ASSERT_TRUE(session.export_to(Format::CSV, scratch / "out.csv").has_value());
        EXPECT_EQ(read_file(scratch / "out.csv"),
                  "id,text\n0,v0\n1,v1\n2," + std::string(600, 'y') + "\n");

        ASSERT_TRUE(session.export_to(Format::JSON, scratch / "out.json").has_value());
        const auto rows = nlohmann::json::parse(read_file(scratch / "out.json"));
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), 3U);
        EXPECT_EQ(rows[0], nlohmann::json::parse(R"({"id":0,"text":"v0"})"));
        EXPECT_EQ(rows[2]["text"], std::string(600, 'y'));

        ASSERT_TRUE(session.export_to(Format::Parquet, scratch / "out.parquet").has_value());
        // Each id is paired with its text length: v0 and v1 give 2, the long text 600. BIGINT
        // shows that the column kept its type, where a page would have turned it into text.
        EXPECT_EQ(plain_duckdb(fmt::format("SELECT string_agg(id || ':' || length(text), ',' "
                                           "ORDER BY id) || '/' || typeof(any_value(id)) FROM '{}'",
                                           (scratch / "out.parquet").string())),
                  "0:2,1:2,2:600/BIGINT");

        for (const char* name : {"out.csv", "out.json", "out.parquet"}) {
            struct stat status {};
            ASSERT_EQ(::stat((scratch / name).c_str(), &status), 0);
            // 0600 leaves the file readable and writable by its owner alone.
            EXPECT_EQ(status.st_mode & 0777, 0600U) << name;
        }
        EXPECT_EQ(entries(scratch.path()),
                  (std::vector<std::string>{"out.csv", "out.json", "out.parquet"}));
        EXPECT_TRUE(entries(session.temp_path()).empty());
        EXPECT_TRUE(session.columns().has_value()) << "the result stays current";
        // Column 0 descending puts id 2 first; the sorted page still works after three exports.
        EXPECT_EQ(session.page(0, Sort{0, true})->front()[0], "2");
    });
}

TEST(Export, JsonStaysValidForNonFiniteNumbers) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open();
        // Puts non-finite numbers at the top level, in a list and in a struct, next to a string
        // that merely spells them and has to survive.
        ASSERT_TRUE(session
                        .run("SELECT * FROM (VALUES ('nan'::DOUBLE, ['inf'::DOUBLE, 1.5], "
                             "{'x': '-inf'::FLOAT}, 'NaN Infinity'), (2.5, [], {'x': 1}, 's')) "
                             "t(d, l, s, text)")
                        .has_value());
        ASSERT_TRUE(session.export_to(Format::JSON, scratch / "out.json").has_value());
        nlohmann::json rows;
        // JSON has no literal for NaN or infinity, so a bare one in the file would make the parser
        // throw here.
        ASSERT_NO_THROW(rows = nlohmann::json::parse(read_file(scratch / "out.json")));
        EXPECT_EQ(rows, nlohmann::json::parse(
                            R"([{"d":null,"l":[null,1.5],"s":{"x":null},"text":"NaN Infinity"},
                                {"d":2.5,"l":[],"s":{"x":1.0},"text":"s"}])"));

        // CSV and Parquet keep the values as they are.
        ASSERT_TRUE(session.export_to(Format::CSV, scratch / "out.csv").has_value());
        // The header line takes 11 of the 20 characters, leaving 9 for nan,"[inf; the list is
        // quoted because its text contains a comma.
        EXPECT_EQ(read_file(scratch / "out.csv").substr(0, 20), "d,l,s,text\nnan,\"[inf");
        ASSERT_TRUE(session.export_to(Format::Parquet, scratch / "out.parquet").has_value());
        EXPECT_EQ(plain_duckdb(fmt::format("SELECT count(*) FILTER (WHERE isnan(d)) FROM '{}'",
                                           (scratch / "out.parquet").string())),
                  "1");
    });
}

}  // namespace
}  // namespace korvelle::engine
