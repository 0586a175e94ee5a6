/*
 * Replaces bare non-finite words in JSON text that may be cut into pieces at any byte. feed tracks
 * whether it is inside a string and copies untouched runs in bulk, while a possible word is held
 * back until a byte that cannot extend it arrives. That state survives between calls, so one
 * object serves one text, with the pieces fed in order and finish called last.
 */
#include "engine/detail/finite.h"

#include <array>

namespace korvelle::engine::detail {

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Longer than any word that can stand outside a JSON string.
constexpr std::size_t kLongestWord = 9;

// Bytes that need a look: inside strings the quote and the backslash; outside them the quote and
// the first bytes of NaN, Infinity and -Infinity.
struct Marks {
    std::array<bool, 256> inside{};
    std::array<bool, 256> outside{};
    constexpr Marks() {
        inside[static_cast<unsigned char>('"')] = true;
        inside[static_cast<unsigned char>('\\')] = true;
        for (char c : {'"', 'N', 'I', '-'}) {
            outside[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr Marks kMarks;

}  // namespace

void FiniteJson::resolve(std::string& out) {
    if (held_ == "NaN" || held_ == "Infinity" || held_ == "-Infinity" || held_ == "-NaN") {
        out += "null";
    } else {
        out += held_;
    }
    held_.clear();
}

void FiniteJson::feed(std::string_view text, std::string& out) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t span = 0;  // start of the bytes not yet written
    while (i < n) {
        if (!held_.empty()) {
            // A word may straddle two pieces: "Na" at the end of one and "N," at the start of the
            // next still give "null,".
            if (letter(p[i]) && held_.size() < kLongestWord) {
                held_ += p[i];
                ++i;
                span = i;
                continue;
            }
            // In -5 the held '-' is not followed by a letter, so it is written back as it was and
            // copying resumes at the 5.
            resolve(out);
            span = i;
        }
        if (in_string_) {
            // The byte after a backslash is skipped unread, so \" does not end the string, even
            // when a piece ends between the two.
            if (escaped_) {
                escaped_ = false;
                ++i;
                continue;
            }
            while (i < n && !kMarks.inside[static_cast<unsigned char>(p[i])]) {
                ++i;
            }
            if (i < n) {
                if (p[i] == '\\') {
                    escaped_ = true;
                } else {
                    in_string_ = false;
                }
                ++i;
            }
            continue;
        }
        while (i < n && !kMarks.outside[static_cast<unsigned char>(p[i])]) {
            ++i;
        }
        if (i < n) {
            if (p[i] == '"') {
                in_string_ = true;
            } else {
                out.append(p + span, i - span);
                held_ += p[i];
                span = i + 1;
            }
            ++i;
        }
    }
    out.append(p + span, n - span);
}

void FiniteJson::finish(std::string& out) {
    if (!held_.empty()) {
        resolve(out);
    }
}

}  // namespace korvelle::engine::detail
