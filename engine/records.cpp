/*
 * Turns the engine's records into JSON and reads command arguments back into records. Output takes
 * two routes: to_json() builds a tree that to_text() dumps, while pages of rows and previews are
 * appended straight to a string. Both routes have to give the same text, so a change to keys,
 * their order or the form of a cell belongs in both. The readers leave the checks of JSON types
 * and number ranges to the decode helpers and pass on the first error as text.
 */
#include "engine/records.h"

#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/decode.h"
#include "base/text.h"
#include "base/try.h"

namespace korvelle::engine {

namespace {

using Json = nlohmann::json;
namespace decode = base::decode;

// The order has to match the enum Format, because format_named() casts the index: "JSON" is found
// at index 1 and becomes Format::JSON.
constexpr std::string_view kFormats[] = {"CSV", "JSON", "Parquet"};

// The comparison is exact, so "csv" is refused although "CSV" is accepted.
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

// ordered_json keeps keys in the order of insertion, so the order of these assignments is the
// order in the output.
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
            // NULL and empty text stay distinct: a cell without a value becomes null, an empty
            // string becomes "".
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

// The arguments ask for no indentation and leave non-ASCII characters unescaped. The replace
// handler matters because the default one throws on invalid UTF-8.
std::string to_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Estimates the text length for reserve(): 2 for the outer brackets, 3 per row for its brackets
// and a comma, and per cell its bytes plus quotes and comma, or 5 for null and a comma. One row
// with ab and NULL counts 2 + 3 + 5 + 5 = 15, while [["ab",null]] has 13 characters. Escapes are
// not counted; the string then simply grows.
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

// A comma is written before each element but the first, so no rows give [] and a row without cells
// gives an inner [].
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
    // The fixed keys and punctuation take 29 characters and the total at most 20 digits, so 64
    // leaves 15 for the columns; a longer column list makes the string grow.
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
    Sort sort;
    // The callback gets the position of a field in the name list, so the list and the branches
    // have to change together. KORVELLE_TRY inside it returns from the lambda only; the error
    // reaches the caller through the check of read below.
    auto read = decode::read_record<2>(
        value, "struct Sort", {"column", "desc"},
        [&](std::size_t i, const Json& item) -> tl::expected<void, std::string> {
            if (i == 0) {
                // Any 64-bit index is accepted here, since the number of columns in the result is
                // not known at this point.
                sort.column = KORVELLE_TRY(
                    decode::read_unsigned(item, std::numeric_limits<std::uint64_t>::max(), "u64"));
            } else {
                sort.desc = KORVELLE_TRY(decode::read_bool(item));
            }
            return {};
        });
    KORVELLE_TRY(read);
    return sort;
}

tl::expected<Limits, std::string> read_limits(const nlohmann::json& value) {
    Limits limits;
    auto read = decode::read_record<2>(
        value, "struct Limits", {"memory", "threads"},
        [&](std::size_t i, const Json& item) -> tl::expected<void, std::string> {
            const auto number = KORVELLE_TRY(
                decode::read_unsigned(item, std::numeric_limits<std::uint32_t>::max(), "u32"));
            (i == 0 ? limits.memory : limits.threads) = static_cast<std::uint32_t>(number);
            return {};
        });
    KORVELLE_TRY(read);
    return limits;
}

// Accepts a format as a plain string, "CSV", or as an object with that name as its only key and
// null as the value, {"CSV": null}.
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
        // The key is checked before the value, so {"XML": 1} is reported as an unknown variant and
        // not as a wrong type.
        auto format = format_named(entry.key());
        if (!format) {
            return format;
        }
        if (!entry.value().is_null()) {
            return tl::unexpected(decode::invalid_type(entry.value(), "unit"));
        }
        return format;
    }
    return tl::unexpected(decode::invalid_type(value, "string or map"));
}

}  // namespace korvelle::engine
