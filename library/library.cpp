// Reading and writing the library file.

#include "library/library.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/new_file.h"
#include "base/text.h"
#include "base/try.h"
#include "journal/journal.h"
#include "library/folder.h"
#include "library/format.h"

namespace korvelle::library {

namespace {

using Failure = tl::unexpected<std::string>;

// Returned for a file that is no regular file at the look-up, at the open or on the open
// descriptor, so a race gives the user the same message as a plain mismatch.
constexpr std::string_view kNotRegular = "Expected a regular library file.";
// Stands for both a failed read of the bytes and content that `format::parse` refuses.
constexpr std::string_view kUnreadable =
    "Cannot read the saved library. The original has been preserved.";
constexpr std::string_view kTooLarge = "Saved library exceeds 16 MiB.";
constexpr std::string_view kFull = "Library full. Remove unused saved items first.";

// The system's text for `error`, " at path " and the path as a JSON string.
std::string at_path(int error, const std::filesystem::path& path) {
    return fmt::format("{} at path {}", base::error_text(error), base::json_string(path.native()));
}

}  // namespace

tl::expected<Library, std::string> Library::read(const std::filesystem::path& file) {
    struct stat status {};
    // `lstat` looks at the link itself, so a dangling link is refused as not regular instead of
    // passing for a missing file and an empty library.
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return Library{};
        }
        return Failure(base::error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return Failure(std::string(kNotRegular));
    }

    // Opened without blocking and without following a link, and checked again on the open
    // file: the path may have been replaced by a pipe or a link since the look-up.
    base::Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // With `O_NOFOLLOW`, a link as the last component makes `open` fail with `ELOOP`.
        if (errno == ELOOP) {
            return Failure(std::string(kNotRegular));
        }
        return Failure(base::error_text(errno));
    }
    if (::fstat(fd.get(), &status) != 0) {
        return Failure(base::error_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return Failure(std::string(kNotRegular));
    }
    // The sign is tested first because a negative size would become a huge value in the cast. An
    // oversized file is turned away here before any of it is read.
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
        return Failure(std::string(kTooLarge));
    }

    // One byte past the limit tells a file that grew meanwhile.
    auto content = base::read_all(fd.get(), static_cast<std::size_t>(kMaxFileBytes) + 1,
                                  static_cast<std::size_t>(status.st_size));
    if (!content) {
        return Failure(std::string(kUnreadable));
    }
    // Exactly 16,777,216 bytes still pass; 16,777,217 can only come from a file that grew after
    // `fstat`.
    if (content->size() > kMaxFileBytes) {
        return Failure(std::string(kTooLarge));
    }
    fd.reset();

    auto library = format::parse(*content);
    if (!library) {
        return Failure(std::string(kUnreadable));
    }
    // Content that parses but breaks a rule returns the text of `validate`, not `kUnreadable`.
    KORVELLE_TRY(format::validate(*library));
    // `library` is an optional, not the return type, so the explicit move is what avoids copying
    // the maps.
    return std::move(*library);
}

tl::expected<std::filesystem::path, std::string> make_library_folder(
    const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    // A bare name such as `library-v1.json` has an empty parent and is refused, as is a path
    // ending in a separator, which has no file name.
    if (!file.has_filename() || folder.empty()) {
        return Failure("Missing library folder.");
    }
    std::error_code error;
    // A folder that already exists is no error, and this overload reports failures through `error`
    // instead of throwing.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Failure(error.message());
    }
    return folder;
}

tl::expected<void, std::string> Library::write(const std::filesystem::path& file) const {
    const std::filesystem::path folder = KORVELLE_TRY(make_library_folder(file));

    // Noted in the run's journal until it is removed or in place.
    auto temporary = base::NewFile::create(folder, journal::notes());
    if (!temporary) {
        return Failure(at_path(temporary.error().error, temporary.error().path));
    }

    // Fails when a stored path is not UTF-8. `file` itself is untouched until `commit_replacing`.
    auto content = KORVELLE_TRY(format::serialize(*this));
    // Uses the same limit as `read`, so a library too large to load again never replaces the old
    // file.
    if (content.size() > kMaxFileBytes) {
        return Failure(std::string(kFull));
    }
    if (const int failed = base::write_all(temporary->fd(), content); failed != 0) {
        return Failure(at_path(failed, temporary->path()));
    }

    struct stat status {};
    if (::fstat(temporary->fd(), &status) != 0) {
        return Failure(base::error_text(errno));
    }
    if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
        return Failure(std::string(kFull));
    }
    // Must come before the commit: a failed flush then returns while the old file is still in
    // place.
    if (const int failed = temporary->flush(); failed != 0) {
        return Failure(base::error_text(failed));
    }
    if (const int failed = temporary->commit_replacing(file); failed != 0) {
        return Failure(base::error_text(failed));
    }
    return {};
}

}  // namespace korvelle::library
