// Small text helpers of the engine.
#pragma once

#include <string>
#include <string_view>

namespace korvelle::engine::detail {

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Appends the text as a JSON string, escaped exactly as nlohmann's compact dump (with ill-formed
// UTF-8 replaced by U+FFFD) escapes it.
void append_json_string(std::string& out, std::string_view text);

// ASCII letters A to Z lowered (or raised); nothing else changes.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text with every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace korvelle::engine::detail
