#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace korvelle::journal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".run";

struct State {
    std::mutex lock;
    std::set<fs::path> unsettled;
    int fd = -1;  // this run's file, locked for the run's life; -1 before `open`
};

State& state() {
    static State* s = new State();  // never destroyed: notes may come while the process exits
    return *s;
}

// One note: "+" or "-", the path's length in bytes, a space, the path's bytes, a line break.
void append(int fd, char sign, const fs::path& path) {
    if (fd < 0) {
        return;
    }
    const std::string& bytes = path.native();
    std::string record = sign + std::to_string(bytes.size()) + ' ' + bytes + '\n';
    (void)!::write(fd, record.data(), record.size());  // O_APPEND: one write, one whole note
}

// The unsettled paths of a journal file's content; a cut-off last note is ignored.
std::set<fs::path> parse(const std::string& text) {
    std::set<fs::path> open;
    std::size_t at = 0;
    while (at < text.size()) {
        const char sign = text[at];
        const auto space = text.find(' ', at + 1);
        if ((sign != '+' && sign != '-') || space == std::string::npos) {
            break;
        }
        std::size_t length = 0;
        try {
            length = std::stoul(text.substr(at + 1, space - at - 1));
        } catch (...) {
            break;
        }
        if (space + 1 + length >= text.size() || text[space + 1 + length] != '\n') {
            break;
        }
        fs::path path = text.substr(space + 1, length);
        if (sign == '+') {
            open.insert(std::move(path));
        } else {
            open.erase(path);
        }
        at = space + 2 + length;
    }
    return open;
}

// Removes one path the application made: only names it gives (".tmp" and six characters), and
// a folder with everything inside it. Answers whether something was there.
bool remove_made(const fs::path& path) {
    if (!path.is_absolute() || !path.filename().native().starts_with(".tmp")) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    std::error_code ignored;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(path, ignored);
    } else {
        fs::remove(path, ignored);
    }
    return true;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Removes what the journal files of ended runs list; answers how many paths were removed.
std::size_t clean(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const fs::path& file = entry.path();
        if (file.extension() != kSuffix) {
            continue;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {  // no live run holds it
            for (const auto& path : parse(read_all(fd))) {
                removed += remove_made(path) ? 1 : 0;
            }
            ::unlink(file.c_str());
        }
        ::close(fd);
    }
    return removed;
}

std::string random_name() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return std::to_string(::getpid());
    }
    std::string name;
    for (const unsigned char b : bytes) {
        name += kAlphabet[b % kAlphabet.size()];
    }
    return name;
}

}  // namespace

void creating(const fs::path& path) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.unsettled.insert(path);
    append(s.fd, '+', path);
}

void settled(const fs::path& path) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.unsettled.erase(path) > 0) {
        append(s.fd, '-', path);
    }
}

base::CreationNotes notes() {
    return {creating, settled};
}

tl::expected<std::size_t, std::string> open(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return tl::unexpected(error.message() + " at path \"" + folder.string() + "\"");
    }
    ::chmod(folder.c_str(), 0700);
    const std::size_t removed = clean(folder);

    // The file is locked under a name the clean-up ignores, and only then given its own: a run
    // starting meanwhile never takes a live run's file for an ended one's.
    const std::string name = random_name();
    const fs::path pending = folder / (name + ".new");
    const fs::path file = folder / (name + std::string(kSuffix));
    const int fd =
        ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return tl::unexpected(base::error_at_path(errno, pending));
    }
    if (::flock(fd, LOCK_EX) != 0 || ::rename(pending.c_str(), file.c_str()) != 0) {
        const int failure = errno;
        ::unlink(pending.c_str());
        ::close(fd);
        return tl::unexpected(base::error_at_path(failure, file));
    }
    auto& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& path : s.unsettled) {  // noted before the file existed
        append(fd, '+', path);
    }
    s.fd = fd;
    return removed;
}

void remove_unsettled() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& path : s.unsettled) {
        remove_made(path);
        append(s.fd, '-', path);
    }
    s.unsettled.clear();
}

std::size_t unsettled() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.unsettled.size();
}

}  // namespace korvelle::journal
