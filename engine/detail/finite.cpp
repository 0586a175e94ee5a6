#include "engine/detail/finite.h"

namespace korvelle::engine::detail {

namespace {

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

void FiniteJson::end_word(std::string& out) {
    if (word_ == "NaN" || word_ == "Infinity") {
        out += "null";
    } else {
        if (minus_) {
            out += '-';
        }
        out += word_;
    }
    minus_ = false;
    word_.clear();
}

void FiniteJson::feed(std::string_view text, std::string& out) {
    for (char c : text) {
        if (in_string_) {
            out += c;
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (letter(c) && (minus_ || !word_.empty() || c == 'N' || c == 'I')) {
            word_ += c;
            if (word_.size() > 8) {
                end_word(out);
            }
            continue;
        }
        if (minus_ || !word_.empty()) {
            end_word(out);
        }
        if (c == '-') {
            minus_ = true;
            continue;
        }
        out += c;
        if (c == '"') {
            in_string_ = true;
        }
    }
}

void FiniteJson::finish(std::string& out) {
    if (minus_ || !word_.empty()) {
        end_word(out);
    }
}

}  // namespace korvelle::engine::detail
