/*
 * Turns a path into a data file held open read-only, or into an error text for the user. open
 * resolves the path first, while reopen insists that a remembered path still resolves to itself.
 * Both then go through open_canonical, which checks the file's kind and extension before it opens
 * it, and the returned Source owns the descriptor.
 */
#include "engine/source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fd.h"
#include "base/text.h"
#include "engine/detail/text.h"
#include "engine/rules.h"

namespace korvelle::engine {

namespace {

constexpr const char* kChoose = "Choose CSV, TSV, JSON, NDJSON, JSONL or Parquet files.";
constexpr const char* kMoved = "The selected file moved. Select it again.";

bool accepted(const std::filesystem::path& path) {
    const std::string ext = extension(path);
    for (std::string_view candidate : kDataExtensions) {
        if (ext == candidate) {
            return true;
        }
    }
    return false;
}

// The path's components, without empty ones (repeated or trailing separators) and ".".
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") {
            continue;
        }
        parts.push_back(text);
    }
    return parts;
}

}  // namespace

tl::expected<Source, std::string> Source::open_canonical(const std::filesystem::path& path) {
    struct stat status {};
    // stat follows links, so this judges what the path leads to. A missing file, a folder and a
    // wrong extension all give the same message.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return tl::unexpected(std::string(kChoose));
    }
    if (!accepted(path)) {
        return tl::unexpected(std::string(kChoose));
    }
    // Non-blocking, so that a path swapped for a pipe since the check cannot hang the open; the
    // import checks through the handle that it holds a regular file.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return tl::unexpected(base::error_text(errno));
    }
    // The flag served the open alone, so it is taken off again while the other status flags stay.
    // If the flags cannot be read, the descriptor is handed on unchanged.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return Source(path, std::move(fd));
}

tl::expected<Source, std::string> Source::open(const std::filesystem::path& path) {
    std::error_code failure;
    std::filesystem::path canonical = std::filesystem::canonical(path, failure);
    if (failure) {
        return tl::unexpected(failure.message());
    }
    return open_canonical(canonical);
}

tl::expected<Source, std::string> Source::reopen(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return tl::unexpected(std::string(kMoved));
    }
    std::error_code failure;
    const std::filesystem::path canonical = std::filesystem::canonical(path, failure);
    if (failure) {
        return tl::unexpected(failure.message());
    }
    // Comparing by component lets "/d//a.csv" and "/d/./a.csv" match "/d/a.csv", while a path that
    // runs through a link or ".." differs from its canonical form and is refused.
    if (components(path) != components(canonical)) {
        return tl::unexpected(std::string(kMoved));
    }
    return open_canonical(path);
}

std::string Source::name() const {
    return base::lossy_utf8(path_.filename().native());
}

}  // namespace korvelle::engine
