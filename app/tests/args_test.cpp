/*
 * Checks how a command's argument text is decoded, without running a command. Each test builds
 * `Args` from a command name and a JSON text, then reads one key through a typed getter, which
 * gives either a value or the whole refusal text. The refusals are compared word for word in many
 * places, so a change of wording in the decoder shows up here. The tests share no state, and each
 * case has its own `Args`.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/args.h"

namespace korvelle::app {
namespace {

// An accepted value becomes a marker text, so a comparison with an expected refusal fails readably
// instead of asking a successful result for an error it does not hold.
std::string error_of(const auto& result) {
    return result ? std::string("(accepted)") : result.error();
}

TEST(Args, MissingAndMistypedArgumentsAreRefusedWithTheirKeyAndCommand) {
    Args args("run_query", R"({"sql":"select 1"})");
    EXPECT_EQ(
        error_of(args.u32("id")),
        "invalid args `id` for command `run_query`: command run_query missing required key id");
    EXPECT_EQ(error_of(args.boolean("sql")),
              "invalid args `sql` for command `run_query`: invalid type: string \"select 1\", "
              "expected a boolean");
    // Two refused reads came before this one, and the same object still gives the value: a refusal
    // concerns only the key asked for.
    EXPECT_EQ(*args.text("sql"), "select 1");
}

TEST(Args, UnsignedRangesAreCheckedExactly) {
    struct Case {
        const char* text;
        bool u32_ok;
        bool u64_ok;
    };
    // The rows sit on both sides of each limit: 4294967295 is 2^32-1 and 18446744073709551615 is
    // 2^64-1. `1.0` and `1e2` are whole in value but refused for the way they are written.
    const Case cases[] = {
        {"0", true, true},
        {"4294967295", true, true},
        {"4294967296", false, true},
        {"18446744073709551615", false, true},
        {"18446744073709551616", false, false},
        {"-1", false, false},
        {"1.5", false, false},
        {"1.0", false, false},
        {"1e2", false, false},
        {"\"2\"", false, false},
        {"true", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        // The text goes in unquoted, so each row is JSON as written: `"2"` with its quotes gives
        // {"id":"2"}, a string and not a number.
        Args args("cancel_query", std::string(R"({"id":)") + c.text + "}");
        EXPECT_EQ(args.u32("id").has_value(), c.u32_ok) << c.text;
        EXPECT_EQ(args.u64("id").has_value(), c.u64_ok) << c.text;
    }
    // The table only looks at acceptance; this checks that the largest value also arrives
    // unchanged.
    EXPECT_EQ(*Args("x", R"({"id":4294967295})").u32("id"), 4294967295u);
    EXPECT_EQ(error_of(Args("cancel_query", R"({"id":-1})").u32("id")),
              "invalid args `id` for command `cancel_query`: invalid value: integer `-1`, expected "
              "u32");
    EXPECT_EQ(error_of(Args("cancel_query", R"({"id":1.5})").u32("id")),
              "invalid args `id` for command `cancel_query`: invalid type: floating point `1.5`, "
              "expected u32");
    // A whole number written with a fraction is named as written, as every reader names it.
    EXPECT_EQ(error_of(Args("cancel_query", R"({"id":1.0})").u32("id")),
              "invalid args `id` for command `cancel_query`: invalid type: floating point `1.0`, "
              "expected u32");
}

TEST(Args, LastRepeatedKeyWinsAndExtraKeysAreIgnored) {
    Args args("count_rows", R"({"name":"a","theme":"dark","name":"b"})");
    EXPECT_EQ(*args.text("name"), "b");
}

TEST(Args, OptionalArgumentsTreatNullAsAbsent) {
    Args args("pick_files", R"({"dropped":false,"recent":null,"install":null})");
    // There are two layers: the outer result says whether the argument was accepted, the inner
    // optional whether it was there. Here the outer one holds and the inner is empty, while the
    // refusals below fail in the outer one.
    EXPECT_FALSE(args.optional_u64("recent")->has_value());
    EXPECT_FALSE(args.optional_u64("other")->has_value());
    EXPECT_FALSE(args.optional_text("install")->has_value());
    EXPECT_EQ(**Args("x", R"({"recent":3})").optional_u64("recent"), 3u);
    EXPECT_FALSE(Args("x", R"({"recent":-3})").optional_u64("recent"));
    EXPECT_FALSE(Args("x", R"({"recent":0.5})").optional_u64("recent"));
    EXPECT_FALSE(Args("x", R"({"install":7})").optional_text("install"));
    // A required argument given as null is mistyped, not absent.
    EXPECT_EQ(error_of(Args("x", R"({"name":null})").text("name")),
              "invalid args `name` for command `x`: invalid type: null, expected a string");
}

TEST(Args, ListsOfTextRefuseAnyOtherEntry) {
    EXPECT_EQ(*Args("import_files", R"({"names":["a","b"]})").texts("names"),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Args("import_files", R"({"names":[]})").texts("names")->empty());
    // The reason names the entry at fault, the integer 1, but the key is still that of the whole
    // list.
    EXPECT_EQ(error_of(Args("import_files", R"({"names":["a",1]})").texts("names")),
              "invalid args `names` for command `import_files`: invalid type: integer `1`, "
              "expected a string");
    EXPECT_FALSE(Args("import_files", R"({"names":"a"})").texts("names"));
}

TEST(Args, MalformedOrDeeplyNestedTextIsRefusedNotFollowed) {
    using namespace std::string_literals;
    // The `s` suffix keeps each literal's full length; as a plain C string, a case with a NUL byte
    // would end there and pass as a valid object.
    for (const std::string& text :
         {""s, "{"s, "[1]"s, "null"s, "\"x\""s, "{\"sql\":\"\xff\"}"s, "{}x"s,
          // The JSON reader takes a NUL byte for the end of its input; what follows is still
          // trailing content.
          "{\"sql\":\"a\"}\0{\"sql\":\"b\"}"s, "{\"sql\":\"a\"}\0"s, "{\"sql\":\"a\0b\"}"s}) {
        auto refused = Args("run_query", text).text("sql");
        ASSERT_FALSE(refused) << text;
        EXPECT_TRUE(refused.error().starts_with("invalid args `sql` for command `run_query`: "))
            << refused.error();
    }
    // The brackets balance, so only their depth can refuse this text. `name` is not in it at all,
    // yet the answer speaks of the recursion limit and not of a missing key: the text is judged
    // before the key is looked up.
    std::string deep = R"({"editor":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto refused = Args("save_workspace", deep).text("name");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("recursion limit exceeded"), std::string::npos);
    // Brackets inside strings are not nesting.
    std::string brackets = R"({"sql":")" + std::string(1000, '[') + R"("})";
    EXPECT_TRUE(Args("run_query", brackets).text("sql"));
}

}  // namespace
}  // namespace korvelle::app
