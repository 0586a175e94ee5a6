#pragma once
// The library file's JSON form, apart from the file system: parsing the bytes of a file into a
// `Library` and writing a `Library` as the bytes of a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "library/library.h"

namespace korvelle::library::format {

// Nesting of arrays and objects deeper than this refuses the file.
inline constexpr std::size_t kMaxDepth = 128;

// Parses the whole content of a library file (no validation of names and texts). Answers
// nothing when the content is refused: malformed JSON, a byte-order mark, trailing content,
// wrong shapes or types, a missing or repeated field, too deep a nesting.
std::optional<Library> parse(std::string_view content);

// Checks the names and texts of a parsed library, queries first, then workspaces.
tl::expected<void, std::string> validate(const Library& library);

// The compact JSON text of a library. Fails with "path contains invalid UTF-8 characters" for a
// path that is not UTF-8 (and "text contains invalid UTF-8 characters" for any other text).
tl::expected<std::string, std::string> serialize(const Library& library);

}  // namespace korvelle::library::format
