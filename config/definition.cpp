/*
 * Assembles the application definition from the constants in the headers and literals set here,
 * and looks up embedded page files by request path. The page table is held as a span, so the
 * definition refers to the embedded entries without copying them.
 */
#include "config/definition.h"

#include <algorithm>

#include "config/page_files.h"
#include "config/product.h"

namespace korvelle::config {

Definition build_definition() {
    Definition d;
    d.product_name = std::string(kProductName);
    d.version = std::string(kProductVersion);
    d.package_name = "korvelle";
    d.identifier = std::string(kApplicationId);

    d.window.label = "main";
    d.window.url = "index.html";
    d.window.title = d.product_name;
    d.window.width = 1180;
    d.window.height = 790;
    d.window.min_width = 640;
    d.window.min_height = 500;

    // The command bridge carries script messages, not connections; its origin is the page's own.
    d.security_policy =
        std::string("default-src 'self'; img-src 'self' data:; connect-src 'self' ipc: ") +
        std::string(kPageOrigin) +
        "; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; "
        "frame-src 'none'; form-action 'none'; frame-ancestors 'none'";

    d.capability.identifier = "korvelle";
    // Must match the window label set above, since the capability names its windows by label.
    d.capability.windows = {"main"};
    d.capability.permissions = {"core:event:allow-listen", "core:event:allow-unlisten"};

    d.page_files = embedded_page_files();
    return d;
}

// Paths must match exactly, including the leading slash: "/index.html" is found, "index.html" is
// not. The result points into the table behind the span.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path) {
    auto it =
        std::find_if(files.begin(), files.end(), [&](const PageFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

}  // namespace korvelle::config
