#include "engine/records.h"

#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/detail/text.h"

namespace korvelle::engine {

namespace {

using Json = nlohmann::json;

// How a refused value is named in a message.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            if (text.find_first_of(".eEn") == std::string::npos) {
                text += ".0";
            }
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            return fmt::format("string {}",
                               value.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// An unsigned integer of at most `max`; `name` is how the expected type is named.
tl::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                       std::string_view name) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) {
            return tl::unexpected(
                fmt::format("invalid value: {}, expected {}", describe(value), name));
        }
        return number;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return tl::unexpected(
                fmt::format("invalid value: {}, expected {}", describe(value), name));
        }
        return static_cast<std::uint64_t>(number);
    }
    return tl::unexpected(invalid_type(value, name));
}

tl::expected<bool, std::string> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return tl::unexpected(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

std::string missing(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

// Reads a record of two fields, given as an object or as an array of exactly two values.
template <typename First, typename Second, typename ReadFirst, typename ReadSecond>
tl::expected<std::pair<First, Second>, std::string> read_pair(
    const Json& value, std::string_view record, std::string_view first_key,
    std::string_view second_key, ReadFirst read_first, ReadSecond read_second) {
    if (value.is_object()) {
        // The object holds the last value of a repeated key and visits keys in byte order.
        std::optional<First> first;
        std::optional<Second> second;
        for (const auto& [key, item] : value.items()) {
            if (key == first_key) {
                auto read = read_first(item);
                if (!read) {
                    return tl::unexpected(read.error());
                }
                first = *read;
            } else if (key == second_key) {
                auto read = read_second(item);
                if (!read) {
                    return tl::unexpected(read.error());
                }
                second = *read;
            }
        }
        if (!first) {
            return tl::unexpected(missing(first_key));
        }
        if (!second) {
            return tl::unexpected(missing(second_key));
        }
        return std::pair<First, Second>{*first, *second};
    }
    if (value.is_array()) {
        const auto too_short = [&] {
            return tl::unexpected(fmt::format(
                "invalid length {}, expected struct {} with 2 elements", value.size(), record));
        };
        if (value.empty()) {
            return too_short();
        }
        auto first = read_first(value[0]);
        if (!first) {
            return tl::unexpected(first.error());
        }
        if (value.size() < 2) {
            return too_short();
        }
        auto second = read_second(value[1]);
        if (!second) {
            return tl::unexpected(second.error());
        }
        if (value.size() > 2) {
            return tl::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        return std::pair<First, Second>{*first, *second};
    }
    return tl::unexpected(invalid_type(value, fmt::format("struct {}", record)));
}

constexpr std::string_view kFormats[] = {"CSV", "JSON", "Parquet"};

tl::expected<Format, std::string> format_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        if (name == kFormats[i]) {
            return static_cast<Format>(i);
        }
    }
    return tl::unexpected(
        fmt::format("unknown variant `{}`, expected one of `CSV`, `JSON`, `Parquet`", name));
}

}  // namespace

nlohmann::ordered_json to_json(const Column& column) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = column.name;
    out["type"] = column.type;
    return out;
}

nlohmann::ordered_json to_json(const std::vector<Row>& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Row& row : rows) {
        nlohmann::ordered_json cells = nlohmann::ordered_json::array();
        for (const Cell& cell : row) {
            if (cell) {
                cells.push_back(*cell);
            } else {
                cells.push_back(nullptr);
            }
        }
        out.push_back(std::move(cells));
    }
    return out;
}

namespace {

nlohmann::ordered_json columns_json(const std::vector<Column>& columns) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Column& column : columns) {
        out.push_back(to_json(column));
    }
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Dataset& dataset) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = dataset.name;
    out["columns"] = columns_json(dataset.columns);
    out["kind"] = dataset.kind;
    out["count"] = dataset.count;
    return out;
}

nlohmann::ordered_json to_json(const std::vector<Dataset>& datasets) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Dataset& dataset : datasets) {
        out.push_back(to_json(dataset));
    }
    return out;
}

nlohmann::ordered_json to_json(const Preview& preview) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["columns"] = columns_json(preview.columns);
    out["rows"] = to_json(preview.rows);
    out["total"] = preview.total;
    return out;
}

std::string to_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::size_t rows_size(const std::vector<Row>& rows) {
    std::size_t size = 2;
    for (const Row& row : rows) {
        size += 3;
        for (const Cell& cell : row) {
            size += cell ? cell->size() + 3 : 5;
        }
    }
    return size;
}

void append_rows(std::string& out, const std::vector<Row>& rows) {
    out += '[';
    bool first_row = true;
    for (const Row& row : rows) {
        if (!first_row) {
            out += ',';
        }
        first_row = false;
        out += '[';
        bool first_cell = true;
        for (const Cell& cell : row) {
            if (!first_cell) {
                out += ',';
            }
            first_cell = false;
            if (cell) {
                base::append_json_string(out, *cell);
            } else {
                out += "null";
            }
        }
        out += ']';
    }
    out += ']';
}

}  // namespace

std::string to_text(const std::vector<Row>& rows) {
    std::string out;
    out.reserve(rows_size(rows));
    append_rows(out, rows);
    return out;
}

std::string to_text(const Preview& preview) {
    std::string out;
    out.reserve(rows_size(preview.rows) + 64);
    out += "{\"columns\":";
    out += to_text(columns_json(preview.columns));
    out += ",\"rows\":";
    append_rows(out, preview.rows);
    out += ",\"total\":";
    out += fmt::format("{}", preview.total);
    out += '}';
    return out;
}

tl::expected<Sort, std::string> read_sort(const nlohmann::json& value) {
    const auto column = [](const Json& item) {
        return read_unsigned(item, std::numeric_limits<std::uint64_t>::max(), "u64");
    };
    auto pair = read_pair<std::uint64_t, bool>(value, "Sort", "column", "desc", column, read_bool);
    if (!pair) {
        return tl::unexpected(pair.error());
    }
    return Sort{pair->first, pair->second};
}

tl::expected<Limits, std::string> read_limits(const nlohmann::json& value) {
    const auto u32 = [](const Json& item) -> tl::expected<std::uint32_t, std::string> {
        auto read = read_unsigned(item, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!read) {
            return tl::unexpected(read.error());
        }
        return static_cast<std::uint32_t>(*read);
    };
    auto pair =
        read_pair<std::uint32_t, std::uint32_t>(value, "Limits", "memory", "threads", u32, u32);
    if (!pair) {
        return tl::unexpected(pair.error());
    }
    return Limits{pair->first, pair->second};
}

tl::expected<Format, std::string> read_format(const nlohmann::json& value) {
    if (value.is_string()) {
        return format_named(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        if (value.size() != 1) {
            return tl::unexpected(
                fmt::format("invalid value: map, expected map with a single key"));
        }
        const auto entry = value.items().begin();
        auto format = format_named(entry.key());
        if (!format) {
            return format;
        }
        if (!entry.value().is_null()) {
            return tl::unexpected(invalid_type(entry.value(), "unit"));
        }
        return format;
    }
    return tl::unexpected(invalid_type(value, "string or map"));
}

}  // namespace korvelle::engine
