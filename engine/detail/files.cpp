#include "engine/detail/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "journal/journal.h"

namespace korvelle::engine::detail {

tl::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent) {
    // The folder is removed by its path (when the session goes, at quit, or by a later run's
    // clean-up, which takes absolute paths only), so a relative parent is made absolute now.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(parent, error);
    if (error) {
        return tl::unexpected(base::error_at_path(error.value(), parent));
    }
    // Settled when the session removes it.
    auto made = base::make_temporary_folder(absolute, journal::notes());
    if (!made) {
        return tl::unexpected(base::error_at_path(made.error().error, made.error().path));
    }
    return std::move(*made);
}

tl::expected<base::NewFile, std::string> make_temporary_file(const std::filesystem::path& folder) {
    // Noted before it exists, so that a run killed from here on leaves nothing for good.
    auto made = base::NewFile::create(folder, journal::notes());
    if (!made) {
        return tl::unexpected(base::error_at_path(made.error().error, made.error().path));
    }
    return std::move(*made);
}

void Writeback::advance(unsigned long long length) {
    constexpr unsigned long long kStep = 8ULL << 20;
    if (length < started_ + kStep) {
        return;
    }
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(length - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = length;
}

BackgroundWriteback::BackgroundWriteback(int fd) : fd_(fd) {
    try {
        thread_ = std::thread([this] { follow(); });
    } catch (const std::system_error&) {
        // Without the thread the final flush writes everything.
    }
}

void BackgroundWriteback::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackgroundWriteback::follow() {
    constexpr off_t kStep = off_t{8} << 20;
    constexpr off_t kTail = off_t{1} << 20;
    off_t started = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; })) {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            return;
        }
        const off_t end = status.st_size - kTail;
        if (end >= started + kStep) {
            // From the start each time: a writer that fills the file out of order leaves earlier
            // parts for later, and pages already on their way cost the kernel little.
            ::sync_file_range(fd_, 0, end, SYNC_FILE_RANGE_WRITE);
            started = end;
        }
    }
}

int link_descriptor(int fd, const std::filesystem::path& name) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    return 0;
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void reserve(int fd, unsigned long long size) {
    if (size > 0) {
        (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    }
}

namespace {

// A kernel copy reports one error for both files. Running out of space, quota or file size points
// to the target; other errors are counted as reading.
bool write_error(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Not possible in the kernel for this pair of files.
bool unsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
           error == EPERM || error == EBADF;
}

// Copies in the kernel, one step at a time, until the end of the source, adding to `copied`.
// Answers nothing when the kernel cannot copy between these two files, so that another way goes
// on from where this one stopped.
template <typename Step>
std::optional<tl::expected<unsigned long long, CopyError>> copy_by(Step step,
                                                                   unsigned long long& copied,
                                                                   Writeback* writeback) {
    constexpr std::size_t kChunk = std::size_t{8} << 20;
    while (true) {
        const ssize_t moved = step(kChunk);
        if (moved > 0) {
            copied += static_cast<unsigned long long>(moved);
            if (writeback != nullptr) {
                writeback->advance(copied);
            }
            continue;
        }
        if (moved == 0) {
            return copied;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (unsupported(error)) {
            return std::nullopt;
        }
        return tl::unexpected(CopyError{write_error(error), error});
    }
}

tl::expected<unsigned long long, CopyError> copy_by_buffer(int from, int to,
                                                           unsigned long long copied,
                                                           Writeback* writeback) {
    std::vector<char> buffer(std::size_t{1} << 20);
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
        if (writeback != nullptr) {
            writeback->advance(copied);
        }
    }
}

}  // namespace

tl::expected<unsigned long long, CopyError> copy_all(int from, int to, Writeback* writeback) {
    unsigned long long copied = 0;
    // Within one file system the kernel copies file to file; between two, it still moves the
    // bytes from one page cache to the other without a trip through this process.
    if (auto done = copy_by(
            [&](std::size_t chunk) {
                return ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
            },
            copied, writeback)) {
        return *done;
    }
    if (auto done = copy_by([&](std::size_t chunk) { return ::sendfile(to, from, nullptr, chunk); },
                            copied, writeback)) {
        return *done;
    }
    return copy_by_buffer(from, to, copied, writeback);
}

tl::expected<unsigned long long, CopyError> copy_file_into(int from, int to) {
    struct stat status {};
    if (::fstat(from, &status) != 0) {
        return tl::unexpected(CopyError{false, errno});
    }
    const off_t position = ::lseek(from, 0, SEEK_CUR);
    // A whole file on a file system that shares blocks between files is cloned: the copy then
    // takes no room and no time. Elsewhere the clone is refused and the bytes are copied.
    if (position == 0 && ::ioctl(to, FICLONE, from) == 0) {
        struct stat cloned {};
        if (::fstat(to, &cloned) != 0) {
            return tl::unexpected(CopyError{true, errno});
        }
        if (::lseek(from, 0, SEEK_END) < 0) {
            return tl::unexpected(CopyError{false, errno});
        }
        return static_cast<unsigned long long>(cloned.st_size);
    }
    if (position >= 0 && status.st_size > position) {
        reserve(to, static_cast<unsigned long long>(status.st_size - position));
    }
    return copy_all(from, to);
}

}  // namespace korvelle::engine::detail
