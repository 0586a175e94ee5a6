/*
 * Creates temporary names and folders, copies between open descriptors, and moves a finished file
 * into place. Errors travel as errno values or as text made from them, so each is read right after
 * the failing call. A copy starts in the kernel and falls back to a user-space buffer from
 * wherever it stopped. To publish a file durably, a caller copies, flushes, closes, moves, and
 * then flushes the folder.
 */
#include "engine/detail/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "engine/detail/text.h"

namespace korvelle::engine::detail {

std::string temporary_name() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once, so concurrent callers share no state and need no
    // lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += alphabet[pick(generator)];
    }
    return name;
}

tl::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent) {
    constexpr int attempts = 64;
    std::filesystem::path folder;
    int error = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        folder = parent / temporary_name();
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        error = errno;
        // Only a name clash is worth another draw; a missing parent or a denied permission would
        // fail the same way again.
        if (error != EEXIST) {
            break;
        }
    }
    return tl::unexpected(fmt::format("{} at path \"{}\"", os_error(error), folder.string()));
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::reset() {
    if (fd_ < 0) {
        return 0;
    }
    const int result = ::close(fd_);
    // Cleared even when close fails, because Linux has freed the number by then and a second close
    // could hit another file's descriptor.
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

namespace {

// A kernel copy reports one error for both files. Running out of space, quota or file size points
// to the target; other errors are counted as reading.
bool write_error(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

tl::expected<unsigned long long, CopyError> copy_by_buffer(int from, int to,
                                                           unsigned long long copied) {
    std::array<char, 1 << 16> buffer{};
    while (true) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(CopyError{false, errno});
        }
        if (got == 0) {
            return copied;
        }
        std::size_t done = 0;
        // A write may take only part of the buffer, so the rest is sent from offset done.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t put =
                ::write(to, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return tl::unexpected(CopyError{true, errno});
            }
            done += static_cast<std::size_t>(put);
        }
        copied += static_cast<unsigned long long>(got);
    }
}

}  // namespace

tl::expected<unsigned long long, CopyError> copy_all(int from, int to) {
    unsigned long long copied = 0;
    constexpr std::size_t step = std::size_t{1} << 30;
    while (true) {
        // Null offsets make the kernel use and advance both descriptors' own positions, which lets
        // the fallback below continue after the bytes already moved.
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, step, 0);
        if (moved > 0) {
            copied += static_cast<unsigned long long>(moved);
            continue;
        }
        if (moved == 0) {
            return copied;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
            error == EPERM || error == EBADF) {
            // Not possible in the kernel for this pair of files: stream through a buffer.
            return copy_by_buffer(from, to, copied);
        }
        return tl::unexpected(CopyError{write_error(error), error});
    }
}

int flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    // EEXIST for a taken target returns here; only a lack of support for the flag goes on.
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

void flush_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace korvelle::engine::detail
