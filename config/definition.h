#pragma once
// The application definition: the fixed description of the application that start-up hands to
// the shell. Product name and version, the one window, the page's content security policy, its
// one capability and the table of page files embedded at build time. Nothing of it is read from
// disk at run time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "config/page_file.h"

namespace korvelle::config {

// The reverse-DNS identifier of the application: its single-instance name on the session bus and
// the name of its per-user data and cache folders.
inline constexpr std::string_view kApplicationId = "app.korvelle.Korvelle";

// The URL scheme and host from which the window's page is served; the page's origin.
inline constexpr std::string_view kPageScheme = "korvelle";
inline constexpr std::string_view kPageOrigin = "korvelle://app";

// Text in `index.html` that the shell replaces with a fresh nonce each time it serves the page.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KORVELLE_STYLE_NONCE__";

struct Window {
    std::string label;  // "main"
    std::string url;    // the page, relative to the page origin
    std::string title;
    int width = 0;  // initial size, logical pixels
    int height = 0;
    int min_width = 0;  // minimum size; there is no maximum
    int min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool file_drops = true;          // drops are delivered to the drop handler
    bool persistent_storage = true;  // browser storage survives restarts
};

// The page's permissions: which windows may use which shell requests.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct Definition {
    std::string product_name;
    std::string version;
    std::string package_name;
    std::string identifier;
    Window window;
    // Directives joined by "; ". The shell adds the nonce of each served page to `style-src`.
    std::string security_policy;
    Capability capability;
    std::span<const PageFile> page_files;
};

Definition build_definition();

// The entry of `files` for a request path, or nullptr.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path);

// The decompressed bytes of an embedded file.
tl::expected<std::string, std::string> read_page_file(const PageFile& file);

}  // namespace korvelle::config
