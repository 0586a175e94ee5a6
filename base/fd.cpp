/*
 * Wraps the POSIX calls for creating, moving, flushing, reading and writing files so that failures
 * come back as error numbers instead of exceptions or a shared `errno`. Creation draws a random
 * name and lets the system refuse a clash, then tries another, so no separate check for existence
 * can go stale. The hooks in `CreationNotes` hear of each path before the attempt and again if it
 * fails. A finished file is then given its real name with `move_no_replace`, and `flush_folder`
 * makes that move durable.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace korvelle::base {

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then store -1.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::reset() {
    if (fd_ < 0) {
        return 0;
    }
    const int result = ::close(fd_);
    // Forgotten even when the close failed: Linux frees the number anyway, and a second close
    // could hit a descriptor another thread has just opened.
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

std::string error_text(int error) {
    return std::generic_category().message(error);
}

std::string error_at_path(int error, const std::filesystem::path& path) {
    return fmt::format("{} at path \"{}\"", error_text(error), path.string());
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::string_view kTemporaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryLetters = 6;

}  // namespace

std::string temporary_name() {
    // One generator per thread, so drawing a name needs no lock. Names are random but not
    // guaranteed unique; exclusive creation settles clashes.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kTemporaryAlphabet.size() - 1);
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
        name += kTemporaryAlphabet[pick(generator)];
    }
    return name;
}

// Tests length, prefix and alphabet together: ".tmpAb3xYz" passes, while ".tmp-b3xYz" and
// ".tmpAb3" do not.
bool is_temporary_name(std::string_view name) {
    return name.size() == kTemporaryPrefix.size() + kTemporaryLetters &&
           name.starts_with(kTemporaryPrefix) &&
           name.find_first_not_of(kTemporaryAlphabet, kTemporaryPrefix.size()) ==
               std::string_view::npos;
}

namespace {

constexpr int kAttempts = 64;

void note(void (*hook)(const std::filesystem::path&), const std::filesystem::path& path) {
    if (hook != nullptr) {
        hook(path);
    }
}

}  // namespace

tl::expected<TemporaryFile, CreateError> make_temporary_file(const std::filesystem::path& folder,
                                                             CreationNotes notes) {
    std::filesystem::path path;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = folder / temporary_name();
        // Noted before it exists, so that a run killed from here on can be cleaned up after.
        note(notes.creating, path);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            TemporaryFile file{path, Fd(fd)};
            // The creation mode passed through the process's file-creation mask.
            if (::fchmod(fd, 0600) != 0) {
                // Saved at once, because the close, the unlink and the hook below may all
                // overwrite `errno`.
                error = errno;
                file.fd.reset();
                ::unlink(path.c_str());
                note(notes.settled, path);
                return tl::unexpected(CreateError{error, path});
            }
            return file;
        }
        error = errno;
        note(notes.settled, path);
        // Only a clash is worth another name; a missing folder or a denied permission would fail
        // the same way each time. After 64 clashes the caller gets EEXIST and the last path tried.
        if (error != EEXIST) {
            break;
        }
    }
    return tl::unexpected(CreateError{error, path});
}

tl::expected<std::filesystem::path, CreateError> make_temporary_folder(
    const std::filesystem::path& parent, CreationNotes notes) {
    std::filesystem::path folder;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        folder = parent / temporary_name();
        note(notes.creating, folder);
        // `mkdir` refuses a name that exists in whatever form, so it needs no exclusive flag.
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        error = errno;
        note(notes.settled, folder);
        if (error != EEXIST) {
            break;
        }
    }
    return tl::unexpected(CreateError{error, folder});
}

int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    // These two errors mean the flag is unsupported, so the link is tried instead. Any other, such
    // as EEXIST for a taken target, is the final answer.
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // The file system cannot refuse a replacing rename: a hard link refuses an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

int flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

void flush_folder(const std::filesystem::path& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

tl::expected<std::string, int> read_all(int fd, std::size_t limit, std::size_t expected) {
    constexpr std::size_t kFirstBuffer = std::size_t{64} << 10;
    std::string content;
    // One more byte than expected, so that the end is seen without growing the buffer.
    content.resize(std::min(limit, expected > 0 ? expected + 1 : kFirstBuffer));
    std::size_t filled = 0;
    while (filled < limit) {
        // The buffer is grown before reading because a read into zero bytes returns 0 and would
        // pass for the end of the file. With no expected size and a limit of 100,000, it goes from
        // 65,536 to 100,000 bytes, not to 131,072.
        if (filled == content.size()) {
            content.resize(std::min(limit, std::max(content.size() * 2, kFirstBuffer)));
        }
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Drops the unused tail. A result of exactly `limit` bytes doesn't tell whether more follows,
    // so a caller who must know passes a limit one higher.
    content.resize(filled);
    return content;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A write may take only part of the bytes, so the next round continues with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

}  // namespace korvelle::base
