// Times the engine's operations next to plain DuckDB doing the same work, on generated data.
//
//   korvelle_bench_engine [rows...]      (default: 1000000 10000000)
//   korvelle_bench_engine --version      (the DuckDB library it loads)
//   korvelle_bench_engine cells          (only the pages of cells of growing size)
//
// Data files are generated under the system temporary directory and removed at the end. Each
// figure is the best of a few runs, in milliseconds; the ratio is engine / plain. The pages of
// cells of growing size are timed against DuckDB's left(…, 512) form of the same page on the same
// snapshot, the two alternated, each figure the median of 7.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <duckdb.h>
#include <fmt/format.h>

#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/session.h"
#include "engine/source.h"

namespace {

using korvelle::engine::Format;
using korvelle::engine::Session;
using korvelle::engine::Sort;
using korvelle::engine::Source;

constexpr std::uint32_t kMemory = 4096;
constexpr std::uint32_t kThreads = 4;

// A plain, unsealed DuckDB with the same limits as the engine's session.
class Plain {
  public:
    Plain() {
        if (duckdb_open(nullptr, &database_) == DuckDBError ||
            duckdb_connect(database_, &connection_) == DuckDBError) {
            throw std::runtime_error("cannot open DuckDB");
        }
        run(fmt::format("SET threads={}; SET memory_limit='{}MB'", kThreads, kMemory));
    }
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
    ~Plain() {
        duckdb_disconnect(&connection_);
        duckdb_close(&database_);
    }

    void run(const std::string& sql) {
        duckdb_result result;
        const bool failed = duckdb_query(connection_, sql.c_str(), &result) == DuckDBError;
        std::string error = failed ? duckdb_result_error(&result) : "";
        duckdb_destroy_result(&result);
        if (failed) {
            throw std::runtime_error(error);
        }
    }

  private:
    duckdb_database database_ = nullptr;
    duckdb_connection connection_ = nullptr;
};

double millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Best of `runs`, each run preceded by `prepare` (not timed).
double best(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    double fastest = 0;
    for (int run = 0; run < runs; ++run) {
        prepare();
        const double took = millis(work);
        if (run == 0 || took < fastest) {
            fastest = took;
        }
    }
    return fastest;
}

template <typename T>
T value(tl::expected<T, std::string> result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
    return std::move(*result);
}

void check(const tl::expected<void, std::string>& result) {
    if (!result) {
        throw std::runtime_error(result.error());
    }
}

void row(const std::string& work, std::uint64_t rows, double engine, double plain) {
    std::printf("%-26s %11llu %12.1f %12.1f %7.2f\n", work.c_str(),
                static_cast<unsigned long long>(rows), engine, plain, engine / plain);
    (void)std::fflush(stdout);
}

void bench(std::uint64_t rows, const std::filesystem::path& folder) {
    const int runs = rows > 2'000'000 ? 2 : 3;
    {
        Plain generator;
        generator.run(fmt::format(
            "CREATE TABLE g AS SELECT i AS id, 'name ' || (i % 100000) AS name, "
            "(hash(i) % 1000000) / 100.0 AS amount, DATE '2020-01-01' + (i % 2000)::INT AS day, "
            "i % 3 = 0 AS flag FROM range({}) t(i)",
            rows));
        for (const char* format : {"CSV", "PARQUET", "JSON"}) {
            const char* file = std::string_view(format) == "CSV"       ? "data.csv"
                               : std::string_view(format) == "PARQUET" ? "data.parquet"
                                                                       : "data.ndjson";
            generator.run(
                fmt::format("COPY g TO '{}' (FORMAT {})", (folder / file).string(), format));
        }
    }

    Session session = value(Session::with_limits(kMemory, kThreads));
    Plain plain;
    const std::pair<const char*, const char*> imports[] = {{"data.csv", "read_csv_auto"},
                                                           {"data.parquet", "read_parquet"},
                                                           {"data.ndjson", "read_ndjson_auto"}};
    for (const auto& entry : imports) {
        const char* file = entry.first;
        const char* reader = entry.second;
        const std::string table = "t_" + std::filesystem::path(file).extension().string().substr(1);
        const double engine = best(
            runs,
            [&] {
                if (session.imported().count(table) != 0) {
                    check(session.remove(table));
                }
            },
            [&] {
                std::vector<std::pair<std::string, Source>> files;
                files.emplace_back(table, value(Source::open(folder / file)));
                check(session.import_files(std::move(files)));
            });
        const double direct = best(
            runs, [&] { plain.run(fmt::format("DROP TABLE IF EXISTS {}", table)); },
            [&] {
                plain.run(fmt::format("CREATE TABLE \"{}\" AS SELECT * FROM {}('{}')", table,
                                      reader, (folder / file).string()));
            });
        row(fmt::format("import {}", file), rows, engine, direct);
    }

    const std::string query = "SELECT * FROM t_parquet";
    const double run = best(
        runs, [] {}, [&] { value(session.run(query)); });
    const double ctas = best(
        runs, [&] { plain.run("DROP TABLE IF EXISTS r"); },
        [&] { plain.run("CREATE TEMP TABLE r AS SELECT * FROM (\n" + query + "\n) AS snapshot"); });
    row("run (snapshot)", rows, run, ctas);

    const std::uint64_t deep = rows - 100;
    const double page = best(
        5, [] {}, [&] { value(session.page(deep, std::nullopt)); });
    const double offset = best(
        5, [] {},
        [&] {
            plain.run(fmt::format(
                "SELECT left(COLUMNS(*)::VARCHAR, 512) FROM (SELECT * FROM r LIMIT 100 OFFSET {})",
                deep));
        });
    row("deep page", rows, page, offset);

    // The first sort builds the sorted copy; asking the same sort again builds nothing.
    const double sort = best(
        runs, [&] { value(session.page(0, std::nullopt)); },
        [&] {
            value(session.page(0, Sort{2, true}));
        });
    const double order = best(
        runs, [&] { plain.run("DROP TABLE IF EXISTS s"); },
        [&] {
            plain.run("CREATE TEMP TABLE s AS SELECT * FROM r ORDER BY 3 DESC NULLS LAST, rowid");
        });
    row("first sort", rows, sort, order);
    const double sorted_page = best(
        5, [] {},
        [&] {
            value(session.page(deep, Sort{2, true}));
        });
    row("deep page, sorted", rows, sorted_page, offset);

    const std::tuple<Format, const char*, const char*> exports[] = {
        {Format::CSV, "CSV, HEADER", "csv"},
        {Format::JSON, "JSON, ARRAY true", "json"},
        {Format::Parquet, "PARQUET", "parquet"}};
    for (const auto& entry : exports) {
        const Format format = std::get<0>(entry);
        const char* option = std::get<1>(entry);
        const char* suffix = std::get<2>(entry);
        const auto mine = folder / fmt::format("engine.{}", suffix);
        const auto theirs = folder / fmt::format("plain.{}", suffix);
        const double engine = best(
            runs, [&] { std::filesystem::remove(mine); },
            [&] { check(session.export_to(format, mine)); });
        const double direct = best(
            runs, [&] { std::filesystem::remove(theirs); },
            [&] { plain.run(fmt::format("COPY r TO '{}' (FORMAT {})", theirs.string(), option)); });
        row(fmt::format("export {}", suffix), rows, engine, direct);
        std::filesystem::remove(mine);
        std::filesystem::remove(theirs);
    }
    for (const char* file : {"data.csv", "data.parquet", "data.ndjson"}) {
        std::filesystem::remove(folder / file);
    }
}

// Medians of `runs` timings of `a` and of `b`, taken in turn.
std::pair<double, double> alternated(int runs, const std::function<void()>& a,
                                     const std::function<void()>& b) {
    std::vector<double> first;
    std::vector<double> second;
    for (int run = 0; run < runs; ++run) {
        first.push_back(millis(a));
        second.push_back(millis(b));
    }
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(first), median(second)};
}

