// Reading and writing the library file.

#include "library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/text.h"
#include "base/try.h"
#include "journal/journal.h"
#include "library/folder.h"
#include "library/format.h"

namespace korvelle::library {

namespace {

using Failure = tl::unexpected<std::string>;

constexpr std::string_view kNotRegular = "Expected a regular library file.";
constexpr std::string_view kUnreadable =
    "Cannot read the saved library. The original has been preserved.";
constexpr std::string_view kTooLarge = "Saved library exceeds 16 MiB.";
constexpr std::string_view kFull = "Library full. Remove unused saved items first.";

// A path inside an error text, as a JSON string.
std::string quoted(const std::filesystem::path& path) {
    return base::json_string(path.native());
}

// The temporary file of one write: removed when it goes, unless it was moved into place.
class Temporary {
  public:
    explicit Temporary(base::TemporaryFile file) : file_(std::move(file)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        file_.fd.reset();
        if (!placed_) {
            ::unlink(file_.path.c_str());
        }
        journal::settled(file_.path);
    }

    const std::filesystem::path& path() const { return file_.path; }
    int fd() const { return file_.fd.get(); }
    void placed() { placed_ = true; }
    int close() { return file_.fd.reset(); }

  private:
    base::TemporaryFile file_;
    bool placed_ = false;
};

// Creates a new owner-only file with a temporary name in `folder`, noted in the run's journal
// until the Temporary goes.
tl::expected<std::unique_ptr<Temporary>, std::string> create_temporary(
    const std::filesystem::path& folder) {
    auto made = base::make_temporary_file(folder, journal::notes());
    if (!made) {
        return Failure(fmt::format("{} at path {}", base::error_text(made.error().error),
                                   quoted(made.error().path)));
    }
    return std::make_unique<Temporary>(std::move(*made));
}

}  // namespace

tl::expected<Library, std::string> Library::read(const std::filesystem::path& file) {
    struct stat status {};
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
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
        return Failure(std::string(kTooLarge));
    }

    // One byte past the limit tells a file that grew meanwhile.
    auto content = base::read_all(fd.get(), static_cast<std::size_t>(kMaxFileBytes) + 1,
                                  static_cast<std::size_t>(status.st_size));
    if (!content) {
        return Failure(std::string(kUnreadable));
    }
    if (content->size() > kMaxFileBytes) {
        return Failure(std::string(kTooLarge));
    }
    fd.reset();

    auto library = format::parse(*content);
    if (!library) {
        return Failure(std::string(kUnreadable));
    }
    KORVELLE_TRY(format::validate(*library));
    return std::move(*library);
}

tl::expected<std::filesystem::path, std::string> make_library_folder(
    const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (!file.has_filename() || folder.empty()) {
        return Failure("Missing library folder.");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return Failure(error.message());
    }
    return folder;
}

tl::expected<void, std::string> Library::write(const std::filesystem::path& file) const {
    const std::filesystem::path folder = KORVELLE_TRY(make_library_folder(file));

    auto created = KORVELLE_TRY(create_temporary(folder));
    Temporary& temporary = *created;

    auto content = KORVELLE_TRY(format::serialize(*this));
    if (content.size() > kMaxFileBytes) {
        return Failure(std::string(kFull));
    }
    if (const int failed = base::write_all(temporary.fd(), content); failed != 0) {
        return Failure(
            fmt::format("{} at path {}", base::error_text(failed), quoted(temporary.path())));
    }

    struct stat status {};
    if (::fstat(temporary.fd(), &status) != 0) {
        return Failure(base::error_text(errno));
    }
    if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) {
        return Failure(std::string(kFull));
    }
    if (const int failed = base::flush(temporary.fd()); failed != 0) {
        return Failure(base::error_text(failed));
    }
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) {
        return Failure(base::error_text(errno));
    }
    temporary.placed();
    temporary.close();
    base::flush_folder(folder);
    return {};
}

}  // namespace korvelle::library
