// The rule on a workspace's tabs, and the reader of the editor that the page sends.

#include <array>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/decode.h"
#include "base/try.h"
#include "library/library.h"

namespace korvelle::library {

// Checks the limits that `from_json` leaves unchecked. The first breach ends the check, and each
// one gets the same message, a long title or a bad `active` included.
tl::expected<void, std::string> Editor::validate() const {
    const auto refuse = [] {
        return tl::unexpected<std::string>(
            "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.");
    };
    // `active` is a zero-based index: with 3 tabs, 0 to 2 pass and 3 is refused. An empty list is
    // refused too, since even 0 is not below its size.
    if (tabs.size() > kMaxTabs || active >= tabs.size()) {
        return refuse();
    }
    for (const Tab& tab : tabs) {
        // Counted in bytes, so a title with non-ASCII letters reaches the limit with fewer
        // characters.
        if (tab.title.size() > kMaxNameBytes) {
            return refuse();
        }
        if (!within_text_limit(tab.sql)) {
            return refuse();
        }
    }
    return {};
}

namespace {

using json = nlohmann::json;
using Failure = tl::unexpected<std::string>;
namespace decode = base::decode;

tl::expected<std::uint64_t, std::string> read_index(const json& value) {
    return decode::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

tl::expected<Tab, std::string> read_tab(const json& value) {
    Tab tab;
    // `i` is the field's position in the name list, so the order of the names and the test on `i`
    // must change together.
    auto read = decode::read_record<2>(
        value, "struct Tab", {"title", "sql"},
        [&](std::size_t i, const json& item) -> tl::expected<void, std::string> {
            (i == 0 ? tab.title : tab.sql) = KORVELLE_TRY(decode::read_text(item));
            return {};
        });
    KORVELLE_TRY(read);
    return tab;
}

tl::expected<std::vector<Tab>, std::string> read_tabs(const json& value) {
    // Iterating a json object yields its values and null yields nothing, so without this check
    // either could pass as a list.
    if (!value.is_array()) {
        return Failure(decode::invalid_type(value, "a sequence"));
    }
    std::vector<Tab> tabs;
    tabs.reserve(value.size());
    for (const json& item : value) {
        tabs.push_back(KORVELLE_TRY(read_tab(item)));
    }
    return tabs;
}

}  // namespace

tl::expected<Editor, std::string> Editor::from_json(const json& value) {
    Editor editor;
    // Turns exceptions thrown while reading into the error result, so callers handle one kind of
    // failure.
    try {
        auto read = decode::read_record<2>(
            value, "struct Editor", {"tabs", "active"},
            [&](std::size_t i, const json& item) -> tl::expected<void, std::string> {
                if (i == 0) {
                    editor.tabs = KORVELLE_TRY(read_tabs(item));
                } else {
                    editor.active = KORVELLE_TRY(read_index(item));
                }
                return {};
            });
        KORVELLE_TRY(read);
    } catch (const std::exception& error) {
        return Failure(error.what());
    }
    return editor;
}

}  // namespace korvelle::library
