// Export of the current result: DuckDB writes the session's output file, which is then copied to a
// new temporary file beside the destination, flushed and moved into place without replacing
// anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/new_file.h"
#include "base/text.h"
#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/files.h"
#include "engine/detail/finite.h"
#include "engine/detail/state.h"
#include "engine/detail/text.h"
#include "engine/rules.h"
#include "engine/session.h"

namespace korvelle::engine {

namespace {

// Exports whose file DuckDB wrote beside the destination itself.
std::atomic<std::uint64_t> in_place_exports{0};

const char* option_text(Format format) {
    switch (format) {
        case Format::CSV:
            return "CSV, HEADER";
        case Format::JSON:
            // ARRAY true makes DuckDB write one JSON array instead of one object per line.
            return "JSON, ARRAY true";
        case Format::Parquet:
            return "PARQUET";
    }
    return "CSV, HEADER";
}

// What a JSON export reads and whether its text goes through the filter. DuckDB writes NaN and
// the infinities into JSON as bare words. A top-level FLOAT or DOUBLE column is read as
// CASE WHEN isfinite(c) THEN c END under its own name and in its own place, which keeps its type
// and so its number formatting, and DuckDB writes null itself. Non-finite values inside other
// types (lists, structs, maps, unions, JSON and VARIANT values) are left to the filter, which has
// to read every byte of the text.
struct JsonPlan {
    std::string source = "_ko_result";
    bool filter = false;
};

JsonPlan json_plan(const std::vector<Column>& columns) {
    JsonPlan plan;
    std::string replaced;
    for (const Column& column : columns) {
        if (column.type == "DOUBLE" || column.type == "FLOAT") {
            if (!base::valid_utf8(column.name) || column.name.find('\0') != std::string::npos) {
                plan.filter = true;
                continue;
            }
            const std::string name = base::sql_identifier(column.name);
            replaced += fmt::format("{}CASE WHEN isfinite({}) THEN {} END AS {}",
                                    replaced.empty() ? "" : ", ", name, name, name);
            continue;
        }
        for (const char* kind : {"DOUBLE", "FLOAT", "JSON", "VARIANT", "UNION"}) {
            if (column.type.find(kind) != std::string::npos) {
                plan.filter = true;
            }
        }
    }
    if (plan.filter) {
        return JsonPlan{"_ko_result", true};
    }
    if (!replaced.empty()) {
        plan.source = fmt::format("(SELECT * REPLACE ({}) FROM _ko_result)", replaced);
    }
    return plan;
}

// Streams `from` into `to` through the filter that writes null for non-finite numbers.
tl::expected<unsigned long long, detail::CopyError> copy_finite(int from, int to,
                                                                detail::Writeback& writeback) {
    detail::FiniteJson filter;
    std::string buffer(std::size_t{1} << 20, '\0');
    std::string out;
    out.reserve(buffer.size() + buffer.size() / 4);
    unsigned long long copied = 0;
    const auto put = [&]() -> int {
        if (const int error = base::write_all(to, out); error != 0) {
            return error;
        }
        copied += out.size();
        out.clear();
        writeback.advance(copied);
        return 0;
    };
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(detail::CopyError{false, errno});
        }
        if (got == 0) {
            break;
        }
        filter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), out);
        if (const int error = put(); error != 0) {
            return tl::unexpected(detail::CopyError{true, error});
        }
    }
    filter.finish(out);
    if (const int error = put(); error != 0) {
        return tl::unexpected(detail::CopyError{true, error});
    }
    return copied;
}

// Flushes the complete temporary file and moves it to the destination; on failure it is removed
// as it goes.
tl::expected<void, std::string> finish(base::NewFile file,
                                       const std::filesystem::path& destination) {
    if (const int error = file.flush(); error != 0) {
        return tl::unexpected(base::error_text(error));
    }
    if (const int error = file.close(); error != 0) {
        return tl::unexpected(base::error_at_path(error, file.path()));
    }
    if (const int error = file.commit_new(destination); error != 0) {
        return tl::unexpected(base::error_text(error));
    }
    return {};
}

// Copies the output file (through the JSON filter when `filter` is set) into a new temporary file
// in `folder`, flushes it and moves it to the destination. The temporary file goes when any step
// fails.
tl::expected<void, std::string> place(const std::filesystem::path& output,
                                      const std::filesystem::path& folder,
                                      const std::filesystem::path& destination, bool filter) {
    base::NewFile target = KORVELLE_TRY(detail::make_temporary_file(folder));
    const int source_fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) {
        return tl::unexpected(base::error_text(errno));
    }
    base::Fd source(source_fd);
    // The file is flushed once complete: its writing to the device starts as the copy goes.
    detail::Writeback writeback(target.fd());
    // A plain copy has the length of `output`, so its room is reserved up front; the filtered text
    // may come out longer or shorter, and room reserved past its end would stay with the file.
    if (!filter) {
        struct stat status {};
        if (::fstat(source.get(), &status) == 0 && status.st_size > 0) {
            detail::reserve(target.fd(), static_cast<unsigned long long>(status.st_size));
        }
    }
    auto copied = filter ? copy_finite(source.get(), target.fd(), writeback)
                         : detail::copy_all(source.get(), target.fd(), &writeback);
    if (!copied) {
        const detail::CopyError error = copied.error();
        if (error.writing) {
            return tl::unexpected(base::error_at_path(error.error, target.path()));
        }
        return tl::unexpected(base::error_text(error.error));
    }
    source.reset();
    return finish(std::move(target), destination);
}

