#pragma once
// Reading values and records out of parsed JSON arguments, refused in the JSON reader's words:
// "invalid type: {found}, expected {what}", "invalid value: {found}, expected {what}",
// "invalid length {n}, expected {what}" and "missing field `{key}`", where {found} is `describe`
// of the value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/result.h"
#include "base/try.h"

namespace korvelle::base::decode {

using Json = nlohmann::json;
using base::Result;

// How the JSON reader names a value it did not expect: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`" (a whole number as "`2.0`"), "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string missing_field(std::string_view key);

// An unsigned integer of at most `max`; `expected` names the type ("u32", "u64", "usize").
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                    std::string_view expected);
Result<bool> read_bool(const Json& value);
Result<std::string> read_text(const Json& value);

// Reads a record given as an object with the named keys or as an array of exactly N values;
// `field(i, value)` reads field i and answers a Result<void>. `name` is how the record is named
// ("struct Sort"). Present fields are read in field order, a repeated key keeping its last value;
// then the first absent one is refused. An array has its fields read in order, refused as too
// short where it ends early and as too long once all N were read.
template <std::size_t N, class ReadField>
Result<void> read_record(const Json& value, std::string_view name,
                         const std::array<const char*, N>& keys, ReadField&& field) {
    if (value.is_array()) {
        const std::size_t count = value.size();
        for (std::size_t i = 0; i < N && i < count; ++i) {
            KORVELLE_TRY(field(i, value[i]));
        }
        if (count < N) {
            return tl::unexpected(
                fmt::format("invalid length {}, expected {} with {} elements", count, name, N));
        }
        if (count > N) {
            return tl::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", count));
        }
        return {};
    }
    if (!value.is_object()) {
        return tl::unexpected(invalid_type(value, name));
    }
    for (std::size_t i = 0; i < N; ++i) {
        const auto found = value.find(keys[i]);
        if (found == value.end()) {
            continue;
        }
        KORVELLE_TRY(field(i, *found));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!value.contains(keys[i])) {
            return tl::unexpected(missing_field(keys[i]));
        }
    }
    return {};
}

}  // namespace korvelle::base::decode
