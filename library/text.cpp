/*
 * Decodes UTF-8 one sequence at a time and builds on that decoder the validation, the repair, the
 * JSON escaping and the blank and name checks. Callers walk a text by index: they decode at a
 * position inside it, look at the step, then advance by its length, which is at least 1 even for a
 * bad sequence, so the walk ends. The strict and lossy JSON writers share one template and part
 * ways only at an invalid sequence. Counting UTF-16 units does without the decoder and looks at
 * lead bytes alone. Nothing is kept between calls.
 */
#include "library/text.h"

#include <array>

#include "library/library.h"

namespace korvelle::library::text {

// `at` must be below bytes.size(), because the lead byte is read before any check. For C3 A9 the
// lead leaves 3, and (3 << 6) | 0x29 gives U+00E9 with length 2.
Step decode(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t trailing = 0;
    char32_t point = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. Stray
    // continuation bytes and F5 upwards fall through to the last branch as one bad byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        point = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        point = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0xFFFD, 1, false};
    }
    // A failure reports only the bytes accepted so far, so the offending byte is decoded again as
    // a possible lead. In E2 82 41 the check fails at i = 2, the length is 2, and the next step
    // reads 'A'.
    for (std::size_t i = 1; i <= trailing; ++i) {
        if (at + i >= bytes.size())
            return {0xFFFD, i, false};
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if (next < low || next > high)
            return {0xFFFD, i, false};
        // The narrowed range holds for the second byte alone; later bytes may use the full
        // continuation range.
        low = 0x80;
        high = 0xBF;
        point = (point << 6) | (next & 0x3Fu);
    }
    return {point, trailing + 1, true};
}

bool valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Step step = decode(bytes, at);
        if (!step.valid)
            return false;
        at += step.length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Step step = decode(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            // A single bad byte grows to three here, so the size reserved above is an estimate and
            // not a bound.
            out.append("\xEF\xBF\xBD");
        }
        at += step.length;
    }
    return out;
}

// Follows Unicode's White_Space property, so the zero width space U+200B does not count.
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
            return point >= 0x2000 && point <= 0x200A;
    }
}

namespace {

// Escapes one byte below 0x80 that JSON requires escaped; answers false for a byte written raw.
bool append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out.append("\\\"");
            return true;
        case '\\':
            out.append("\\\\");
            return true;
        case '\b':
            out.append("\\b");
            return true;
        case '\t':
            out.append("\\t");
            return true;
        case '\n':
            out.append("\\n");
            return true;
        case '\f':
            out.append("\\f");
            return true;
        case '\r':
            out.append("\\r");
            return true;
        default:
            break;
    }
    if (byte >= 0x20)
        return false;
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out.append("\\u00");
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0x0F]);
    return true;
}

// Copies unescaped stretches in one go: bytes from `run` up to `at` are accepted but not yet
// written. For a"b the quote at index 1 flushes a, writes the escape and sets `run` to 2; b
// follows after the loop.
template <bool Lossy>
bool append_string(std::string& out, std::string_view value) {
    out.push_back('"');
    std::size_t at = 0;
    std::size_t run = 0;  // start of the bytes not yet copied
    while (at < value.size()) {
        const auto byte = static_cast<unsigned char>(value[at]);
        if (byte >= 0x80) {
            const Step step = decode(value, at);
            if (!step.valid) {
                if constexpr (!Lossy) {
                    return false;
                } else {
                    out.append(value.substr(run, at - run));
                    out.append("\xEF\xBF\xBD");
                    run = at + step.length;
                }
            }
            at += step.length;
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++at;
            continue;
        }
        out.append(value.substr(run, at - run));
        append_escape(out, byte);
        run = ++at;
    }
    out.append(value.substr(run));
    out.push_back('"');
    return true;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view value) {
    return append_string<false>(out, value);
}

void append_json_string_lossy(std::string& out, std::string_view value) {
    append_string<true>(out, value);
}

}  // namespace korvelle::library::text

namespace korvelle::library {

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Expects valid UTF-8. Continuation bytes add nothing, and a four-byte lead counts 2 for
        // its surrogate pair: F0 9F 98 80 gives 2, C3 A9 gives 1.
        if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
            units += 1;
        } else if (byte >= 0xF0) {
            units += 2;
        }
    }
    return units;
}

// An empty value is blank, while an invalid sequence makes it not blank.
bool is_blank(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        const text::Step step = text::decode(value, at);
        if (!step.valid || !text::is_white_space(step.point))
            return false;
        at += step.length;
    }
    return true;
}

// The limit counts bytes, not characters. `blank` starts out true, so the empty name is refused by
// the same test as one made of spaces.
tl::expected<void, std::string> validate_name(std::string_view name) {
    const auto refuse = [] {
        return tl::unexpected<std::string>("Choose a short, non-empty name.");
    };
    if (name.size() > max_name_bytes)
        return refuse();
    bool blank = true;
    std::size_t at = 0;
    while (at < name.size()) {
        const text::Step step = text::decode(name, at);
        if (!step.valid)
            return refuse();
        // Refuses control characters, among them tab, newline and U+0085, which the white space
        // test below would otherwise let pass beside visible text.
        if (step.point < 0x20 || (step.point >= 0x7F && step.point <= 0x9F))
            return refuse();
        if (!text::is_white_space(step.point))
            blank = false;
        at += step.length;
    }
    if (blank)
        return refuse();
    return {};
}

}  // namespace korvelle::library
