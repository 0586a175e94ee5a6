#include "engine/detail/finite.h"

#include <array>
#include <string_view>

namespace korvelle::engine::detail {

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Longer than any word that can stand outside a JSON string, sign included.
constexpr std::size_t kLongestWord = 10;

// Bytes that need a look: inside strings the quote and the backslash; outside them the quote and
// the first bytes of the non-finite words and their signs.
struct Marks {
    std::array<bool, 256> inside{};
    std::array<bool, 256> outside{};
    constexpr Marks() {
        inside[static_cast<unsigned char>('"')] = true;
        inside[static_cast<unsigned char>('\\')] = true;
        for (char c : {'"', 'N', 'n', 'I', 'i', '-', '+'}) {
            outside[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr Marks kMarks;

}  // namespace

namespace {

// Whether the word is NaN, Inf or Infinity in any letter case, with or without a sign: DuckDB's
// own JSON writes NaN, Infinity and -Infinity, and JSON values it read keep whatever spelling the
// file had.
bool non_finite(std::string_view word) {
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
        word.remove_prefix(1);
    }
    if (word.size() != 3 && word.size() != 8) {
        return false;
    }
    char lower[8];
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view folded(lower, word.size());
    return folded == "nan" || folded == "inf" || folded == "infinity";
}

}  // namespace

void FiniteJson::resolve(std::string& out) {
    if (non_finite(held_)) {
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
