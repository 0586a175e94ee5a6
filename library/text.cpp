// The rules on names and texts.

#include "base/text.h"
#include "library/library.h"

namespace korvelle::library {

namespace {

bool is_white_space(char32_t point) {
    switch (point) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // Both ends count: U+200A is white space, while U+200B just past it is not, so a name
            // of U+200B alone is not blank.
            return point >= 0x2000 && point <= 0x200A;
    }
}

}  // namespace

bool within_text_limit(std::string_view sql) {
    // The NUL search comes first, so a text with an embedded NUL is refused whatever its length; a
    // text of exactly kMaxTextUnits passes.
    return sql.find('\0') == std::string_view::npos && utf16_length(sql) <= kMaxTextUnits;
}

// An empty value is blank because the loop never runs, and an invalid sequence counts as content.
bool is_blank(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        const base::Utf8Step step = base::decode_utf8(value, at);
        if (!step.valid || !is_white_space(step.point)) {
            return false;
        }
        at += step.length;
    }
    return true;
}

tl::expected<void, std::string> validate_name(std::string_view name) {
    const auto refuse = [] {
        return tl::unexpected<std::string>("Choose a short, non-empty name.");
    };
    // Counts bytes, not characters, and comes before the decoding, so an overlong name is never
    // walked.
    if (name.size() > kMaxNameBytes) {
        return refuse();
    }
    bool blank = true;
    std::size_t at = 0;
    while (at < name.size()) {
        const base::Utf8Step step = base::decode_utf8(name, at);
        if (!step.valid) {
            return refuse();
        }
        // A tab (0x09) or U+0085 is refused here even though is_white_space accepts it; a plain
        // space gets through.
        if (step.point < 0x20 || (step.point >= 0x7F && step.point <= 0x9F)) {
            return refuse();
        }
        if (!is_white_space(step.point)) {
            blank = false;
        }
        at += step.length;
    }
    if (blank) {
        return refuse();
    }
    return {};
}

}  // namespace korvelle::library