// The first page of results whose cells grow from a few characters to 5 MB, next to the page
// that DuckDB's left() cuts, read the same way from the same snapshot.
void cells() {
    struct Case {
        const char* work;
        std::uint64_t rows;
        int columns;
        std::uint64_t characters;
    };
    const Case cases[] = {
        {"page, 128 x 8 chars", 10'000, 128, 8},       {"page, 10 x 600 chars", 1'000, 10, 600},
        {"page, 10 x 100000 chars", 100, 10, 100'000}, {"page, 1 x 5 MB", 100, 1, 5'000'000},
        {"page, 10 x 5 MB", 20, 10, 5'000'000},
    };
    Session session = value(Session::with_limits(kMemory, kThreads));
    duckdb_connection connection = korvelle::engine::detail::Access::state(session).db();
    for (const Case& c : cases) {
        std::string select;
        for (int column = 0; column < c.columns; ++column) {
            // Each cell its own text, so no two cells share their storage.
            select += fmt::format("{}repeat(chr(97 + ((i + {}) % 26)::INT), {}) AS c{}",
                                  column == 0 ? "" : ", ", column, c.characters, column);
        }
        value(session.run(fmt::format("SELECT {} FROM range({}) t(i)", select, c.rows)));
        const std::string left =
            "SELECT left(COLUMNS(*)::VARCHAR, 512) FROM\n (SELECT * FROM _ko_result WHERE rowid >= "
            "0 LIMIT 100)";
        const auto [engine, plain] = alternated(
            7, [&] { value(session.page(0, std::nullopt)); },
            [&] {
                korvelle::engine::detail::Result result;
                check(korvelle::engine::detail::execute(connection, left, {}, result));
                value(korvelle::engine::detail::text_rows(result,
                                                          static_cast<std::size_t>(c.columns)));
            });
        row(c.work, std::min<std::uint64_t>(c.rows, 100), engine, plain);
    }
}

struct Arguments {
    std::vector<std::uint64_t> rows;
    int status = 0;
};

void* main_on_stack(void* argument) {
    auto* arguments = static_cast<Arguments*>(argument);
    const auto folder = std::filesystem::temp_directory_path() /
                        fmt::format("korvelle-bench-{}", static_cast<long>(::getpid()));
    try {
        std::filesystem::create_directory(folder);
        std::printf("%-26s %11s %12s %12s %7s\n", "work", "rows", "engine ms", "duckdb ms",
                    "ratio");
        for (std::uint64_t rows : arguments->rows) {
            bench(rows, folder);
        }
        cells();
    } catch (const std::exception& failure) {
        (void)std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
        arguments->status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", duckdb_library_version());
        return 0;
    }
    Arguments arguments;
    const bool only_cells = argc == 2 && std::string_view(argv[1]) == "cells";
    for (int i = 1; i < argc && !only_cells; ++i) {
        arguments.rows.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (arguments.rows.empty() && !only_cells) {
        arguments.rows = {1'000'000, 10'000'000};
    }
    // Engine calls run on a thread with the application's 8 MiB stack.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{8} << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, main_on_stack, &arguments) != 0) {
        return 1;
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return arguments.status;
}
