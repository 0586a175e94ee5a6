// Times writing and reading a library of close to 16 MiB, the largest the store accepts: saved
// queries of mixed text, workspaces with full tabs, and a recent list. Usage:
//   korvelle_bench_library [folder] [rounds]
// The folder (a fresh temporary one by default) gets the file and is removed afterwards.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "library/library.h"

namespace fs = std::filesystem;
using korvelle::library::Library;

namespace {

// Roughly 1 KiB of SQL with quotes, line breaks, tabs and a few non-ASCII letters.
std::string sql_text(std::size_t seed) {
    // Each pass adds about 130 bytes, so the loop ends after eight passes with a text slightly
    // over 1000 bytes.
    std::string text;
    while (text.size() < 1000) {
        // Adding the current length to the seed changes the table number on each pass, and seeds 0
        // and 1 start with orders_0 and orders_1, so texts differ between entries too.
        text += fmt::format(
            "select \"customer\", sum(amount) as total\n\tfrom orders_{}\n\twhere city = "
            "'Z\xC3\xBCrich' and note <> 'caf\xC3\xA9'\n\tgroup by 1 order by 2 desc;\n",
            seed + text.size());
    }
    return text;
}

// Keeps a running estimate of the written size instead of serializing. The fixed part comes first,
// then saved queries fill the rest up to the target, overshooting by less than one query. The
// counter n runs on through tabs and queries: 40 workspaces of 32 tabs use 0 to 1279, so the first
// saved query is number 001280.
Library build(std::size_t target) {
    Library library;
    std::size_t size = 64;
    std::size_t n = 0;
    for (int i = 0; i < 12; ++i) {
        library.recent.emplace_back(fmt::format("/home/user/data/file-{}.csv", i));
    }
    for (int w = 0; w < 40; ++w) {
        korvelle::library::Workspace workspace;
        for (int t = 0; t < 32; ++t) {
            workspace.editor.tabs.push_back({fmt::format("Query {}", t + 1), sql_text(n++)});
            size += workspace.editor.tabs.back().sql.size() + 40;
        }
        workspace.editor.active = 3;
        for (int s = 0; s < 8; ++s) {
            workspace.sources[fmt::format("table_{}", s)] =
                fmt::format("/home/user/data/t{}.parquet", s);
        }
        library.workspaces[fmt::format("workspace {:03}", w)] = std::move(workspace);
        size += 600;
    }
    while (size < target) {
        std::string sql = sql_text(n);
        // The name must be new each time: a repeated one would overwrite an entry while the
        // estimate still grew.
        const std::string name = fmt::format("saved query {:06}", n++);
        size += name.size() + sql.size() + 30;  // escapes included, roughly
        library.queries[name] = std::move(sql);
    }
    return library;
}

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder;
    bool own = false;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (fs::temp_directory_path() / "korvelle-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, which then
        // holds the real folder name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return 1;
        }
        folder = pattern;
        own = true;
    }
    // Text that is not a number becomes 0 and is raised to 1, so the timing lists below are never
    // empty.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path file = folder / "library-v1.json";

    // Aim a little below the limit, then trim queries until the written file fits.
    Library library = build(16'500'000);
    while (true) {
        auto written = library.write(file);
        if (written) {
            break;
        }
        // Any write error costs one query; once none are left, size can no longer be reduced this
        // way and the error is reported.
        if (library.queries.empty()) {
            fmt::print(stderr, "write failed: {}\n", written.error());
            return 1;
        }
        library.queries.erase(std::prev(library.queries.end()));
    }
    const auto bytes = fs::file_size(file);

    std::vector<double> writes;
    std::vector<double> reads;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto written = library.write(file);
        // The clock stops before the result is checked, so only the write is measured.
        writes.push_back(ms(std::chrono::steady_clock::now() - start));
        if (!written) {
            fmt::print(stderr, "write failed: {}\n", written.error());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        auto read = Library::read(file);
        reads.push_back(ms(std::chrono::steady_clock::now() - start));
        // The comparison runs outside the timed span and proves that the round trip kept the
        // content.
        if (!read || !(*read == library)) {
            fmt::print(stderr, "read failed: {}\n", read ? "different content" : read.error());
            return 1;
        }
    }
    // Sorting puts the minimum first, the maximum last and the median at size / 2; with 4 rounds
    // that is the third smallest, the upper of the middle two.
    std::sort(writes.begin(), writes.end());
    std::sort(reads.begin(), reads.end());
    fmt::print(
        "library of {} bytes ({} queries, {} workspaces), {} rounds: write median {:.1f} ms (min "
        "{:.1f}, max {:.1f}), read median {:.1f} ms (min {:.1f}, max {:.1f})\n",
        bytes, library.queries.size(), library.workspaces.size(), rounds, writes[writes.size() / 2],
        writes.front(), writes.back(), reads[reads.size() / 2], reads.front(), reads.back());

    // A folder named on the command line is left in place, with the file in it.
    if (own) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return 0;
}
