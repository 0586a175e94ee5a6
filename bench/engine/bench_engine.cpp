// Times the engine's operations next to plain DuckDB doing the same work, on generated data.
//
//   korvelle_bench_engine [--rows N] [--rounds N] [--threads 2,4,8,15]
//                         [--work import,run,page,sort,export]   (only these kinds of work)
//   korvelle_bench_engine cells          (only the first pages of cells of growing size)
//   korvelle_bench_engine --version      (the DuckDB library it loads)
//
// Defaults: 12,000,000 rows (a CSV file of about 1 GB, its Parquet file and an NDJSON file of a
// third of the rows), 5 rounds, 2, 4, 8 and 15 threads. Data files are generated under the system
// temporary directory and removed at the end.
//
// Every row is timed in rounds; each round runs the engine's side and plain DuckDB's side once,
// the order swapped from one round to the next. A row prints the median of each side in
// milliseconds and the median of the rounds' ratios (engine / plain) with their minimum and
// maximum. Plain DuckDB's side: for an import the reader on the file in place inside a
// transaction with the same schema lookup; for a run a bare CREATE TEMP TABLE AS of the query; for
// a page DuckDB's own window (every cell cut by left(); LIMIT 100 for a first page, the range of
// row ids for a deep one) on a table of the same rows, read through the C API by a minimal reader;
// for a sort the same ORDER BY CTAS and its first window; for an export the same COPY into the
// same folder. An import row also shows the time of the engine's copy into its sealed folder
// alone (timed in the same rounds), its share of the engine's time and what the ratio would be
// without it.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <duckdb.h>
#include <fmt/format.h>

#include "base/fd.h"
#include "engine/detail/db.h"
#include "engine/detail/files.h"
#include "engine/detail/state.h"
#include "engine/session.h"
#include "engine/source.h"

namespace {

using korvelle::engine::Format;
using korvelle::engine::Session;
using korvelle::engine::Sort;
using korvelle::engine::Source;

constexpr std::uint32_t kMemory = 4096;

// The kinds of work to time (--work): import, run, page, sort, export; empty for all.
std::vector<std::string> g_work;

bool wanted(std::string_view work) {
    return g_work.empty() || std::find(g_work.begin(), g_work.end(), work) != g_work.end();
}

// A plain, unsealed DuckDB with the same limits as the engine's session.
class Plain {
  public:
    explicit Plain(std::uint32_t threads) {
        if (duckdb_open(nullptr, &database_) == DuckDBError ||
            duckdb_connect(database_, &connection_) == DuckDBError) {
            throw std::runtime_error("cannot open DuckDB");
        }
        run(fmt::format("SET threads={}; SET memory_limit='{}MB'", threads, kMemory));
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
        // The message is owned by the result, so it is copied before the result is destroyed.
        // DuckDB wants the result destroyed after a failed query too.
        std::string error = failed ? duckdb_result_error(&result) : "";
        duckdb_destroy_result(&result);
        if (failed) {
            throw std::runtime_error(error);
        }
    }

    duckdb_connection connection() const { return connection_; }

  private:
    duckdb_database database_ = nullptr;
    duckdb_connection connection_ = nullptr;
};

// DuckDB's rows read through the C API as plainly as it allows: chunk by chunk, each text cell's
// bytes touched once where DuckDB holds them. Answers the bytes read, so that nothing is skipped.
std::size_t read_plainly(duckdb_connection connection, const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(connection, sql.c_str(), &result) == DuckDBError) {
        std::string error = duckdb_result_error(&result);
        duckdb_destroy_result(&result);
        throw std::runtime_error(error);
    }
    const idx_t columns = duckdb_column_count(&result);
    std::size_t bytes = 0;
    while (true) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(result);
        if (chunk == nullptr) {
            break;
        }
        const idx_t size = duckdb_data_chunk_get_size(chunk);
        for (idx_t column = 0; column < columns; ++column) {
            duckdb_vector vector = duckdb_data_chunk_get_vector(chunk, column);
            auto* data = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
            std::uint64_t* validity = duckdb_vector_get_validity(vector);
            for (idx_t row = 0; row < size; ++row) {
                if (duckdb_validity_row_is_valid(validity, row)) {
                    const char* text = duckdb_string_t_data(&data[row]);
                    const std::uint32_t length = duckdb_string_t_length(data[row]);
                    bytes += length;
                    if (length > 0) {
                        bytes += static_cast<unsigned char>(text[length - 1]) & 1U;
                    }
                }
            }
        }
        duckdb_destroy_data_chunk(&chunk);
    }
    duckdb_destroy_result(&result);
    return bytes;
}