// Where the destination's folder is on the session folder's file system, `output` is made a
// second name of the temporary file beside the destination before COPY runs: DuckDB then writes
// that file itself, in whatever order it writes, and nothing is copied afterwards. Its writing to
// the device starts while COPY runs and the flush waits only for the rest. Answers nothing when
// the temporary file cannot be made or linked, and the export goes the other way.
std::optional<tl::expected<void, std::string>> export_linked(
    duckdb_connection connection, const std::string& copy, const std::filesystem::path& output,
    const std::filesystem::path& folder, const std::filesystem::path& destination) {
    auto made = detail::make_temporary_file(folder);
    if (!made) {
        return std::nullopt;
    }
    base::NewFile file = std::move(*made);
    if (detail::link_descriptor(file.fd(), output) != 0) {
        return std::nullopt;
    }
    tl::expected<void, std::string> copied;
    {
        detail::BackgroundWriteback writeback(file.fd());
        copied = detail::batch(connection, copy);
    }
    if (copied && !detail::same_file(file.fd(), output)) {
        // DuckDB put a new file at `output`: it is copied like any other.
        file.remove();
        return place(output, folder, destination, false);
    }
    if (!copied) {
        // DuckDB names the file it wrote by the session's name for it; the user knows the file
        // chosen, which is where it was written (a full disk is the destination's).
        return tl::unexpected(
            detail::replace_all(copied.error(), output.native(), destination.native()));
    }
    auto finished = finish(std::move(file), destination);
    if (finished) {
        ++in_place_exports;
    }
    return finished;
}

// Whether the destination's folder is the session's folder or lies inside it (its spill folder
// among them), by canonical paths, symbolic links followed: a file there would go with the
// session, and one named like the files DuckDB reads and writes would stand in their way. A folder
// that cannot be resolved is left to the steps that use it.
bool inside_session(const std::filesystem::path& destination, const std::filesystem::path& temp) {
    const std::filesystem::path parent = destination.parent_path();
    if (parent.empty()) {
        return false;
    }
    std::error_code error;
    const std::filesystem::path session = std::filesystem::canonical(temp, error);
    if (error) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::weakly_canonical(parent, error);
    if (error) {
        return false;
    }
    auto part = folder.begin();
    for (const std::filesystem::path& name : session) {
        if (part == folder.end() || *part != name) {
            return false;
        }
        ++part;
    }
    return true;
}

}  // namespace

namespace detail {

std::uint64_t exports_written_in_place() {
    return in_place_exports.load();
}

}  // namespace detail

tl::expected<void, std::string> Session::export_to(Format format,
                                                   const std::filesystem::path& destination) {
    State& state = *state_;
    if (!state.columns) {
        return tl::unexpected(std::string("Run a query first."));
    }
    struct stat status {};
    if (::stat(destination.c_str(), &status) == 0) {
        return tl::unexpected(std::string("Choose a new filename. Existing files are protected."));
    }
    if (inside_session(destination, state.temp)) {
        return tl::unexpected(std::string("Invalid destination."));
    }
    const std::filesystem::path output = state.output();
    auto literal = KORVELLE_TRY(sql_path(output));

    const JsonPlan plan = format == Format::JSON ? json_plan(*state.columns) : JsonPlan{};
    auto outcome = [&]() -> tl::expected<void, std::string> {
        const std::string copy = fmt::format("COPY {} TO {} (FORMAT {}, USE_TMP_FILE false)",
                                             plan.source, literal, option_text(format));
        const std::filesystem::path parent = destination.parent_path();
        if (!plan.filter && !parent.empty()) {
            if (auto done = export_linked(state.db(), copy, output, parent, destination)) {
                return *done;
            }
        }
        KORVELLE_TRY(detail::batch(state.db(), copy));
        const std::filesystem::path folder = destination.parent_path();
        if (folder.empty()) {
            return tl::unexpected(std::string("Invalid destination."));
        }
        return place(output, folder, destination, plan.filter);
    }();

    struct stat left {};
    if (::lstat(output.c_str(), &left) == 0) {
        if (::unlink(output.c_str()) != 0) {
            return tl::unexpected(base::error_text(errno));
        }
    }
    return outcome;
}

}  // namespace korvelle::engine
