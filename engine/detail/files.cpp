#include "engine/detail/files.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "engine/detail/text.h"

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
        if (::mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        error = errno;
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
