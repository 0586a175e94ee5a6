#include "journal/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvelle::journal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".run";

struct State {
    std::mutex lock;
    std::map<fs::path, fs::path> unsettled;  // as the caller names it -> as noted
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

// The unsettled paths of a journal file's content, or nothing when the content is no journal: a
// note that starts with neither "+" nor "-", a length that is not a plain decimal number, a path
// holding NUL or not followed by its line break, a length that runs past the end with a line
// break still to come. A last note cut off by the end of the file (a write the run did not
// finish) is ignored.
std::optional<std::set<std::string>> parse(std::string_view text) {
    std::set<std::string> open;
    while (!text.empty()) {
        const char sign = text.front();
        if (sign != '+' && sign != '-') {
            return std::nullopt;
        }
        const auto space = text.find(' ', 1);
        const std::string_view digits =
            text.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
        if (!std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        if (space == std::string_view::npos) {
            break;  // cut off inside the length
        }
        std::size_t length = 0;
        if (digits.empty() ||
            std::from_chars(digits.data(), digits.data() + digits.size(), length).ec !=
                std::errc()) {
            return std::nullopt;
        }
        const std::string_view rest = text.substr(space + 1);
        if (length >= rest.size()) {
            // Cut off inside the path or before its line break, unless notes follow after all.
            if (rest.find('\n') != std::string_view::npos) {
                return std::nullopt;
            }
            break;
        }
        const std::string_view path = rest.substr(0, length);
        if (rest[length] != '\n' || path.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        if (sign == '+') {
            open.emplace(path);
        } else {
            open.erase(std::string(path));
        }
        text = rest.substr(length + 1);
    }
    return open;
}

// The folder at the absolute path `folder`, opened component by component from the root without
// following a symbolic link on the way (a link, a missing component or a file gives none).
base::Fd open_folder(const fs::path& folder) {
    base::Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const auto& component : folder.relative_path()) {
        if (fd.get() < 0) {
            break;
        }
        if (component.empty()) {
            continue;  // a trailing separator
        }
        fd = base::Fd(
            ::openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        fd.reset();
    }
    return fd;
}

// The names in the open folder `folder`, without "." and ".."; none when it cannot be listed.
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);  // the listing owns and closes its own descriptor
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

bool remove_entry(int folder, const std::string& name);

// Removes everything inside the open folder `folder`, following no symbolic link.
void remove_inside(int folder) {
    for (const auto& name : names_in(folder)) {
        remove_entry(folder, name);
    }
}

// Removes the entry `name` of the open folder `folder`, a folder with everything inside it.
// Answers whether something was there.
bool remove_entry(int folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(folder, name.c_str(), 0);
        return true;
    }
    const base::Fd inside(
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inside.get() >= 0) {
        remove_inside(inside.get());
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    return true;
}

// Removes one path the application made: only at an absolute path, only a name it gives, never
// through a symbolic link, and a folder with everything inside it. Answers whether something was
// there.
bool remove_made(const fs::path& path) {
    const std::string name = path.filename().native();
    if (!path.is_absolute() || !base::is_temporary_name(name)) {
        return false;
    }
    const base::Fd folder = open_folder(path.parent_path());
    return folder.get() >= 0 && remove_entry(folder.get(), name);
}

// Removes what the journal in the open, locked file `fd` lists as unsettled; answers how many
// paths were removed. A file that is too large or does not parse lists nothing.
std::size_t remove_listed(int fd, std::size_t size) {
    if (size > kMaxJournalBytes) {
        return 0;
    }
    auto text = base::read_all(fd, kMaxJournalBytes + 1, size);
    if (!text || text->size() > kMaxJournalBytes) {
        return 0;
    }
    std::size_t removed = 0;
    if (auto listed = parse(*text)) {
        for (const auto& path : *listed) {
            removed += remove_made(path) ? 1 : 0;
        }
    }
    return removed;
}

}  // namespace

std::size_t clean(const fs::path& folder) {
    const base::Fd runs(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t removed = 0;
    for (const auto& name : runs.get() >= 0 ? names_in(runs.get()) : std::vector<std::string>{}) {
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) {
            continue;
        }
        // Not blocking on a FIFO, not following a link; only a regular file can be a journal.
        const base::Fd fd(
            ::openat(runs.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {  // no live run holds it
            removed += remove_listed(fd.get(), static_cast<std::size_t>(st.st_size));
            ::unlinkat(runs.get(), name.c_str(), 0);
        }
    }
    return removed;
}

namespace {

// The path as it is noted: its folder (which exists when something is about to be made in it)
// with every symbolic link on the way resolved, since the clean-up follows none.
fs::path resolved(const fs::path& path) {
    char* folder = ::realpath(path.parent_path().c_str(), nullptr);
    if (folder == nullptr) {
        return path;  // making something there fails as well
    }
    fs::path noted = fs::path(folder) / path.filename();
    std::free(folder);
    return noted;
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
    fs::path noted = resolved(path);
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (auto [at, added] = s.unsettled.try_emplace(path, std::move(noted)); added) {
        append(s.fd, '+', at->second);
    }
}

void settled(const fs::path& path) {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (auto found = s.unsettled.find(path); found != s.unsettled.end()) {
        append(s.fd, '-', found->second);
        s.unsettled.erase(found);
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
    for (const auto& [path, noted] : s.unsettled) {  // noted before the file existed
        append(fd, '+', noted);
    }
    s.fd = fd;
    return removed;
}

void remove_unsettled() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& [path, noted] : s.unsettled) {
        remove_made(noted);
        append(s.fd, '-', noted);
    }
    s.unsettled.clear();
}

std::size_t unsettled() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.unsettled.size();
}

}  // namespace korvelle::journal
