/*
 * Loads a SQL file into an editor tab and writes editor text out as a new file. Both directions
 * apply the same text limit and report failures as text for the user. Reading checks the path
 * first and then the opened handle; writing fills a separate file and gives it the final name as
 * the last step.
 */
#include "app/sql_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"
#include "base/new_file.h"
#include "base/text.h"
#include "journal/journal.h"

namespace korvelle::app {

namespace {

const std::string kNotSql = "Choose a SQL file.";
const std::string kTooLong = "Choose a UTF-8 SQL file up to 100,000 characters.";

}  // namespace

// Steps over one lead byte and then its continuation bytes, those of the form 10xxxxxx, so a
// character is not split. For "aéb" and a count of 2, `i` goes from 0 to 1 to 3, and the three
// bytes of "aé" are returned.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return std::string(text.substr(0, i));
}

tl::expected<library::Tab, std::string> read_sql_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return tl::unexpected(kNotSql);
    }
    std::string name = path.filename().string();
    if (!base::valid_utf8(name)) {
        // An empty name fails the extension check below, so a file whose name is not valid UTF-8
        // is refused as not being SQL.
        name.clear();
    }
    // Lowered for the comparison alone, and for ASCII letters alone: "Q1.SQL" is accepted, and the
    // tab keeps the name as it was written.
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower.size() < 4 || !lower.ends_with(".sql")) {
        return tl::unexpected(kNotSql);
    }
    // Opened without blocking and checked through the handle: a FIFO or device put in the
    // file's place since the check above must not hang the worker.
    const base::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        return tl::unexpected(base::error_text(errno));
    }
    if (::fstat(file.get(), &status) != 0) {
        return tl::unexpected(base::error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return tl::unexpected(kNotSql);
    }
    auto read = base::read_all(file.get(), kSqlReadBytes, kSqlReadBytes);
    if (!read) {
        return tl::unexpected(base::error_text(read.error()));
    }
    std::string text = std::move(*read);
    if (!base::valid_utf8(text)) {
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    if (!library::within_text_limit(text)) {
        return tl::unexpected(kTooLong);
    }
    // The title is cut to 60 characters, so a name of 70 loses its last ten, extension included.
    return library::Tab{first_characters(name, 60), std::move(text)};
}

tl::expected<void, std::string> write_sql_file(const std::filesystem::path& path,
                                               std::string_view sql) {
    if (!library::within_text_limit(sql)) {
        return tl::unexpected(std::string("SQL exceeds the editor limit."));
    }
    // A bare file name such as "a.sql" has an empty parent path and is refused.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        return tl::unexpected(std::string("Invalid folder."));
    }
    // Noted in the run's journal until it is removed or in place.
    auto file = base::NewFile::create(folder, journal::notes());
    if (!file) {
        return tl::unexpected(base::error_at_path(file.error().error, file.error().path));
    }
    if (const int error = base::write_all(file->fd(), sql); error != 0) {
        return tl::unexpected(base::error_at_path(error, file->path()));
    }
    // Flushed before the commit, so a write or flush error returns before the file is given its
    // final name.
    if (const int error = file->flush(); error != 0) {
        return tl::unexpected(base::error_text(error));
    }
    if (const int error = file->commit_new(path); error != 0) {
        return tl::unexpected(base::error_text(error));
    }
    return {};
}

}  // namespace korvelle::app
