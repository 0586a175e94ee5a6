#pragma once
// UTF-8 helpers shared by the reader, the writer and the rules on names and texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvelle::library::text {

// One step of decoding: the code point and the bytes it took. An invalid sequence takes its
// maximal invalid prefix (at least one byte) and `valid` is false.
struct Step {
    char32_t point;
    std::size_t length;
    bool valid;
};

Step decode(std::string_view bytes, std::size_t at);

bool valid_utf8(std::string_view bytes);

// The text with each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

bool is_white_space(char32_t point);

// Appends `value` as a JSON string: quotation mark, reverse solidus and U+0000..U+001F escaped
// (the short forms where JSON has them, else \u00xx), everything else raw. Returns false, leaving
// `out` partly written, when `value` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view value);

// Like `append_json_string`, but each invalid sequence is written as U+FFFD.
void append_json_string_lossy(std::string& out, std::string_view value);

}  // namespace korvelle::library::text
