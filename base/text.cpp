/*
 * Scans bytes as UTF-8 and writes them quoted for JSON or SQL. Validation, lossy repair and JSON
 * quoting share one decoder for non-ASCII bytes, so they agree on where an ill-formed sequence
 * ends. Validation and JSON quoting also test eight bytes at once to pass quickly over ASCII. SQL
 * quoting works byte by byte and does not decode.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

namespace korvelle::base {

namespace {

// Multiplying this by a byte value repeats the value in all eight bytes: kOnes * 0x20 is
// 0x2020202020202020.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The caller must have eight bytes left. memcpy allows any alignment, and byte order does not
// matter because the tests treat all bytes alike.
std::uint64_t word_at(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether none of the 8 bytes needs a second look inside a JSON string: each is printable ASCII
// other than the quotation mark and the reverse solidus.
bool plain_word(std::uint64_t word) {
    // A zero byte minus one gets its top bit set, and `~v` drops bytes that had it before. A
    // borrow can also mark the byte above a real zero, which is harmless since only zero or
    // nonzero counts.
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;  // a byte below 0x20
    const std::uint64_t quote = has_zero(word ^ (kOnes * '"'));
    const std::uint64_t backslash = has_zero(word ^ (kOnes * '\\'));
    return ((word & kHighs) | control | quote | backslash) == 0;
}

// Appends the escape of a byte below 0x80 that JSON requires escaped; answers false for a byte
// written as it is.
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
    if (byte >= 0x20) {
        return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
    out.append(escape, sizeof escape);
    return true;
}

// Bytes in [run, at) are pending: scanned, but not yet written. They are copied in one piece when
// an escape, a replacement or the end comes, so for a"b the a is flushed, then the escape, then b.
template <bool Lossy>
bool append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t at = 0;
    // Most texts are printable ASCII: eight bytes at a time while they are.
    while (text.size() - at >= 8 && plain_word(word_at(text.data() + at))) {
        at += 8;
    }
    // Starts at 0, not at `at`, because the words skipped above have not been copied yet.
    std::size_t run = 0;  // start of the bytes not yet copied
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            const Utf8Step step = decode_utf8(text, at);
            if (!step.valid) {
                if constexpr (!Lossy) {
                    return false;
                } else {
                    out.append(text.substr(run, at - run));
                    out.append(kReplacement);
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
        // The pending bytes must go out before the escape to keep the text in order.
        out.append(text.substr(run, at - run));
        append_escape(out, byte);
        run = ++at;
    }
    out.append(text.substr(run));
    out.push_back('"');
    return true;
}

}  // namespace

Utf8Step decode_utf8(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t trailing = 0;
    char32_t point = 0;
    // These bounds hold for the first continuation byte only; some leads narrow them below.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        point = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        point = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a sequence.
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i <= trailing; ++i) {
        if (at + i >= bytes.size()) {
            return {0xFFFD, i, false};
        }
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if (next < low || next > high) {
            // The offending byte is not consumed, so decoding resumes on it: E0 80 80 fails with
            // length 1, and each 80 then fails alone.
            return {0xFFFD, i, false};
        }
        low = 0x80;
        high = 0xBF;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        point = (point << 6) | (next & 0x3Fu);
    }
    return {point, trailing + 1, true};
}

bool valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Only top bits matter here, so quotes and controls pass too, and the word test is tried
        // again after each sequence.
        if (bytes.size() - at >= 8 && (word_at(bytes.data() + at) & kHighs) == 0) {
            at += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Step step = decode_utf8(bytes, at);
        if (!step.valid) {
            return false;
        }
        at += step.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a first estimate: a replacement takes three bytes and may stand for a single bad one.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Utf8Step step = decode_utf8(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            out.append(kReplacement);
        }
        at += step.length;
    }
    return out;
}

// Counts lead bytes without decoding, so the text must be well-formed. Continuation bytes add
// nothing, and a four-byte sequence counts as a surrogate pair.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
            units += 1;
        } else if (byte >= 0xF0) {
            units += 2;
        }
    }
    return units;
}

void append_json_string(std::string& out, std::string_view text) {
    // The result can be dropped: the lossy form has no path that answers false.
    append_string<true>(out, text);
}

bool append_json_string_strict(std::string& out, std::string_view text) {
    return append_string<false>(out, text);
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

namespace {

// Comparing single bytes is enough, since bytes of multi-byte UTF-8 sequences are all 0x80 or
// above and cannot equal an ASCII quote. Empty text gives just the two quotes.
std::string quote_doubling(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const char c : text) {
        out += c;
        if (c == quote) {
            out += quote;
        }
    }
    out += quote;
    return out;
}

}  // namespace

std::string sql_identifier(std::string_view name) {
    return quote_doubling(name, '"');
}

std::string sql_literal(std::string_view text) {
    return quote_doubling(text, '\'');
}

}  // namespace korvelle::base
