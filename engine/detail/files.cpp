#include "engine/detail/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "engine/detail/text.h"
#include "journal/journal.h"

namespace korvelle::engine::detail {

std::string temporary_name() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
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
        journal::creating(folder);  // settled when the session removes it
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        error = errno;
        journal::settled(folder);
        if (error != EEXIST) {
            break;
        }
    }
    return tl::unexpected(fmt::format("{} at path \"{}\"", os_error(error), folder.string()));
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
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
    fd_ = -1;
    return result == 0 ? 0 : errno;
}

void Writeback::advance(unsigned long long length) {
    constexpr unsigned long long step = 8ULL << 20;
    if (length < started_ + step) {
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
    constexpr off_t step = off_t{8} << 20;
    constexpr off_t tail = off_t{1} << 20;
    off_t started = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; })) {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            return;
        }
        const off_t end = status.st_size - tail;
        if (end >= started + step) {
            // From the start each time: a writer that fills the file out of order leaves earlier
            // parts for later, and pages already on their way cost the kernel little.
            ::sync_file_range(fd_, 0, end, SYNC_FILE_RANGE_WRITE);
            started = end;
        }
    }
}

tl::expected<TemporaryFile, std::string> make_temporary_file(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = folder / temporary_name();
        // Noted before it exists, so that a run killed from here on leaves nothing for good; the
        // caller settles it once removed or moved into place.
        journal::creating(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int open_error = errno;
        if (fd < 0) {
            journal::settled(path);
            errno = open_error;
        }
        if (fd >= 0) {
            TemporaryFile file{path, Descriptor(fd)};
            // The creation mode passed through the process's file-creation mask.
            if (::fchmod(fd, 0600) != 0) {
                const int error = errno;
                file.fd.reset();
                ::unlink(path.c_str());
                journal::settled(path);
                return tl::unexpected(
                    fmt::format("{} at path \"{}\"", os_error(error), path.string()));
            }
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return tl::unexpected(fmt::format("{} at path \"{}\"", os_error(errno), path.string()));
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
    constexpr std::size_t chunk = std::size_t{8} << 20;
    while (true) {
        const ssize_t moved = step(chunk);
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
