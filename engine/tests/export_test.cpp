/*
 * Exercises the export of a session's current result to CSV, JSON and Parquet: what is written,
 * what is refused and what remains on disk afterwards. The cases run a query, export its snapshot
 * and compare the file with literal text, parsed JSON or the file plain_duckdb writes for the same
 * rows. Work with a session happens inside on_engine_stack, and folder listings after successes
 * and failures show whether stray files were left. Since an export refuses a name that exists,
 * loops that reuse a name remove the file between rounds. The cases that need a second file system
 * use /dev/shm where it is present.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/detail/finite.h"
#include "engine/detail/state.h"
#include "engine/session.h"
#include "engine/source.h"
#include "engine/tests/support.h"

namespace korvelle::engine {
namespace {

using testing::entries;
using testing::on_engine_stack;
using testing::open_session;
using testing::plain_duckdb;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

constexpr const char* kProtected = "Choose a new filename. Existing files are protected.";

TEST(Export, NeedsACurrentResult) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open_session();
        EXPECT_EQ(session.export_to(Format::CSV, scratch / "a.csv").error(), "Run a query first.");
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        // The semicolon makes run refuse this text, but run drops the current columns before it
        // looks at the query. The earlier successful result is therefore no longer current, and
        // the export below must answer as if nothing had been run.
        ASSERT_FALSE(session.run("SELECT 1;").has_value());
        EXPECT_EQ(session.export_to(Format::CSV, scratch / "a.csv").error(), "Run a query first.");
        EXPECT_TRUE(entries(scratch.path()).empty());
    });
}

TEST(Export, NeverReplacesAnything) {
    on_engine_stack([] {
        Scratch scratch;
        // Four ways for a name to be taken: a file, a folder, a link to a file and a link to
        // nothing. The last differs because a check that follows links finds no target and takes
        // the name for free.
        write_file(scratch / "taken.csv", "keep");
        std::filesystem::create_directory(scratch / "folder.csv");
        std::filesystem::create_symlink(scratch / "taken.csv", scratch / "link.csv");
        std::filesystem::create_symlink(scratch / "nowhere", scratch / "dangling.csv");
        Session session = open_session();
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        for (const char* name : {"taken.csv", "folder.csv", "link.csv"}) {
            EXPECT_EQ(session.export_to(Format::CSV, scratch / name).error(), kProtected) << name;
        }
        // A dangling link passes the first look but the final move still refuses to replace it.
        auto dangling = session.export_to(Format::CSV, scratch / "dangling.csv");
        ASSERT_FALSE(dangling.has_value());
        // This is the system's text for EEXIST and not kProtected, which shows that the refusal
        // came from the later step and not from the first look.
        EXPECT_EQ(dangling.error(), "File exists");
        EXPECT_EQ(read_file(scratch / "taken.csv"), "keep");
        EXPECT_TRUE(std::filesystem::is_symlink(scratch / "dangling.csv"));
        EXPECT_EQ(entries(scratch.path()),
                  (std::vector<std::string>{"dangling.csv", "folder.csv", "link.csv", "taken.csv"}))
            << "no temporary file is left";
        EXPECT_TRUE(entries(session.temp_path()).empty()) << "no output file is left";

        // With the parent folder missing, the failure arises while the temporary file beside the
        // destination is made. The message is compared only up to "/.tmp", leaving the rest of the
        // temporary name open.
        auto no_folder = session.export_to(Format::CSV, scratch / "missing" / "a.csv");
        ASSERT_FALSE(no_folder.has_value());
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
        Session session = open_session();
        // The 600 characters exceed the 512 to which a page cuts its cells, so a file built from
        // page cells instead of the snapshot would come out short in the third row.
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
        // Packs the Parquet file into one string of id:length pairs and the type of id. "v0" and
        // "v1" have length 2 and the repeated text 600, and the BIGINT at the end shows that the
        // column kept its type instead of becoming text.
        EXPECT_EQ(plain_duckdb(fmt::format("SELECT string_agg(id || ':' || length(text), ',' "
                                           "ORDER BY id) || '/' || typeof(any_value(id)) FROM '{}'",
                                           (scratch / "out.parquet").string())),
                  "0:2,1:2,2:600/BIGINT");

        for (const char* name : {"out.csv", "out.json", "out.parquet"}) {
            struct stat status {};
            ASSERT_EQ(::stat((scratch / name).c_str(), &status), 0);
            // The mask drops the file type bits and keeps the permissions, which must be read and
            // write for the owner and nothing for others, in all three formats.
            EXPECT_EQ(status.st_mode & 0777, 0600U) << name;
        }
        EXPECT_EQ(entries(scratch.path()),
                  (std::vector<std::string>{"out.csv", "out.json", "out.parquet"}));
        EXPECT_TRUE(entries(session.temp_path()).empty());
        EXPECT_TRUE(session.columns().has_value()) << "the result stays current";
        // Descending order over the ids 0, 1 and 2 puts 2 first, so sorted pages can still be read
        // after three exports that wrote the rows in query order.
        EXPECT_EQ(session.page(0, Sort{0, true})->front()[0], "2");
    });
}

// DuckDB writes `output` itself, never a file beside it (which the sealed database could not
// create): an `output` left over from an export that was cut short is overwritten whole.
TEST(Export, OverwritesALeftOverOutputWhole) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open_session();
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        const struct {
            Format format;
            const char* name;
        } cases[] = {
            {Format::CSV, "a.csv"}, {Format::JSON, "a.json"}, {Format::Parquet, "a.parquet"}};
        for (const auto& c : cases) {
            // The leftover is far longer than the one-row results: the CSV needs 4 bytes,
            // "a\n1\n". Writing over it without cutting it off would leave a tail of z in the
            // exported file, which the comparisons after the loop would show.
            write_file(session.temp_path() / "output", std::string(100'000, 'z'));
            auto exported = session.export_to(c.format, scratch / c.name);
            ASSERT_TRUE(exported.has_value()) << c.name << ": " << exported.error();
            EXPECT_TRUE(entries(session.temp_path()).empty()) << c.name;
        }
        EXPECT_EQ(read_file(scratch / "a.csv"), "a\n1\n");
        EXPECT_EQ(nlohmann::json::parse(read_file(scratch / "a.json")),
                  nlohmann::json::parse(R"([{"a":1}])"));
        EXPECT_EQ(plain_duckdb(fmt::format("SELECT a FROM '{}'", (scratch / "a.parquet").string())),
                  "1");
    });
}

TEST(Export, JsonStaysValidForNonFiniteNumbers) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open_session();
        // Non-finite values stand at three depths: in a column, in a list and in a struct. The
        // text column spells the same words inside a string, where they are ordinary characters
        // and must survive, so replacing words without regard to quotes would fail here.
        ASSERT_TRUE(session
                        .run("SELECT * FROM (VALUES ('nan'::DOUBLE, ['inf'::DOUBLE, 1.5], "
                             "{'x': '-inf'::FLOAT}, 'NaN Infinity'), (2.5, [], {'x': 1}, 's')) "
                             "t(d, l, s, text)")
                        .has_value());
        ASSERT_TRUE(session.export_to(Format::JSON, scratch / "out.json").has_value());
        nlohmann::json rows;
        ASSERT_NO_THROW(rows = nlohmann::json::parse(read_file(scratch / "out.json")));
        EXPECT_EQ(rows, nlohmann::json::parse(
                            R"([{"d":null,"l":[null,1.5],"s":{"x":null},"text":"NaN Infinity"},
                                {"d":2.5,"l":[],"s":{"x":1.0},"text":"s"}])"));

        // CSV and Parquet keep the values as they are.
        ASSERT_TRUE(session.export_to(Format::CSV, scratch / "out.csv").has_value());
        // The header with its newline takes 11 characters and nan,"[inf another 9, which makes the
        // 20 compared. The list is quoted because its text contains a comma.
        EXPECT_EQ(read_file(scratch / "out.csv").substr(0, 20), "d,l,s,text\nnan,\"[inf");
        ASSERT_TRUE(session.export_to(Format::Parquet, scratch / "out.parquet").has_value());
        EXPECT_EQ(plain_duckdb(fmt::format("SELECT count(*) FILTER (WHERE isnan(d)) FROM '{}'",
                                           (scratch / "out.parquet").string())),
                  "1");
    });
}

// JSON values keep the spelling of the file they were read from, so a field whose type changes
// between rows brings non-finite words of every spelling DuckDB reads into a JSON column, at its
// top and nested inside it.
TEST(Export, JsonValuesWithNonFiniteNumbersBecomeNull) {
    const char* spellings[] = {"nan", "NaN",  "NAN",      "nAn",      "-nan",      "inf",
                               "INF", "-Inf", "Infinity", "infinity", "-INFINITY", "iNf"};
    on_engine_stack([&] {
        Scratch scratch;
        // A string, a number, bare words and objects under the same key leave v without one common
        // type, so the import gives the column the type JSON. The check on columns[1] below
        // confirms this, since the case would prove little with another type.
        std::string lines = "{\"id\":0,\"v\":\"text\"}\n{\"id\":1,\"v\":2.5}\n";
        nlohmann::json expected = nlohmann::json::array();
        expected.push_back({{"id", 0}, {"v", "text"}});
        expected.push_back({{"id", 1}, {"v", 2.5}});
        int id = 2;
        for (const char* word : spellings) {
            lines += fmt::format("{{\"id\":{},\"v\":{}}}\n", id, word);
            // The line is formatted before id++ moves the counter on, so the file and the expected
            // rows stay in step. Starting from 2, each spelling takes two ids: "nan" gets 2 for
            // the bare word and 3 for the nested form, "NaN" gets 4 and 5.
            expected.push_back({{"id", id++}, {"v", nullptr}});
            // Doubled braces are fmt's way to write one brace. For "nan" the line reads
            // {"id":3,"v":{"a":[1,nan,"nan"],"b":{"c":nan}}}: the two bare words must become null,
            // and the quoted one must stay a string.
            lines += fmt::format("{{\"id\":{},\"v\":{{\"a\":[1,{},\"{}\"],\"b\":{{\"c\":{}}}}}}}\n",
                                 id, word, word, word);
            expected.push_back(
                {{"id", id++},
                 {"v",
                  {{"a", nlohmann::json::array({1, nullptr, word})}, {"b", {{"c", nullptr}}}}}});
        }
        write_file(scratch / "mixed.ndjson", lines);
        Session session = open_session();
        auto source = Source::open(scratch / "mixed.ndjson");
        ASSERT_TRUE(source.has_value()) << source.error();
        std::vector<std::pair<std::string, Source>> files;
        // The first half of the pair is the name under which the queries below read the table. The
        // source is moved in because it owns the open descriptor.
        files.emplace_back("mixed", std::move(*source));
        ASSERT_TRUE(session.import_files(std::move(files)).has_value());

        // The row with id 2 holds the first bare word, so the second query carries one JSON nan
        // into a list and a struct. The third builds its JSON values by casts, without a file, and
        // expects null at the top as well as inside a nested array.
        const std::pair<const char*, nlohmann::json> cases[] = {
            {"SELECT id, v FROM mixed ORDER BY id", expected},
            // JSON values inside a list and a struct, and the JSON column beside a double.
            {"SELECT [v] AS l, {'s': v} AS s, 'nan'::DOUBLE AS d FROM mixed WHERE id = 2",
             nlohmann::json::parse(R"([{"l":[null],"s":{"s":null},"d":null}])")},
            {"SELECT '-Inf'::JSON AS j, ['NAN'::JSON, '[1,inf]'::JSON] AS l",
             nlohmann::json::parse(R"([{"j":null,"l":[null,[1,null]]}])")},
        };
        for (const auto& [query, rows] : cases) {
            SCOPED_TRACE(query);
            auto preview = session.run(query);
            ASSERT_TRUE(preview.has_value()) << preview.error();
            // Only the first query has the JSON column itself in second place. In the other two
            // that place holds a struct or a list.
            if (std::string_view(query).find("FROM mixed ORDER") != std::string_view::npos) {
                EXPECT_EQ(preview->columns[1].type, "JSON");
            }
            const auto out = scratch / "out.json";
            ASSERT_TRUE(session.export_to(Format::JSON, out).has_value());
            nlohmann::json parsed;
            ASSERT_NO_THROW(parsed = nlohmann::json::parse(read_file(out))) << read_file(out);
            EXPECT_EQ(parsed, rows);
            // The next round exports to the same name, and an export refuses a destination that
            // exists.
            std::filesystem::remove(out);
        }
    });
}

// The JSON file equals DuckDB's own JSON of the same table with the non-finite words replaced by
// null, byte for byte: same keys in the same order, same number formatting, same rows.
TEST(Export, JsonOfFloatingPointColumnsEqualsTheFilteredText) {
    // The rows pair non-finite values with numbers whose text is easy to get wrong: the largest
    // and smallest magnitudes, negative zero, and 16777217, which a FLOAT cannot hold exactly. The
    // column names add a quote, a space and a keyword, and the one called rowid hides DuckDB's own
    // row id, so pages of this result take the LIMIT and OFFSET way.
    const std::string mixed =
        "SELECT * FROM (VALUES "
        "(1, 'nan'::DOUBLE, 'nan'::FLOAT, 'NaN', 'nan'::DOUBLE), "
        "(2, 'inf'::DOUBLE, 'inf'::FLOAT, 'Infinity', 1.0::DOUBLE), "
        "(3, '-inf'::DOUBLE, '-inf'::FLOAT, '-Infinity', '-inf'::DOUBLE), "
        "(4, NULL, NULL, NULL, NULL), "
        "(5, 1.5::DOUBLE, 0.1::FLOAT, 'x', 2.0::DOUBLE), "
        "(6, 1.7976931348623157e308::DOUBLE, 3.4028235e38::FLOAT, '', -0.0::DOUBLE), "
        "(7, 5e-324::DOUBLE, 1e-45::FLOAT, 'a\"b', -1e-7::DOUBLE), "
        "(8, -0.0::DOUBLE, -0.0::FLOAT, 'z', 123456789012345680000.0::DOUBLE), "
        "(9, 0.1::DOUBLE, 16777217::FLOAT, 'é', -2.2250738585072014e-308::DOUBLE)) "
        "t(id, \"dou\"\"ble\", \"Float Col\", \"select\", \"rowid\")";
    // The third case has nothing to replace: NaN is a string there and Infinity a column name, so
    // the file must equal DuckDB's own text unchanged. The fourth puts a top-level double beside
    // nested ones, so that both kinds occur in the same row.
    const std::pair<const char*, std::string> cases[] = {
        {"top-level doubles and floats beside other columns", mixed},
        {"only a double", "SELECT unnest(['nan', 'inf', '-inf', '1e300', '-2.5'])::DOUBLE AS d"},
        {"no floating point at all", "SELECT 'NaN' AS \"Infinity\", 1 AS n, [1, 2] AS l"},
        {"a top-level double beside a nested one",
         "SELECT 'nan'::DOUBLE AS d, ['inf'::DOUBLE, 0.5] AS l, {'f': '-inf'::FLOAT} AS s"},
    };
    on_engine_stack([&] {
        Scratch scratch;
        Session session = open_session();
        for (const auto& [what, query] : cases) {
            ASSERT_TRUE(session.run(query).has_value()) << what;
            const auto mine = scratch / "engine.json";
            const auto theirs = scratch / "plain.json";
            ASSERT_TRUE(session.export_to(Format::JSON, mine).has_value()) << what;
            const std::string copied =
                plain_duckdb(fmt::format("CREATE TABLE r AS SELECT * FROM (\n{}\n) AS snapshot; "
                                         "COPY r TO '{}' (FORMAT JSON, ARRAY true)",
                                         query, theirs.string()));
            // rfind with position 0 matches at the start alone, so this asks whether the answer
            // begins with "error". Without the check, a failed COPY would surface later as a
            // confusing difference between files.
            ASSERT_EQ(copied.rfind("error", 0), std::string::npos) << what << ": " << copied;
            // The expected text comes from the engine's own filter run over DuckDB's file, so
            // equality shows that the export agrees with the filter, not that the filter is right.
            // The accept call below and the checks on parsed rows cover that second half.
            detail::FiniteJson filter;
            std::string expected;
            filter.feed(read_file(theirs), expected);
            filter.finish(expected);

            const std::string written = read_file(mine);
            EXPECT_EQ(written, expected) << what;
            EXPECT_TRUE(nlohmann::json::accept(written)) << what;
            std::filesystem::remove(mine);
            std::filesystem::remove(theirs);
        }
        // ordered_json keeps the keys in file order, where nlohmann::json would sort them and make
        // the comparison of keys below meaningless. The lambda uses EXPECT because gtest's ASSERT
        // returns without a value, which a function that returns one does not allow.
        const auto rows = [&] {
            EXPECT_TRUE(session.run(mixed).has_value());
            EXPECT_TRUE(session.export_to(Format::JSON, scratch / "mixed.json").has_value());
            return nlohmann::ordered_json::parse(read_file(scratch / "mixed.json"));
        }();
        ASSERT_EQ(rows.size(), 9U);
        for (const auto& key : {"dou\"ble", "Float Col", "rowid"}) {
            EXPECT_TRUE(rows[0][key].is_null()) << key;
        }
        EXPECT_TRUE(rows[1]["Float Col"].is_null());
        // Indexes run one behind the ids: rows[1] is id 2, whose rowid column holds the finite 1.0
        // while its float is infinite, and rows[4] is id 5 with the text x.
        EXPECT_EQ(rows[1]["rowid"], 1.0);
        EXPECT_EQ(rows[4]["select"], "x");
        std::vector<std::string> keys;
        for (const auto& item : rows[0].items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"id", "dou\"ble", "Float Col", "select", "rowid"}));
    });
}

// The copies into `input` and out of `output` move the bytes in the kernel within one file
// system and by other means between two (here the system temporary folder and a memory file
// system, as when the temporary folder is one); a file of several copy steps comes back whole.
TEST(Export, FilesCrossFileSystemsWhole) {
    const std::filesystem::path memory = "/dev/shm";
    if (!std::filesystem::is_directory(memory)) {
        GTEST_SKIP() << "no memory file system here";
    }
    Scratch disk;
    Scratch shared_memory_root;
    // The Scratch lends its folder name for use below /dev/shm. The folder made there is not the
    // Scratch's own, so it is removed by hand at the end.
    const std::filesystem::path in_memory = memory / shared_memory_root.path().filename();
    std::filesystem::create_directory(in_memory);
    struct Place {
        const char* what;
        std::filesystem::path session;
        std::filesystem::path files;
    };
    // The second place makes the import copy from disk to memory and the export from memory to
    // disk, and the third reverses both. The first keeps everything on one file system.
    const Place places[] = {
        {"one file system", disk.path(), disk.path()},
        {"session in memory", in_memory, disk.path()},
        {"files in memory", disk.path(), in_memory},
    };
    on_engine_stack([&] {
        for (const Place& place : places) {
            const auto data = place.files / "data.csv";
            ASSERT_EQ(
                plain_duckdb(fmt::format("COPY (SELECT i, 'text ' || i AS s FROM range(600000) "
                                         "t(i)) TO '{}' (FORMAT CSV, HEADER)",
                                         data.string())),
                "600000");
            const std::string original = read_file(data);
            // A row with a six-digit number takes about 19 bytes, as in "599999,text 599999" and
            // its newline, so 600,000 rows come to roughly 11 million bytes, above the 8,388,608
            // required here.
            ASSERT_GT(original.size(), std::size_t{8} << 20) << "more than one copy step";

            auto session = detail::open_session(place.session, 512, 2);
            ASSERT_TRUE(session.has_value()) << session.error();
            auto source = Source::open(data);
            ASSERT_TRUE(source.has_value()) << source.error();
            std::vector<std::pair<std::string, Source>> files;
            files.emplace_back("data", std::move(*source));
            ASSERT_TRUE(session->import_files(std::move(files)).has_value()) << place.what;
            ASSERT_TRUE(session->run("SELECT * FROM data").has_value()) << place.what;
            const auto copy = place.files / "copy.csv";
            ASSERT_TRUE(session->export_to(Format::CSV, copy).has_value()) << place.what;
            // The strings are compared inside EXPECT_TRUE so that a mismatch reports the place and
            // does not print megabytes of both files.
            EXPECT_TRUE(read_file(copy) == original) << place.what;
            EXPECT_EQ(std::filesystem::file_size(copy), original.size()) << place.what;
            EXPECT_TRUE(entries(session->temp_path()).empty()) << place.what;
            // The first two places share the disk folder, so a copy.csv left from one round would
            // make the export of the next fail.
            std::filesystem::remove(data);
            std::filesystem::remove(copy);
        }
    });
    // A failed ASSERT inside the lambda returns from the lambda alone, so this cleanup still runs.
    // The error_code form keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(in_memory, ignored);
}

// Whether DuckDB writes the file beside the destination itself (the session's folder on the same
// file system) or the file is copied after it (the session's folder in memory), the exported file
// equals DuckDB's own COPY of the same rows byte for byte, from a single row to files of several
// writeback steps, and around the last megabyte, which is written back only at the end.
TEST(Export, EqualsDuckDbsOwnFileAtEverySize) {
    Scratch disk;
    Scratch files;
    struct stat session_side {};
    struct stat files_side {};
    ASSERT_EQ(::stat(disk.path().c_str(), &session_side), 0);
    ASSERT_EQ(::stat(files.path().c_str(), &files_side), 0);
    // The expected way of each export depends on this: with both folders on one device the
    // "linked" place must write beside the destination. On different devices the counter check
    // below would fail for a reason that has nothing to do with the export.
    ASSERT_EQ(session_side.st_dev, files_side.st_dev) << "both folders on one file system";
    std::vector<std::pair<const char*, std::filesystem::path>> places = {{"linked", disk.path()}};
    std::optional<Scratch> memory_root;
    std::filesystem::path in_memory;
    if (std::filesystem::is_directory("/dev/shm")) {
        memory_root.emplace();
        in_memory = std::filesystem::path("/dev/shm") / memory_root->path().filename();
        std::filesystem::create_directory(in_memory);
        places.emplace_back("copied", in_memory);
    }
    // The second member goes into the COPY options of the comparison file, and the third is the
    // file suffix and the key of the nearest map.
    const std::tuple<Format, const char*, const char*> formats[] = {
        {Format::CSV, "CSV, HEADER", "csv"},
        {Format::JSON, "JSON, ARRAY true", "json"},
        {Format::Parquet, "PARQUET", "parquet"}};
    // The sizes in the middle bring each format's file close to 1 MiB at some row count, which the
    // nearest map verifies. One row and 150,000 rows cover the two ends.
    const std::uint64_t sizes[] = {1, 9000, 9600, 10000, 12500, 13000, 23500, 24000, 150000};
    on_engine_stack([&] {
        for (const auto& [how, folder] : places) {
            auto session = detail::open_session(folder, 512, 2);
            ASSERT_TRUE(session.has_value()) << session.error();
            std::map<std::string, std::uint64_t> nearest;
            for (const std::uint64_t rows : sizes) {
                const std::string query = fmt::format(
                    "SELECT i AS id, md5(i::VARCHAR) || md5((i + 1)::VARCHAR) AS text, "
                    "(i / 7)::DECIMAL(10, 2) AS amount FROM range({}) t(i)",
                    rows);
                ASSERT_TRUE(session->run(query).has_value());
                for (const auto& [format, option, suffix] : formats) {
                    const auto mine = files / fmt::format("engine.{}", suffix);
                    const auto theirs = files / fmt::format("plain.{}", suffix);
                    // The counter runs on across exports, so the difference around one export
                    // tells which way that file took: 1 when DuckDB wrote it beside the
                    // destination, 0 when it was copied.
                    const std::uint64_t in_place = detail::exports_written_in_place();
                    auto exported = session->export_to(format, mine);
                    ASSERT_TRUE(exported.has_value()) << how << ": " << exported.error();
                    EXPECT_EQ(detail::exports_written_in_place() - in_place,
                              std::string_view(how) == "linked" ? 1U : 0U)
                        << how << " " << suffix << ": the way the file took";
                    const std::string copied = plain_duckdb(fmt::format(
                        "CREATE TABLE r AS SELECT * FROM (\n{}\n) AS snapshot; COPY r TO '{}' "
                        "(FORMAT {})",
                        query, theirs.string(), option));
                    ASSERT_EQ(copied.rfind("error", 0), std::string::npos) << copied;
                    const std::string expected = read_file(theirs);
                    EXPECT_TRUE(read_file(mine) == expected)
                        << how << " " << suffix << " of " << rows << " rows";
                    struct stat status {};
                    ASSERT_EQ(::stat(mine.c_str(), &status), 0);
                    EXPECT_EQ(status.st_mode & 0777, 0600U);
                    // The subtraction is done in signed numbers because files below 1 MiB would
                    // wrap around in unsigned ones. For example, 13,000 CSV rows come to about
                    // 1,008,000 bytes, some 40,000 short of 1,048,576.
                    const std::uint64_t off = static_cast<std::uint64_t>(
                        std::llabs(static_cast<long long>(expected.size()) - (1LL << 20)));
                    // The count comes first because operator[] would insert a 0 for a new suffix,
                    // and no distance is smaller than that.
                    if (nearest.count(suffix) == 0 || off < nearest[suffix]) {
                        nearest[suffix] = off;
                    }
                    std::filesystem::remove(mine);
                    std::filesystem::remove(theirs);
                }
                EXPECT_TRUE(entries(session->temp_path()).empty()) << how;
                EXPECT_TRUE(entries(files.path()).empty()) << how << ": nothing is left beside";
            }
            for (const auto& [suffix, off] : nearest) {
                // Guards the choice of sizes: if the rows or the encoding change so that no file
                // comes within 65,536 bytes of 1 MiB, the case says so instead of quietly losing
                // the boundary it is meant to cover.
                EXPECT_LT(off, std::uint64_t{64} << 10) << suffix << " comes close to 1 MiB";
            }
        }
    });
    std::error_code ignored;
    std::filesystem::remove_all(in_memory, ignored);
}

// A destination in the session's own folder, or below it, is refused before anything is written,
// however the path reaches it: a file there would be removed with the session, and one at `input`
// or `output` would stand in the way of the next import or export.
TEST(Export, RefusesDestinationsInsideTheSessionsFolder) {
    on_engine_stack([] {
        Scratch scratch;
        Session session = open_session();
        ASSERT_TRUE(session.run("SELECT 1 AS a").has_value());
        const std::filesystem::path folder = session.temp_path();
        std::filesystem::create_directory(folder / "spill");
        // Two links outside the folder lead into it, one to the folder itself and one to its
        // subfolder. A check of the spelled path alone would accept destinations that go through
        // them.
        std::filesystem::create_symlink(folder, scratch / "session");
        std::filesystem::create_symlink(folder / "spill", scratch / "spill");
        // The list mixes direct names, links and "..". The fifth passes through a folder that does
        // not exist and comes back to the session's folder, and the last goes through a link, down
        // into spill and up again to reach input.
        const std::filesystem::path refused[] = {
            folder / "kept.csv",
            folder / "input",
            folder / "output",
            folder / "spill" / "kept.csv",
            folder / "missing" / ".." / "kept.csv",
            scratch / "session" / "kept.csv",
            scratch / "spill" / "kept.csv",
            scratch / "session" / "spill" / ".." / "input",
        };
        for (const std::filesystem::path& destination : refused) {
            for (Format format : {Format::CSV, Format::JSON, Format::Parquet}) {
                auto exported = session.export_to(format, destination);
                ASSERT_FALSE(exported.has_value()) << destination;
                EXPECT_EQ(exported.error(), "Invalid destination.") << destination;
                // The folder spill was made by this case and is the one entry allowed, so a
                // temporary or partial file from a refused export would show up here.
                EXPECT_EQ(entries(folder), std::vector<std::string>{"spill"}) << destination;
                EXPECT_TRUE(entries(folder / "spill").empty()) << destination;
            }
        }

        // Beside the folder, and in a folder whose name only begins like it, files are written.
        const std::filesystem::path sibling = folder.string() + "x";
        std::filesystem::create_directory(sibling);
        for (const std::filesystem::path& destination :
             {folder.parent_path() / (folder.filename().string() + ".csv"), sibling / "a.csv"}) {
            auto exported = session.export_to(Format::CSV, destination);
            ASSERT_TRUE(exported.has_value()) << destination << ": " << exported.error();
            EXPECT_EQ(read_file(destination), "a\n1\n");
            std::filesystem::remove(destination);
        }
        // remove takes a folder away only when it is empty, so the exported file has to be gone
        // first.
        std::filesystem::remove(sibling);

        // The session goes on as before: an import finds no file in its way.
        const auto data = write_file(scratch / "data.csv", "x\n7\n");
        auto source = Source::open(data);
        ASSERT_TRUE(source.has_value()) << source.error();
        std::vector<std::pair<std::string, Source>> files;
        files.emplace_back("data", std::move(*source));
        ASSERT_TRUE(session.import_files(std::move(files)).has_value());
        ASSERT_TRUE(session.run("SELECT x FROM data").has_value());
        EXPECT_TRUE(session.export_to(Format::CSV, scratch / "x.csv").has_value());
        EXPECT_EQ(read_file(scratch / "x.csv"), "x\n7\n");
    });
}

// Holds the process's file size limit (RLIMIT_FSIZE) at `bytes` for the life of the object, with
// SIGXFSZ ignored, so that a write beyond it fails with EFBIG, as a full disk fails a write.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The signal is ignored before the limit drops. In the reverse order, a write past the
        // limit in between would meet the default action of SIGXFSZ, which ends the process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit keeps its value, so the destructor can
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A copy would put the saved limit and handler back a second time, perhaps while another
    // object still relies on its own, so copying is ruled out.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Undoes the constructor in reverse: the limit goes back first, while the signal is still
    // ignored, and the earlier handler returns last.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// When DuckDB writes the file beside the destination itself and the writing fails (a full disk,
// here a file size limit), its message names the file the user chose, not the session's own name
// for it; nothing is left at the destination, beside it or in the session's folder.
TEST(Export, AFailedWriteNamesTheDestination) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // DuckDB 2.0.0 can deadlock while it aborts its asynchronous writes after a failed one (one
    // thread drains the writes' tasks holding the queue's mutex that a finishing write waits
    // for); the sanitizer build's slower threads meet that window, so the case runs in the
    // release build only.
    GTEST_SKIP() << "DuckDB's abort of failed asynchronous writes can deadlock under ASan";
#endif
#endif
    Scratch disk;
    Scratch files;
    on_engine_stack([&] {
        auto session = detail::open_session(disk.path(), 512, 2);
        ASSERT_TRUE(session.has_value()) << session.error();
        // The result has to outgrow the limit in all three formats. Even packed to 16 bytes each,
        // 200,000 MD5 values need 3,200,000 bytes, far above the 262,144 allowed below.
        ASSERT_TRUE(session->run("SELECT i, md5(i::VARCHAR) AS m FROM range(200000) t(i)"));
        const std::filesystem::path output = session->temp_path() / "output";
        for (const char* name : {"big.csv", "big.json", "big.parquet"}) {
            const std::filesystem::path destination = files / name;
            const Format format = name == std::string_view("big.csv")    ? Format::CSV
                                  : name == std::string_view("big.json") ? Format::JSON
                                                                         : Format::Parquet;
            tl::expected<void, std::string> exported;
            {
                // The inner scope ends the limit right after the export, so the checks and their
                // output run under the normal one. This is why exported is declared outside it.
                const FileSizeLimit limit(256 << 10);
                exported = session->export_to(format, destination);
            }
            ASSERT_FALSE(exported.has_value()) << name;
            const std::string& error = exported.error();
            EXPECT_NE(error.find(destination.string()), std::string::npos) << error;
            EXPECT_EQ(error.find(session->temp_path().string()), std::string::npos) << error;
            EXPECT_EQ(error.find(output.string()), std::string::npos) << error;
            EXPECT_TRUE(entries(files.path()).empty()) << name;
            EXPECT_TRUE(entries(session->temp_path()).empty()) << name;
        }
    });
}

}  // namespace
}  // namespace korvelle::engine
