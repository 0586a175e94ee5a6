// Import of data files as tables: each file's content is copied into the session's input file,
// the one file DuckDB may read, and read from there by the reader that fits its extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/text.h"
#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/files.h"
#include "engine/detail/state.h"
#include "engine/detail/text.h"
#include "engine/rules.h"
#include "engine/session.h"

namespace korvelle::engine {

namespace {

// Expects the lower-case form that extension() returns. The result goes into the SQL text as it
// stands, so it has to stay one of these fixed names; an unknown or empty extension gives nullptr,
// which import() refuses before it creates a file.
const char* reader_for(const std::string& ext) {
    if (ext == "csv" || ext == "tsv") {
        return "read_csv_auto";
    }
    if (ext == "json") {
        return "read_json_auto";
    }
    if (ext == "jsonl" || ext == "ndjson") {
        return "read_ndjson_auto";
    }
    if (ext == "parquet") {
        return "read_parquet";
    }
    return nullptr;
}

// Runs ROLLBACK after a failed step; the ROLLBACK's own failure replaces the step's error.
std::string roll_back(duckdb_connection connection, std::string error) {
    if (auto done = detail::batch(connection, "ROLLBACK"); !done) {
        return done.error();
    }
    return error;
}

}  // namespace

// The name is checked first because it later stands between double quotes in SQL without escaping;
// validate() admits no quote character.
tl::expected<void, std::string> Session::import(std::string_view name, Source& source,
                                                bool replace) {
    State& state = *state_;
    if (auto valid = validate(name); !valid) {
        return valid;
    }
    const char* reader = reader_for(extension(source.path()));
    if (reader == nullptr) {
        return tl::unexpected(std::string("Unsupported input format."));
    }
    const std::filesystem::path input = state.input();
    // O_EXCL fails when the input file already exists. Imports of one session share this path, so
    // each has to unlink its copy before the next can start.
    const int fd = ::open(input.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return tl::unexpected(base::error_text(errno));
    }
    base::Fd copy(fd);

    // The steps run in a lambda so that a failure in any of them still reaches the close and
    // unlink below. Returning straight from import() here would leave the file behind and block
    // the next import.
    auto outcome = [&]() -> tl::expected<void, std::string> {
        struct stat status {};
        if (::fstat(source.fd(), &status) != 0) {
            return tl::unexpected(base::error_text(errno));
        }
        if (!S_ISREG(status.st_mode)) {
            return tl::unexpected(std::string("Select a non-empty data file."));
        }
        auto copied = detail::copy_file_into(source.fd(), copy.get());
        if (!copied) {
            return tl::unexpected(base::error_text(copied.error().error));
        }
        if (*copied == 0) {
            return tl::unexpected(std::string("Select a non-empty data file."));
        }
        // The copy is closed before DuckDB reads it, and an error reported only at close counts as
        // a failed import.
        if (const int error = copy.reset(); error != 0) {
            return tl::unexpected(base::error_text(error));
        }
        // Only the path can be a bound parameter; the table and function names have to be in the
        // text. For the name sales, a csv file and replace set, this gives CREATE OR REPLACE TABLE
        // "sales" AS SELECT * FROM read_csv_auto(?).
        const std::string statement = fmt::format("CREATE {} TABLE \"{}\" AS SELECT * FROM {}(?)",
                                                  replace ? "OR REPLACE" : "", name, reader);
        if (!base::valid_utf8(input.native())) {
            return tl::unexpected(std::string("Invalid path."));
        }
        detail::Result result;
        if (auto done = detail::execute(state.db(), statement, {input.native()}, result); !done) {
            // DuckDB names the file it read, the session's copy; the user knows the file chosen.
            return tl::unexpected(
                detail::replace_all(done.error(), input.native(), source.path().native()));
        }
        // The columns can be checked only once the table exists. When they break the limits, the
        // new table is undone by the caller's ROLLBACK.
        KORVELLE_TRY(detail::read_schema(state.db(), name));
        return {};
    }();

    copy.reset();
    // A failed unlink overrides the outcome, even a successful one, so the caller rolls the table
    // back.
    if (::unlink(input.c_str()) != 0) {
        return tl::unexpected(base::error_text(errno));
    }
    return outcome;
}

tl::expected<void, std::string> Session::import_files(
    std::vector<std::pair<std::string, Source>> files) {
    State& state = *state_;
    const auto close_all = [&] {
        for (auto& [name, source] : files) {
            source.close();
        }
    };
    if (auto done = detail::batch(state.db(), "BEGIN"); !done) {
        close_all();
        return done;
    }
    for (auto& [name, source] : files) {
        // With replace false, a name that is already a table, or that occurs twice in the list,
        // makes CREATE TABLE fail, and the tables made earlier in this loop are rolled back with
        // it.
        if (auto done = import(name, source, false); !done) {
            std::string error = roll_back(state.db(), done.error());
            close_all();
            return tl::unexpected(std::move(error));
        }
    }
    if (auto done = detail::batch(state.db(), "COMMIT"); !done) {
        close_all();
        return done;
    }
    // The map is filled only after COMMIT, so it never names a table that was rolled back.
    for (auto& [name, source] : files) {
        state.imported[name] = source.path();
        source.close();
    }
    return {};
}

tl::expected<void, std::string> Session::reload(std::string_view name) {
    State& state = *state_;
    const auto entry = state.imported.find(std::string(name));
    if (entry == state.imported.end()) {
        return tl::unexpected(std::string("Select an imported table."));
    }
    // The file is reopened before BEGIN, so a file that can no longer be opened leaves no
    // transaction to undo.
    auto source = KORVELLE_TRY(Source::reopen(entry->second));
    if (auto done = detail::batch(state.db(), "BEGIN"); !done) {
        return done;
    }
    // A failure after the old table was replaced brings its former content back through the
    // ROLLBACK. The map needs no change, as the path stays the same.
    if (auto done = import(name, source, true); !done) {
        return tl::unexpected(roll_back(state.db(), done.error()));
    }
    return detail::batch(state.db(), "COMMIT");
}

tl::expected<void, std::string> Session::remove(std::string_view name) {
    State& state = *state_;
    if (auto valid = validate(name); !valid) {
        return valid;
    }
    const auto entry = state.imported.find(std::string(name));
    if (entry == state.imported.end()) {
        return tl::unexpected(std::string("Select an imported table."));
    }
    // The entry is erased only after the drop succeeds; a failed DROP leaves both the table and
    // its entry, so reload() and remove() still accept the name.
    if (auto done = detail::batch(state.db(), fmt::format("DROP TABLE \"{}\"", name)); !done) {
        return done;
    }
    state.imported.erase(entry);
    return {};
}

}  // namespace korvelle::engine