// DuckDB's own window of 100 rows at an offset with every cell cut to 512 characters by left():
// LIMIT and OFFSET, or the range of row ids from the offset on, its fastest form for a deep page.
std::string duckdb_window(const char* table, std::uint64_t offset, bool by_rowid) {
    if (by_rowid) {
        return fmt::format(
            "SELECT left(COLUMNS(*)::VARCHAR, 512) FROM {} WHERE rowid >= {} AND rowid < {}", table,
            offset, offset + 100);
    }
    return fmt::format("SELECT left(COLUMNS(*)::VARCHAR, 512) FROM {} LIMIT 100 OFFSET {}", table,
                       offset);
}

double millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One side of a comparison: `prepare` runs untimed before each timed `work`.
struct Side {
    std::function<void()> prepare = [] {};
    std::function<void()> work;
};

struct Rounds {
    std::vector<double> engine;
    std::vector<double> plain;
    std::vector<double> extra;
};

// Runs the two sides `rounds` times, swapping their order every round; `extra`, when given, is
// timed in each round after both.
Rounds alternate(int rounds, const Side& engine, const Side& plain,
                 const std::optional<Side>& extra = std::nullopt) {
    Rounds times;
    const auto time = [](const Side& side, std::vector<double>& into) {
        side.prepare();
        into.push_back(millis(side.work));
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            time(engine, times.engine);
            time(plain, times.plain);
        } else {
            time(plain, times.plain);
            time(engine, times.engine);
        }
        if (extra) {
            time(*extra, times.extra);
        }
    }
    return times;
}

// Unwraps a result or turns its error into an exception, so a failed engine call ends the
// benchmark instead of being timed as a fast one.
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

void header() {
    std::printf("%-22s %3s %11s %11s %6s %13s %9s %6s %9s\n", "work", "thr", "engine ms",
                "duckdb ms", "ratio", "(min-max)", "copy ms", "share", "w/o copy");
    (void)std::fflush(stdout);
}

void row(const std::string& work, std::uint32_t threads, const Rounds& times) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times.engine.size(); ++i) {
        ratios.push_back(times.engine[i] / times.plain[i]);
    }
    const double engine = median(times.engine);
    const double plain = median(times.plain);
    std::string copy;
    std::string share;
    std::string without;
    if (!times.extra.empty()) {
        const double copied = median(times.extra);
        copy = fmt::format("{:.1f}", copied);
        share = fmt::format("{:.0f}%", 100 * copied / engine);
        without = fmt::format("{:.2f}", (engine - copied) / plain);
    }
    std::printf("%-22s %3u %11.1f %11.1f %6.2f %13s %9s %6s %9s\n", work.c_str(), threads, engine,
                plain, median(ratios),
                fmt::format("({:.2f}-{:.2f})", *std::min_element(ratios.begin(), ratios.end()),
                            *std::max_element(ratios.begin(), ratios.end()))
                    .c_str(),
                copy.c_str(), share.c_str(), without.c_str());
    (void)std::fflush(stdout);
}

