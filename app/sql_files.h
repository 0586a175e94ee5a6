#pragma once
// Reading and saving SQL text files. A save is a temporary file beside the destination, moved into
// place only when nothing exists there.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "library/library.h"

namespace korvelle::app {

// The most bytes read from a SQL file: more than any text within the text limit can have (at most
// three UTF-8 bytes per UTF-16 code unit), so a larger file is refused without being read whole.
inline constexpr std::size_t kSqlReadBytes = 400'001;

// The first `count` characters (code points) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// Reads a SQL file chosen in the open dialog as an editor tab.
tl::expected<library::Tab, std::string> read_sql_file(const std::filesystem::path& path);

// Saves the text as a new file at `path`, never replacing anything there.
tl::expected<void, std::string> write_sql_file(const std::filesystem::path& path,
                                               std::string_view sql);

}  // namespace korvelle::app
