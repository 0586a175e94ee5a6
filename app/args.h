#pragma once
// Decoding of a page call's argument object. Each getter answers the argument's value or the whole
// refusal text: "invalid args `{key}` for command `{command}`: {reason}", where the reason is
// "command {command} missing required key {key}" for an absent key. A key given twice keeps the
// value given last; keys a command does not ask for are ignored; an optional argument that is
// absent or null is none.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/result.h"
#include "base/try.h"

namespace korvelle::app {

// Deeper nesting than this refuses the whole argument text.
inline constexpr std::size_t kMaxArgsDepth = 128;

class Args {
  public:
    // Parses the argument text. A text that is no JSON object (or nests too deeply) refuses every
    // argument with the parser's reason, and refuses `none` for commands without arguments.
    Args(std::string_view command, std::string_view text);

    template <class T>
    using Result = base::Result<T>;

    // The decoding of a command that takes no arguments: the text must still be an argument
    // object (any keys are ignored), else "invalid args for command `{command}`: {reason}".
    Result<void> none() const;

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;

    // A record read by `reader` from the argument's parsed value.
    template <class T>
    Result<T> record(std::string_view key,
                     const std::function<Result<T>(const nlohmann::json&)>& reader) const {
        auto value = KORVELLE_TRY(find(key));
        auto read = reader(*value);
        if (!read) {
            return tl::unexpected(refusal(key, read.error()));
        }
        return std::move(*read);
    }
    template <class T>
    Result<std::optional<T>> optional_record(
        std::string_view key, const std::function<Result<T>(const nlohmann::json&)>& reader) const {
        const nlohmann::json* value = lookup(key);
        if (!malformed_.empty()) {
            return tl::unexpected(refusal(key, malformed_));
        }
        if (value == nullptr || value->is_null()) {
            return std::optional<T>();
        }
        auto read = reader(*value);
        if (!read) {
            return tl::unexpected(refusal(key, read.error()));
        }
        return std::optional<T>(std::move(*read));
    }

    std::string refusal(std::string_view key, std::string_view reason) const;

  private:
    const nlohmann::json* lookup(std::string_view key) const;
    // The argument's value; refuses an absent key (a null value is returned as it is).
    Result<const nlohmann::json*> find(std::string_view key) const;

    std::string command_;
    nlohmann::json object_;
    std::string malformed_;  // why the text is no usable argument object; empty when it is
};

}  // namespace korvelle::app
