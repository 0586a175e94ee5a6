#pragma once
// One file of the page embedded at build time. Its own header, so that the build tool that
// generates the table of page files writes the same type that the application reads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvelle::config {

// One embedded page file: its request path ("/index.html", "/assets/<name>.js"), its media type,
// its brotli-compressed bytes and the size of the decompressed file.
struct PageFile {
    std::string_view path;
    std::string_view media_type;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;
};

}  // namespace korvelle::config
