/*
 * Splits paths into components purely as text, without touching the file system, and builds path
 * equality and display names on that split. `Library::remember` relies on the equality to keep one
 * entry per file, and `Library::index` on the display names to list recent files without their
 * folders.
 */
#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "library/library.h"

namespace korvelle::library {

namespace {

// The components of a path: the root ("/") of an absolute path, then the parts between
// separators, without empty parts and without "." parts except one that begins a relative path.
std::vector<std::string_view> components(std::string_view path) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    if (!path.empty() && path.front() == '/') {
        parts.push_back(path.substr(0, 1));
        at = 1;
    }
    // With `<=`, a path ending in a separator takes one more round that yields an empty part,
    // dropped below. `/a//b/` gives `/`, `a`, `b`.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(at, end - at);
        // `a/./b` equals `a/b`, but `./a` keeps its leading `.` and so differs from `a`.
        if (!part.empty() && (part != "." || at == 0)) {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a.native()) == components(b.native());
}

std::string display_name(const std::filesystem::path& file) {
    const auto parts = components(file.native());
    if (parts.empty()) {
        return {};
    }
    const std::string_view last = parts.back();
    if (last == "/" || last == "." || last == "..") {
        return {};
    }
    return base::lossy_utf8(last);
}

void Library::remember(const std::filesystem::path& file) {
    // Removing first lets the new spelling win: remembering `/a//b` replaces an older `/a/b`.
    std::erase_if(recent,
                  [&](const std::filesystem::path& entry) { return same_path(entry, file); });
    recent.insert(recent.begin(), file);
    if (recent.size() > kMaxRecent) {
        recent.resize(kMaxRecent);
    }
}

Index Library::index() const {
    Index listing;
    listing.queries.reserve(queries.size());
    for (const auto& entry : queries) {
        listing.queries.push_back(entry.first);
    }
    listing.workspaces.reserve(workspaces.size());
    for (const auto& entry : workspaces) {
        listing.workspaces.push_back(entry.first);
    }
    listing.recent.reserve(recent.size());
    for (const auto& entry : recent) {
        // An empty display name is still added, or later entries would no longer line up with
        // `recent`.
        listing.recent.push_back(display_name(entry));
    }
    return listing;
}

}  // namespace korvelle::library
