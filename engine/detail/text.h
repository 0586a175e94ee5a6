// Small text helpers of the engine; UTF-8 and quoting are base's.
#pragma once

#include <string>
#include <string_view>

namespace korvelle::engine::detail {

// ASCII letters A to Z lowered (or raised); nothing else changes.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// The text with every occurrence of `from` replaced by `to`, left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace korvelle::engine::detail
