#pragma once
// KORVELLE_TRY(expr): evaluates `expr`, a tl::expected; when it holds an error, returns that error
// from the enclosing function (whose result must be a tl::expected with a compatible error type);
// else the whole expression is the value (nothing for tl::expected<void, E>):
//
//     auto rows = KORVELLE_TRY(text_rows(result, 2));
//     KORVELLE_TRY(execute(connection, sql));
//
// A GNU statement expression (g++ and clang), marked as an extension so -Wpedantic stays quiet.
// Not for use inside another KORVELLE_TRY's argument.

#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace korvelle::base::detail {

// The value of a successful result, moved out of a temporary or copied out of a named one.
template <class Result>
auto try_value(Result&& result) {
    using Value = typename std::remove_cvref_t<Result>::value_type;
    if constexpr (std::is_void_v<Value>) {
        return;
    } else {
        return Value(*std::forward<Result>(result));
    }
}

}  // namespace korvelle::base::detail

#define KORVELLE_TRY(...)                                                        \
    __extension__({                                                              \
        auto&& korvelle_try_result_ = (__VA_ARGS__);                             \
        if (!korvelle_try_result_) {                                             \
            return ::tl::unexpected(std::move(korvelle_try_result_.error()));    \
        }                                                                        \
        ::korvelle::base::detail::try_value(                                     \
            std::forward<decltype(korvelle_try_result_)>(korvelle_try_result_)); \
    })
