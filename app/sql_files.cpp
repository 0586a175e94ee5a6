#include "app/sql_files.h"

#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace korvelle::app {

namespace {

const std::string not_sql = "Choose a SQL file.";
const std::string too_long = "Choose a UTF-8 SQL file up to 100,000 characters.";

// Closes a file descriptor when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string quoted(const std::filesystem::path& path) {
    return fmt::format("\"{}\"", path.string());
}

std::string random_name() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += alphabet[pick(engine)];
    }
    return name;
}

// Moves `from` to `to` only when nothing exists at `to`.
int move_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // The file system cannot rename without replacing: a hard link refuses an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        if (i + length > n) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto b = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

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

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

tl::expected<library::Tab, std::string> read_sql_file(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return tl::unexpected(not_sql);
    }
    std::string name = path.filename().string();
    if (!valid_utf8(name)) {
        name.clear();
    }
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower.size() < 4 || !lower.ends_with(".sql")) {
        return tl::unexpected(not_sql);
    }
    // Opened without blocking and checked through the handle: a FIFO or device put in the
    // file's place since the check above must not hang the worker.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        return tl::unexpected(system_text(errno));
    }
    if (::fstat(file.fd, &status) != 0) {
        return tl::unexpected(system_text(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return tl::unexpected(not_sql);
    }
    std::string text(sql_read_bytes, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        ssize_t got = ::read(file.fd, text.data() + used, text.size() - used);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tl::unexpected(system_text(errno));
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    text.resize(used);
    if (!valid_utf8(text)) {
        return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    if (text.find('\0') != std::string::npos || library::utf16_length(text) > 100'000) {
        return tl::unexpected(too_long);
    }
    return library::Tab{first_characters(name, 60), std::move(text)};
}

tl::expected<void, std::string> write_sql_file(const std::filesystem::path& path,
                                               std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos || library::utf16_length(sql) > 100'000) {
        return tl::unexpected(std::string("SQL exceeds the editor limit."));
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        return tl::unexpected(std::string("Invalid folder."));
    }
    std::filesystem::path temp;
    int fd = -1;
    int create_error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / random_name();
        journal::creating(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            break;
        }
        create_error = errno;
        journal::settled(temp);
        if (create_error != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return tl::unexpected(fmt::format("{} at path {}", system_text(create_error), quoted(temp)));
    }
    const journal::Noted noted(temp);  // removed or moved into place by the time it goes
    Fd file(fd);
    auto fail = [&](std::string text) -> tl::expected<void, std::string> {
        ::unlink(temp.c_str());
        return tl::unexpected(std::move(text));
    };
    std::size_t written = 0;
    while (written < sql.size()) {
        ssize_t put = ::write(file.fd, sql.data() + written, sql.size() - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(fmt::format("{} at path {}", system_text(errno), quoted(temp)));
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(file.fd) != 0) {
        return fail(system_text(errno));
    }
    if (int error = move_new(temp, path); error != 0) {
        return fail(system_text(error));
    }
    return {};
}

}  // namespace korvelle::app
