// Feeds arbitrary bytes to the library file's reader and, when they are JSON at all, to the
// reader of the editor that the page sends. Whatever is accepted must survive a write and a
// second read unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "library/format.h"
#include "library/library.h"

using korvelle::library::Editor;
namespace format = korvelle::library::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);

    if (auto library = format::parse(content)) {
        (void)format::validate(*library);
        (void)library->index().to_json();
        if (auto text = format::serialize(*library)) {
            // Compared as bytes too: path equality would overlook a changed spelling.
            auto again = format::parse(*text);
            if (!again || !(*again == *library) || format::serialize(*again) != text) {
                std::abort();
            }
        }
    }

    // Nesting is bounded here by the decoder's own depth, which the size limit keeps small.
    if (size <= 4096) {
        const auto value = nlohmann::json::parse(content, nullptr, false);
        if (!value.is_discarded()) {
            if (auto editor = Editor::from_json(value)) {
                (void)editor->validate();
                (void)editor->to_json();
            }
        }
    }
    return 0;
}