// The engine's copy of a data file into a new file of a private folder, as an import makes it.
void copy_like_import(const std::filesystem::path& file, const std::filesystem::path& folder) {
    namespace detail = korvelle::engine::detail;
    const auto target = folder / "input";
    korvelle::base::Fd from(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    korvelle::base::Fd to(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (from.get() < 0 || to.get() < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    if (auto copied = detail::copy_file_into(from.get(), to.get()); !copied) {
        throw std::runtime_error(std::strerror(copied.error().error));
    }
    if (to.reset() != 0 || ::unlink(target.c_str()) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
}

struct Data {
    std::uint64_t rows = 0;
    std::filesystem::path folder;
};

void generate(const Data& data) {
    Plain generator(8);
    generator.run(fmt::format(
        "CREATE TABLE g AS SELECT i AS id, 'name ' || (i % 100000) AS name, "
        "((hash(i) % 1000000) / 100)::DECIMAL(12, 2) AS amount, "
        "DATE '2020-01-01' + (i % 2000)::INT AS day, i % 3 = 0 AS flag, md5(i::VARCHAR) AS note "
        "FROM range({}) t(i)",
        data.rows));
    generator.run(
        fmt::format("COPY g TO '{}' (FORMAT CSV, HEADER)", (data.folder / "data.csv").string()));
    generator.run(
        fmt::format("COPY g TO '{}' (FORMAT PARQUET)", (data.folder / "data.parquet").string()));
    generator.run(fmt::format("COPY (SELECT * FROM g LIMIT {}) TO '{}' (FORMAT JSON)",
                              data.rows / 3, (data.folder / "data.ndjson").string()));
    for (const char* file : {"data.csv", "data.parquet", "data.ndjson"}) {
        std::printf("# %s: %.0f MB\n", file,
                    static_cast<double>(std::filesystem::file_size(data.folder / file)) / 1e6);
    }
    // What writing a file of that size to the storage device costs here: a copy of the CSV file,
    // flushed.
    namespace detail = korvelle::engine::detail;
    const auto flushed = data.folder / "flushed.csv";
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        times.push_back(millis([&] {
            korvelle::base::Fd from(
                ::open((data.folder / "data.csv").c_str(), O_RDONLY | O_CLOEXEC));
            korvelle::base::Fd to(
                ::open(flushed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (from.get() < 0 || to.get() < 0 || !detail::copy_all(from.get(), to.get()) ||
                korvelle::base::flush(to.get()) != 0) {
                throw std::runtime_error("cannot copy the CSV file");
            }
        }));
        std::filesystem::remove(flushed);
    }
    const double size = static_cast<double>(std::filesystem::file_size(data.folder / "data.csv"));
    std::printf("# copy and flush of data.csv: %.0f ms (median of 3), %.0f MB/s\n", median(times),
                size / 1e3 / median(times));
    (void)std::fflush(stdout);
}

void bench(const Data& data, std::uint32_t threads, int rounds) {
    const std::filesystem::path& folder = data.folder;
    Session session = value(Session::with_limits(kMemory, threads));
    Plain plain(threads);
    const auto scratch = folder / "copy";
    std::filesystem::create_directory(scratch);

    const std::pair<const char*, const char*> imports[] = {{"data.csv", "read_csv_auto"},
                                                           {"data.parquet", "read_parquet"},
                                                           {"data.ndjson", "read_ndjson_auto"}};
    for (const auto& entry : imports) {
        if (!wanted("import")) {
            // The runs and pages read the Parquet file's table.
            if (std::string_view(entry.first) == "data.parquet") {
                std::vector<std::pair<std::string, Source>> files;
                files.emplace_back("t_parquet", value(Source::open(folder / entry.first)));
                check(session.import_files(std::move(files)));
            }
            continue;
        }
        const char* file = entry.first;
        const char* reader = entry.second;
        const std::string table = "t_" + std::filesystem::path(file).extension().string().substr(1);
        const auto path = folder / file;
        const Side engine{[&] {
                              if (session.imported().count(table) != 0) {
                                  check(session.remove(table));
                              }
                          },
                          [&] {
                              std::vector<std::pair<std::string, Source>> files;
                              files.emplace_back(table, value(Source::open(path)));
                              check(session.import_files(std::move(files)));
                          }};
        const Side direct{
            [&] { plain.run(fmt::format("DROP TABLE IF EXISTS {}", table)); },
            [&] {
                plain.run("BEGIN");
                plain.run(fmt::format("CREATE TABLE \"{}\" AS SELECT * FROM {}('{}')", table,
                                      reader, path.string()));
                plain.run(fmt::format(
                    "SELECT column_name, data_type FROM duckdb_columns() WHERE NOT internal AND "
                    "table_name = '{}' ORDER BY column_index LIMIT 129",
                    table));
                plain.run("COMMIT");
            }};
        const Side copy{[] {}, [&] { copy_like_import(path, scratch); }};
        row(fmt::format("import {}", file), threads, alternate(rounds, engine, direct, copy));
        if (table != "t_parquet") {
            check(session.remove(table));
            plain.run(fmt::format("DROP TABLE {}", table));
        }
    }

    // A whole run (the drop of the last result, the snapshot, its schema and statistics and the
    // first page) against a bare CTAS of the same query, whose drop is untimed.
    const std::pair<const char*, std::string> runs[] = {
        {"run GROUP BY",
         "SELECT name, sum(amount) AS total, count(*) AS n FROM t_parquet GROUP BY name"},
        {"run SELECT *", "SELECT * FROM t_parquet"}};
    for (const auto& entry : runs) {
        const char* work = entry.first;
        const std::string& query = entry.second;
        if (!wanted("run")) {
            value(session.run(query));
            plain.run("DROP TABLE IF EXISTS r");
            plain.run("CREATE TEMP TABLE r AS SELECT * FROM (\n" + query + "\n) AS snapshot");
            continue;
        }
        row(work, threads,
            alternate(rounds, Side{[] {}, [&] { value(session.run(query)); }},
                      Side{[&] { plain.run("DROP TABLE IF EXISTS s; DROP TABLE IF EXISTS r"); },
                           [&] {
                               plain.run("CREATE TEMP TABLE r AS SELECT * FROM (\n" + query +
                                         "\n) AS snapshot");
                           }}));
    }

    // Pages against DuckDB's fastest window on its own copy of the same snapshot, read plainly.
    const std::uint64_t deep = data.rows - 100;
    if (!wanted("page") && !wanted("sort") && !wanted("export")) {
        return;
    }
    if (wanted("page")) {
        row("deep page", threads,
            alternate(
                std::max(rounds, 15), Side{[] {}, [&] { value(session.page(deep, std::nullopt)); }},
                Side{[] {},
                     [&] { read_plainly(plain.connection(), duckdb_window("r", deep, true)); }}));
    }

    // The first sort builds the sorted copy and reads its first page, on both sides.
    if (wanted("sort")) {
        row("first sort", threads,
            alternate(rounds,
                      Side{[&] { value(session.page(0, std::nullopt)); },
                           [&] {
                               value(session.page(0, Sort{2, true}));
                           }},
                      Side{[&] { plain.run("DROP TABLE IF EXISTS s"); },
                           [&] {
                               plain.run(
                                   "CREATE TEMP TABLE s AS SELECT * FROM r ORDER BY 3 DESC NULLS "
                                   "LAST, rowid");
                               read_plainly(plain.connection(), duckdb_window("s", 0, false));
                           }}));
        row("deep page, sorted", threads,
            alternate(
                std::max(rounds, 15),
                Side{[] {},
                     [&] {
                         value(session.page(deep, Sort{2, true}));
                     }},
                Side{[] {},
                     [&] { read_plainly(plain.connection(), duckdb_window("s", deep, true)); }}));
        // The sorted copies are not needed by the exports.
        value(session.page(0, std::nullopt));
        plain.run("DROP TABLE s");
    }
    if (!wanted("export")) {
        return;
    }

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
        // Plain COPY leaves its file's writing to the device for later; each side starts once the
        // file system has written everything, so that neither pays for the other's file.
        const auto settle = [&](const std::filesystem::path& file) {
            std::filesystem::remove(file);
            korvelle::base::Fd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() >= 0) {
                (void)::syncfs(fd.get());
            }
        };
        row(fmt::format("export {}", suffix), threads,
            alternate(rounds,
                      Side{[&] { settle(mine); }, [&] { check(session.export_to(format, mine)); }},
                      Side{[&] { settle(theirs); },
                           [&] {
                               plain.run(
                                   fmt::format("COPY r TO '{}' (FORMAT {}, USE_TMP_FILE false)",
                                               theirs.string(), option));
                           }}));
        std::filesystem::remove(mine);
        std::filesystem::remove(theirs);
    }
}

// The first page of results whose cells grow from a few characters to 5 MB, next to DuckDB's own
// window of the same snapshot (LIMIT 100, every cell cut by left()) read plainly.
void cells(int rounds) {
    struct Case {
        const char* work;
        std::uint64_t rows;
        int columns;
        std::uint64_t characters;
    };
    const Case cases[] = {
        {"page 128 x 8 chars", 10'000, 128, 8},       {"page 10 x 600 chars", 1'000, 10, 600},
        {"page 10 x 100000 chars", 100, 10, 100'000}, {"page 1 x 5 MB", 100, 1, 5'000'000},
        {"page 10 x 5 MB", 20, 10, 5'000'000},        {"page 128 x 600 chars", 2'000, 128, 600},
    };
    constexpr std::uint32_t kThreads = 4;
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
        const std::string window = duckdb_window("_ko_result", 0, false);
        const Side engine{[] {}, [&] { value(session.page(0, std::nullopt)); }};
        const Side plain{[] {}, [&] { read_plainly(connection, window); }};
        row(c.work, kThreads, alternate(rounds, engine, plain));
    }
}

struct Arguments {
    std::uint64_t rows = 12'000'000;
    int rounds = 5;
    std::vector<std::uint32_t> threads = {2, 4, 8, 15};
    bool only_cells = false;
    int status = 0;
};

void* main_on_stack(void* argument) {
    auto* arguments = static_cast<Arguments*>(argument);
    Data data{arguments->rows, std::filesystem::temp_directory_path() /
                                   fmt::format("korvelle-bench-{}", static_cast<long>(::getpid()))};
    try {
        std::filesystem::create_directory(data.folder);
        std::printf("# DuckDB %s, %llu rows, %d rounds, memory %u MB\n", duckdb_library_version(),
                    static_cast<unsigned long long>(data.rows), arguments->rounds, kMemory);
        header();
        if (!arguments->only_cells) {
            generate(data);
            for (std::uint32_t threads : arguments->threads) {
                bench(data, threads, arguments->rounds);
            }
        }
        if (wanted("page")) {
            cells(std::max(arguments->rounds, 7));
        }
    } catch (const std::exception& failure) {
        (void)std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
        arguments->status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(data.folder, ignored);
    return nullptr;
}

bool parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string given = argv[i + 1];
        if (name == "--rows") {
            arguments.rows = std::strtoull(given.c_str(), nullptr, 10);
        } else if (name == "--rounds") {
            arguments.rounds = std::max(1, std::atoi(given.c_str()));
        } else if (name == "--work") {
            std::size_t start = 0;
            while (start < given.size()) {
                const std::size_t comma = std::min(given.find(',', start), given.size());
                g_work.push_back(given.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (name == "--threads") {
            arguments.threads.clear();
            std::size_t start = 0;
            while (start < given.size()) {
                const std::size_t comma = std::min(given.find(',', start), given.size());
                arguments.threads.push_back(static_cast<std::uint32_t>(
                    std::strtoul(given.substr(start, comma - start).c_str(), nullptr, 10)));
                start = comma + 1;
            }
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && arguments.rows > 100 && !arguments.threads.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", duckdb_library_version());
        return 0;
    }
    Arguments arguments;
    if (argc == 2 && std::string_view(argv[1]) == "cells") {
        arguments.only_cells = true;
    } else if (!parse(argc, argv, arguments)) {
        (void)std::fprintf(
            stderr,
            "usage: korvelle_bench_engine [--rows N] [--rounds N] "
            "[--threads 2,4,8,15] [--work import,run,page,sort,export] | cells | --version\n");
        return 2;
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
