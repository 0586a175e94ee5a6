// Reading and writing the library file.

#include "library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "journal/journal.h"
#include "library/format.h"
#include "library/text.h"
#include "platform/platform.h"

namespace korvelle::library {

namespace {

using Failure = tl::unexpected<std::string>;

constexpr std::string_view not_regular = "Expected a regular library file.";
constexpr std::string_view unreadable =
    "Cannot read the saved library. The original has been preserved.";
constexpr std::string_view too_large = "Saved library exceeds 16 MiB.";
constexpr std::string_view full = "Library full. Remove unused saved items first.";

std::string system_text(int error) {
    return std::generic_category().message(error);
}

// A path inside an error text, in double quotes.
std::string quoted(const std::filesystem::path& path) {
    std::string out;
    text::append_json_string_lossy(out, path.native());
    return out;
}

// Closes a descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    int close() {
        if (fd_ < 0)
            return 0;
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// Reads the whole opened file, at most `max_file_bytes` + 1 bytes of it. Answers false on a read
// error.
bool read_all(int fd, std::size_t expected, std::string& content) {
    const std::size_t cap = static_cast<std::size_t>(max_file_bytes) + 1;
    content.resize(std::min(expected, cap - 1) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == content.size()) {
            if (filled >= cap)
                break;  // the file grew beyond the limit
            content.resize(cap);
        }
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string random_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = alphabet[pick(generator)];
    return suffix;
}

// The temporary file of one write: removed when it goes, unless it was moved into place.
class Temporary {
  public:
    Temporary(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        fd_.close();
        if (!placed_)
            ::unlink(path_.c_str());
        journal::settled(path_);
    }

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void placed() { placed_ = true; }
    int close() { return fd_.close(); }

  private:
    std::filesystem::path path_;
    Descriptor fd_;
    bool placed_ = false;
};

// Creates a new owner-only file named ".tmp" and six random letters or digits in `folder`.
tl::expected<std::unique_ptr<Temporary>, std::string> create_temporary(
    const std::filesystem::path& folder) {
    constexpr int attempts = 64;
    std::filesystem::path path;
    int error = 0;
    for (int i = 0; i < attempts; ++i) {
        path = folder / (".tmp" + random_suffix());
        journal::creating(path);  // settled by the Temporary
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            return std::make_unique<Temporary>(path, fd);
        error = errno;
        journal::settled(path);
        if (error != EEXIST)
            break;
    }
    return Failure(fmt::format("{} at path {}", system_text(error), quoted(path)));
}

// Flushes a folder's entries after a rename; a failure only weakens durability, since the new
// file is already in place.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

tl::expected<Library, std::string> Library::read(const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return Library{};
        return Failure(system_text(errno));
    }
    if (!S_ISREG(status.st_mode))
        return Failure(std::string(not_regular));

    // Opened without blocking and without following a link, and checked again on the open
    // file: the path may have been replaced by a pipe or a link since the look-up.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ELOOP)
            return Failure(std::string(not_regular));
        return Failure(system_text(errno));
    }
    if (::fstat(fd.get(), &status) != 0)
        return Failure(system_text(errno));
    if (!S_ISREG(status.st_mode))
        return Failure(std::string(not_regular));
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > max_file_bytes) {
        return Failure(std::string(too_large));
    }

    std::string content;
    if (!read_all(fd.get(), static_cast<std::size_t>(status.st_size), content)) {
        return Failure(std::string(unreadable));
    }
    if (content.size() > max_file_bytes)
        return Failure(std::string(too_large));
    fd.close();

    auto library = format::parse(content);
    if (!library)
        return Failure(std::string(unreadable));
    if (auto valid = format::validate(*library); !valid)
        return Failure(std::move(valid.error()));
    return std::move(*library);
}

tl::expected<void, std::string> Library::write(const std::filesystem::path& file) const {
    const std::filesystem::path folder = file.parent_path();
    if (!file.has_filename() || folder.empty())
        return Failure("Missing library folder.");

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Failure(error.message());

    auto created = create_temporary(folder);
    if (!created)
        return Failure(std::move(created.error()));
    Temporary& temporary = **created;
    // The mode given at creation may have been narrowed by the umask; make it exactly 0600.
    ::fchmod(temporary.fd(), 0600);

    auto content = format::serialize(*this);
    if (!content)
        return Failure(std::move(content.error()));
    if (content->size() > max_file_bytes)
        return Failure(std::string(full));
    if (!write_all(temporary.fd(), *content)) {
        const int failed = errno;
        return Failure(fmt::format("{} at path {}", system_text(failed), quoted(temporary.path())));
    }

    struct stat status {};
    if (::fstat(temporary.fd(), &status) != 0)
        return Failure(system_text(errno));
    if (static_cast<std::uint64_t>(status.st_size) > max_file_bytes) {
        return Failure(std::string(full));
    }
    if (::fsync(temporary.fd()) != 0)
        return Failure(system_text(errno));
    if (::rename(temporary.path().c_str(), file.c_str()) != 0)
        return Failure(system_text(errno));
    temporary.placed();
    temporary.close();
    sync_folder(folder);
    return {};
}

tl::expected<std::filesystem::path, std::string> library_path(platform::System& system) {
    auto folder = system.data_folder();
    if (!folder)
        return Failure(std::move(folder.error()));
    return *folder / file_name;
}

}  // namespace korvelle::library
