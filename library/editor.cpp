// The rule on a workspace's tabs, and the reader of the editor that the page sends.

#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "library/library.h"

namespace korvelle::library {

tl::expected<void, std::string> Editor::validate() const {
    const auto refuse = [] {
        return tl::unexpected<std::string>(
            "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.");
    };
    if (tabs.size() > max_tabs || active >= tabs.size())
        return refuse();
    for (const Tab& tab : tabs) {
        if (tab.title.size() > max_name_bytes)
            return refuse();
        if (tab.sql.find('\0') != std::string::npos)
            return refuse();
        if (utf16_length(tab.sql) > max_text_units)
            return refuse();
    }
    return {};
}

namespace {

using json = nlohmann::json;
using Failure = tl::unexpected<std::string>;

// How a value found where something else was expected is described in an error.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<json::number_integer_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<json::number_unsigned_t>());
        case json::value_t::number_float: {
            std::string number = fmt::format("{}", value.get<json::number_float_t>());
            if (number.find_first_of(".eEn") == std::string::npos)
                number += ".0";
            return fmt::format("floating point `{}`", number);
        }
        case json::value_t::string: {
            std::string out = "string ";
            base::append_json_string(out, value.get_ref<const json::string_t&>());
            return out;
        }
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "binary data";
    }
}

Failure invalid_type(const json& value, std::string_view expected) {
    return Failure(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

tl::expected<std::string, std::string> read_text(const json& value) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

tl::expected<std::uint64_t, std::string> read_index(const json& value) {
    if (value.is_number_unsigned())
        return value.get<json::number_unsigned_t>();
    if (value.is_number_integer()) {
        return Failure(fmt::format("invalid value: integer `{}`, expected u64",
                                   value.get<json::number_integer_t>()));
    }
    return invalid_type(value, "u64");
}

// Reads a record given as an object with the named keys or as an array of exactly that many
// values; `field(i, value)` reads field i.
template <std::size_t N, typename ReadField>
tl::expected<void, std::string> read_record(const json& value, std::string_view name,
                                            const std::array<const char*, N>& keys,
                                            ReadField&& field) {
    if (value.is_array()) {
        const std::size_t count = value.size();
        for (std::size_t i = 0; i < N && i < count; ++i) {
            if (auto read = field(i, value[i]); !read)
                return read;
        }
        if (count < N) {
            return Failure(
                fmt::format("invalid length {}, expected {} with {} elements", count, name, N));
        }
        if (count > N) {
            return Failure(
                fmt::format("invalid length {}, expected fewer elements in array", count));
        }
        return {};
    }
    if (!value.is_object())
        return invalid_type(value, name);
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = value.find(keys[i]);
        if (found == value.end())
            continue;
        if (auto read = field(i, *found); !read)
            return read;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!value.contains(keys[i]))
            return Failure(fmt::format("missing field `{}`", keys[i]));
    }
    return {};
}

tl::expected<Tab, std::string> read_tab(const json& value) {
    Tab tab;
    auto read =
        read_record<2>(value, "struct Tab", {"title", "sql"},
                       [&](std::size_t i, const json& item) -> tl::expected<void, std::string> {
                           auto got = read_text(item);
                           if (!got)
                               return Failure(std::move(got.error()));
                           (i == 0 ? tab.title : tab.sql) = std::move(*got);
                           return {};
                       });
    if (!read)
        return Failure(std::move(read.error()));
    return tab;
}

tl::expected<std::vector<Tab>, std::string> read_tabs(const json& value) {
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<Tab> tabs;
    tabs.reserve(value.size());
    for (const json& item : value) {
        auto tab = read_tab(item);
        if (!tab)
            return Failure(std::move(tab.error()));
        tabs.push_back(std::move(*tab));
    }
    return tabs;
}

}  // namespace

tl::expected<Editor, std::string> Editor::from_json(const json& value) {
    Editor editor;
    try {
        auto read =
            read_record<2>(value, "struct Editor", {"tabs", "active"},
                           [&](std::size_t i, const json& item) -> tl::expected<void, std::string> {
                               if (i == 0) {
                                   auto tabs_read = read_tabs(item);
                                   if (!tabs_read)
                                       return Failure(std::move(tabs_read.error()));
                                   editor.tabs = std::move(*tabs_read);
                               } else {
                                   auto index = read_index(item);
                                   if (!index)
                                       return Failure(std::move(index.error()));
                                   editor.active = *index;
                               }
                               return {};
                           });
        if (!read)
            return Failure(std::move(read.error()));
    } catch (const std::exception& error) {
        return Failure(error.what());
    }
    return editor;
}

}  // namespace korvelle::library
