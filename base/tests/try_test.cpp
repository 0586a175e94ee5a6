/*
 * Checks that KORVELLE_TRY leaves the enclosing function with the first error and otherwise yields
 * the value. The helpers fail or succeed on request, and a counter passed by reference shows how
 * far a function got before it returned.
 */
#include "base/try.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace korvelle::base {
namespace {

using Text = tl::expected<std::string, std::string>;
using Done = tl::expected<void, std::string>;

Text text(bool ok) {
    if (!ok) {
        return tl::unexpected(std::string("no text"));
    }
    return std::string("text");
}

Done done(bool ok, int& runs) {
    ++runs;
    if (!ok) {
        return tl::unexpected(std::string("not done"));
    }
    return {};
}

// Only the first and third calls count, so `runs` ends at 2 on success and at 1 when the second
// call fails.
tl::expected<std::size_t, std::string> steps(bool first, bool second, int& runs) {
    KORVELLE_TRY(done(first, runs));
    const std::string got = KORVELLE_TRY(text(second));
    KORVELLE_TRY(done(true, runs));
    return got.size();
}

TEST(Try, StopsAtTheFirstErrorAndAnswersValues) {
    int runs = 0;
    EXPECT_EQ(steps(true, true, runs), 4u);
    EXPECT_EQ(runs, 2);
    runs = 0;
    EXPECT_EQ(steps(false, true, runs).error(), "not done");
    EXPECT_EQ(runs, 1);
    runs = 0;
    EXPECT_EQ(steps(true, false, runs).error(), "no text");
    EXPECT_EQ(runs, 1);
}

tl::expected<std::size_t, std::string> lengths(const Text& named) {
    // A unique_ptr cannot be copied, so this compiles only while the value is moved out of the
    // temporary.
    const std::unique_ptr<int> moved =
        KORVELLE_TRY(tl::expected<std::unique_ptr<int>, std::string>(std::make_unique<int>(2)));
    const std::string copied = KORVELLE_TRY(named);
    return copied.size() + static_cast<std::size_t>(*moved);
}

TEST(Try, MovesTemporariesAndCopiesNamedResults) {
    const Text named = std::string("kept");
    // 4 characters of "kept" plus the moved 2.
    EXPECT_EQ(lengths(named), 6u);
    EXPECT_EQ(*named, "kept");
    EXPECT_EQ(lengths(Text(tl::unexpected(std::string("none")))).error(), "none");
}

}  // namespace
}  // namespace korvelle::base
