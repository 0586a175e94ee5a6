/*
 * Checks parsed JSON values one at a time and hands back either a plain C++ value or the text of a
 * refusal. Each reader tests the value's kind before taking it out, so nothing is converted: the
 * string "1" is not a number and 1.0 is not an integer. A wrong kind is reported through
 * `invalid_type`, a number out of range through `invalid_value`, and both name the value with
 * `describe`.
 */
#include "base/decode.h"

#include "base/text.h"

namespace korvelle::base::decode {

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
            std::string number = fmt::format("{}", value.get<double>());
            // A whole number may print without a fraction, so 2.0 printed as "2" gains ".0" and
            // can't be mistaken for an integer. The "e" spares exponents and the "n" spares "inf"
            // and "nan".
            if (number.find_first_of(".eEn") == std::string::npos) {
                number += ".0";
            }
            return fmt::format("floating point `{}`", number);
        }
        case Json::value_t::string:
            return "string " + json_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Reached by the library's binary and discarded kinds.
        default:
            return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                    std::string_view expected) {
    // This test must come first: the library's `is_number_integer` is also true for unsigned
    // numbers, and reading one above the signed maximum as `int64_t` would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) {
            return tl::unexpected(invalid_value(value, expected));
        }
        return number;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into the largest 64-bit value.
        // With a `max` of 255, both -1 and 256 are invalid values, while 1.5 is an invalid type.
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return tl::unexpected(invalid_value(value, expected));
        }
        return static_cast<std::uint64_t>(number);
    }
    return tl::unexpected(invalid_type(value, expected));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return tl::unexpected(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) {
        return tl::unexpected(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

}  // namespace korvelle::base::decode
