#pragma once
// UTF-8 and the quoting of texts for JSON and for SQL.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvelle::base {

// One step of decoding UTF-8: the code point and the bytes it took. An ill-formed sequence takes
// its maximal ill-formed prefix (at least one byte), with `valid` false and U+FFFD as the point.
struct Utf8Step {
    char32_t point;
    std::size_t length;
    bool valid;
};

// Decodes the sequence starting at `at` (which must be inside `bytes`).
Utf8Step decode_utf8(std::string_view bytes, std::size_t at);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The number of UTF-16 code units of UTF-8 text.
std::size_t utf16_length(std::string_view text);

// Appends the text as a JSON string: the quotation mark, the reverse solidus and U+0000..U+001F
// escaped (the short forms where JSON has them, else \u00xx), everything else raw, each ill-formed
// sequence written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Like `append_json_string`, but answers false, leaving `out` partly written, for text that is not
// well-formed UTF-8.
bool append_json_string_strict(std::string& out, std::string_view text);

// The text as a JSON string (see `append_json_string`).
std::string json_string(std::string_view text);

// The text as an SQL identifier: in double quotes, each double quote doubled.
std::string sql_identifier(std::string_view name);

// The text as an SQL string literal: in single quotes, each single quote doubled.
std::string sql_literal(std::string_view text);

}  // namespace korvelle::base
