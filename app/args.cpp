/*
 * Turns the raw argument text of one page call into typed values, or into refusal texts that name
 * the command. The constructor parses once and leaves either an object in `object_` or a reason in
 * `malformed_`, never both; the getters only read these two. Required arguments go through `find`,
 * which refuses a broken text before it looks for the key. Optional ones call `lookup` directly,
 * so they must test `malformed_` themselves first.
 */
#include "app/args.h"

#include <limits>

#include <fmt/format.h>

#include "base/decode.h"
#include "base/try.h"

namespace korvelle::app {

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted outside strings; stops
// counting once `limit` is passed.
std::size_t nesting(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so `\"` does not end the
            // string, while in `\\"` the quote does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // One level past the limit settles the caller's comparison: with a limit of 128
                // the answer is 129 however deep the rest goes.
                if (deepest > limit) {
                    break;
                }
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Args::Args(std::string_view command, std::string_view text) : command_(command) {
    // Measured on the raw text, so a text that nests too deeply is refused before the JSON reader
    // builds anything from it. 128 levels pass, 129 do not.
    if (nesting(text, kMaxArgsDepth) > kMaxArgsDepth) {
        malformed_ = "recursion limit exceeded";
        return;
    }
    // No JSON text holds a raw NUL byte, but the JSON reader stops at one and would accept
    // whatever follows it unseen.
    auto parsed = text.find('\0') == std::string_view::npos
                      ? nlohmann::json::parse(text, nullptr, false)
                      : nlohmann::json(nlohmann::json::value_t::discarded);
    // With exceptions turned off, the reader reports bad syntax as a discarded value. An empty
    // text and one with a NUL byte end here too, with the same reason.
    if (parsed.is_discarded()) {
        malformed_ = "expected a JSON object of arguments";
        return;
    }
    // Valid JSON of another kind, such as `[1]` or `null`, is refused here, so `object_` is only
    // ever assigned an object.
    if (!parsed.is_object()) {
        malformed_ = base::decode::invalid_type(parsed, "a map of arguments");
        return;
    }
    object_ = std::move(parsed);
}

std::string Args::refusal(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Args::Result<void> Args::none() const {
    if (!malformed_.empty()) {
        return tl::unexpected(
            fmt::format("invalid args for command `{}`: {}", command_, malformed_));
    }
    return {};
}

// Null means absent, or that the text was malformed; callers tell the two apart by `malformed_`.
// The pointer leads into `object_` and is good only as long as this `Args` lives.
const nlohmann::json* Args::lookup(std::string_view key) const {
    if (!object_.is_object()) {
        return nullptr;
    }
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Args::Result<const nlohmann::json*> Args::find(std::string_view key) const {
    // Tested before the lookup, since a malformed text would otherwise be reported as a missing
    // key.
    if (!malformed_.empty()) {
        return tl::unexpected(refusal(key, malformed_));
    }
    const nlohmann::json* value = lookup(key);
    if (value == nullptr) {
        return tl::unexpected(
            refusal(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return value;
}

Args::Result<std::string> Args::text(std::string_view key) const {
    auto value = KORVELLE_TRY(find(key));
    if (!value->is_string()) {
        return tl::unexpected(refusal(key, base::decode::invalid_type(*value, "a string")));
    }
    return value->get<std::string>();
}

Args::Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    // Without this test a malformed text would pass for an absent argument and be answered as
    // none.
    if (!malformed_.empty()) {
        return tl::unexpected(refusal(key, malformed_));
    }
    const nlohmann::json* value = lookup(key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return tl::unexpected(refusal(key, base::decode::invalid_type(*value, "a string")));
    }
    return std::optional<std::string>(value->get<std::string>());
}

Args::Result<bool> Args::boolean(std::string_view key) const {
    auto value = KORVELLE_TRY(find(key));
    if (!value->is_boolean()) {
        return tl::unexpected(refusal(key, base::decode::invalid_type(*value, "a boolean")));
    }
    return value->get<bool>();
}

Args::Result<std::uint32_t> Args::u32(std::string_view key) const {
    auto value = KORVELLE_TRY(find(key));
    // The bound passed here is what lets the cast below keep the whole value.
    auto n = base::decode::read_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) {
        return tl::unexpected(refusal(key, n.error()));
    }
    return static_cast<std::uint32_t>(*n);
}

Args::Result<std::uint64_t> Args::u64(std::string_view key) const {
    auto value = KORVELLE_TRY(find(key));
    auto n = base::decode::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!n) {
        return tl::unexpected(refusal(key, n.error()));
    }
    return *n;
}

Args::Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
    if (!malformed_.empty()) {
        return tl::unexpected(refusal(key, malformed_));
    }
    const nlohmann::json* value = lookup(key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::uint64_t>();
    }
    auto n =
        base::decode::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!n) {
        return tl::unexpected(refusal(key, n.error()));
    }
    return std::optional<std::uint64_t>(*n);
}

Args::Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    auto value = KORVELLE_TRY(find(key));
    if (!value->is_array()) {
        return tl::unexpected(refusal(key, base::decode::invalid_type(*value, "a sequence")));
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One item of another type, null included, refuses the whole list, and the reason
        // describes that item, not the array. An empty array gives an empty list.
        if (!item.is_string()) {
            return tl::unexpected(refusal(key, base::decode::invalid_type(item, "a string")));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace korvelle::app
