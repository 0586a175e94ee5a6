#pragma once
// The folder of the library file, for the steps of this folder that write beside the file.

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace korvelle::library {

// The folder `file` lies in, created with its missing parents. Fails with "Missing library
// folder." when the path names no file in a folder, or with the system's text.
tl::expected<std::filesystem::path, std::string> make_library_folder(
    const std::filesystem::path& file);

}  // namespace korvelle::library
