/*
 * Builds changed copies of text byte by byte, with no locale or shared state, leaving the caller's
 * view untouched.
 */
#include "engine/detail/text.h"

namespace korvelle::engine::detail {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would match at `at` without moving it, so the loop below would never end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos;
         found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out.append(to);
        // Skips the whole match, so "aaa" with "aa" to "b" gives "ba".
        at = found + from.size();
    }
    // The whole text when nothing matched.
    out.append(text.substr(at));
    return out;
}

}  // namespace korvelle::engine::detail
