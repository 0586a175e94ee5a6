#pragma once
// Result<T>: a value, or the text of the failure that stopped it. It is a tl::expected in every
// respect (KORVELLE_TRY, `map`, conversions both ways) except that it is [[nodiscard]]: a call
// whose result is dropped without a look does not build.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace korvelle::base {

template <class T>
class [[nodiscard]] Result : public tl::expected<T, std::string> {
    using Expected = tl::expected<T, std::string>;

  public:
    using Expected::Expected;
    Result() = default;
    // From the plain form other folders answer.
    Result(Expected other) : Expected(std::move(other)) {}
};

}  // namespace korvelle::base
