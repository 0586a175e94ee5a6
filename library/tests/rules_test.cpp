// The rules on names and texts, the recent list and the listing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/library.h"

namespace korvelle::library {
namespace {

// Compared as a whole against the returned error, so changing the wording in the library fails
// ValidateName, and ValidationTextsAfterParsing, which expects the same text.
const std::string kNameError = "Choose a short, non-empty name.";
// Too many tabs, a bad active index and bad text share this one message, so the label in each case
// is what tells failures apart.
const std::string kWorkspaceError =
    "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.";

// Counts whole units, not bytes, so a multi-byte character is never cut: a three-byte unit
// repeated 100,000 times gives 300,000 bytes.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out.append(unit);
    }
    return out;
}

// Characters up to U+FFFF count as one unit and those above as two, the surrogate pair. The last
// case has 50,001 characters in 200,004 bytes and must give 100,002, so neither a byte count nor a
// character count would pass.
TEST(Utf16Length, CountsCodeUnitsNotBytes) {
    struct Case {
        std::string text;
        std::size_t units;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"select 1", 8},
        {"\xC3\xA9", 1},          // é, two bytes
        {"\xE2\x82\xAC", 1},      // €, three bytes
        {"\xF0\x9F\x98\x80", 2},  // an emoji above U+FFFF
        {"a\xF0\x9F\x98\x80z", 4},
        {repeat("\xE2\x82\xAC", 100'000), 100'000},
        {repeat("\xF0\x9F\x98\x80", 50'001), 100'002},
    };
    for (const auto& c : cases) {
        // Only the first 16 bytes go into the failure message, as some cases are hundreds of
        // thousands of bytes long.
        EXPECT_EQ(utf16_length(c.text), c.units) << c.text.substr(0, 16);
    }
}

// The limit is 256 bytes of UTF-8, not characters: 128 two-byte letters fill it exactly, and one
// more "a" makes 257 and fails. A name must also hold something other than white space, contain no
// control character and be valid UTF-8.
TEST(ValidateName, EdgesOfTheRule) {
    struct Case {
        std::string name;
        bool passes;
    };
    // The literal with the no-break space is split before "b" because a hex escape takes as many
    // hex digits as follow, and "b" is one of them.
    const std::vector<Case> cases = {
        {"a", true},
        {repeat("a", 256), true},
        {repeat("a", 257), false},
        {" " + repeat("a", 255), true},  // counted before trimming
        {" " + repeat("a", 256), false},
        {repeat("\xC3\xA9", 128), true},  // 256 bytes
        {repeat("\xC3\xA9", 128) + "a", false},
        {"", false},
        {" ", false},
        {"\t", false},
        {"\xC2\xA0", false},                  // no-break space alone
        {"\xE3\x80\x80\xE2\x80\xA8", false},  // ideographic space, line separator
        {" a", true},
        {"a\xC2\xA0"
         "b",
         true},
        {"a\nb", false},
        {"a\x7F", false},
        {"a\xC2\x85", false},  // U+0085
        {"a\xC2\x9F", false},  // U+009F
        {"a\xC2\xA1", true},   // U+00A1 is the first character after the controls
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"a\xFF", false},  // not UTF-8
    };
    for (const auto& c : cases) {
        const auto result = validate_name(c.name);
        // The quotes make blank names visible in the failure message.
        EXPECT_EQ(result.has_value(), c.passes) << '"' << c.name.substr(0, 20) << '"';
        if (!result) {
            EXPECT_EQ(result.error(), kNameError);
        }
    }
}

// An empty text counts as blank, and a single character that is not white space makes the whole
// text not blank. The lone byte 0x80 is not a valid character, and it must not be taken for white
// space either.
TEST(IsBlank, UnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(
        is_blank(" \t\r\n\v\f\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF"
                 "\xE2\x81\x9F\xE3\x80\x80"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
    EXPECT_FALSE(is_blank("\x80"));
}

// The active index is stored unchecked, so the tests can build editors that validate() must
// refuse, such as no tabs at all or an index past the end.
Editor editor_of(std::size_t tabs, std::uint64_t active) {
    Editor editor;
    for (std::size_t i = 0; i < tabs; ++i) {
        editor.tabs.push_back({"Query", "select 1"});
    }
    editor.active = active;
    return editor;
}

// The active index must be below the tab count, so 3 of 3 fails. UINT64_MAX would slip through a
// check that adds one first, because the sum wraps to 0. Titles are looser than saved names: they
// may be empty or hold control characters, but still stop at 256 bytes.
TEST(EditorValidate, TabCountActiveTitlesAndText) {
    struct Case {
        const char* what;
        Editor editor;
        bool passes;
    };
    std::vector<Case> cases = {
        {"one tab", editor_of(1, 0), true},
        {"no tabs", editor_of(0, 0), false},
        {"32 tabs, last active", editor_of(32, 31), true},
        {"33 tabs", editor_of(33, 0), false},
        {"active equal to the count", editor_of(3, 3), false},
        {"active far out", editor_of(3, UINT64_MAX), false},
    };
    // Replaces the second, active tab of a valid two-tab editor, so the tab passed in is the only
    // possible cause of a refusal, and a check that looked at the first tab alone would be caught.
    auto with_tab = [](Tab tab) {
        Editor editor = editor_of(2, 1);
        editor.tabs[1] = std::move(tab);
        return editor;
    };
    cases.push_back({"title of 256 bytes", with_tab({repeat("t", 256), ""}), true});
    cases.push_back({"title of 257 bytes", with_tab({repeat("t", 257), ""}), false});
    cases.push_back({"empty title with controls", with_tab({"\x01\n", "x"}), true});
    cases.push_back({"empty sql", with_tab({"t", ""}), true});
    // The explicit length of 3 is needed: built from the bare literal, the string would stop at
    // the NUL and hold just "a", which is valid.
    cases.push_back({"sql with NUL", with_tab({"t", std::string("a\0b", 3)}), false});
    // SQL is limited in UTF-16 units, unlike titles: these 200,000 bytes are 100,000 units and
    // pass, while the 50,001 astral characters below make 100,002 units and fail.
    cases.push_back({"sql of 100,000 units", with_tab({"t", repeat("\xC3\xA9", 100'000)}), true});
    cases.push_back({"sql of 100,001 units", with_tab({"t", repeat("a", 100'001)}), false});
    cases.push_back({"sql of 50,001 astral characters",
                     with_tab({"t", repeat("\xF0\x9F\x98\x80", 50'001)}), false});
    for (const auto& c : cases) {
        const auto result = c.editor.validate();
        EXPECT_EQ(result.has_value(), c.passes) << c.what;
        if (!result) {
            EXPECT_EQ(result.error(), kWorkspaceError) << c.what;
        }
    }
}

// Repeated slashes, inner "." parts and a trailing slash are ignored, but case counts. A ".." is
// not resolved, since /data/x/.. need not be /data when x is a symbolic link.
TEST(SamePath, ComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"/data/a.csv", "/data/a.csv", true},
        {"/data//a.csv", "/data/a.csv", true},
        {"/data/a.csv/", "/data/a.csv", true},
        {"/data/./a.csv", "/data/a.csv", true},
        {"//data/a.csv", "/data/a.csv", true},
        {"/data/A.csv", "/data/a.csv", false},
        {"/data/../data/a.csv", "/data/a.csv", false},
        {"/data/x/../a.csv", "/data/a.csv", false},
        {"data/a.csv", "/data/a.csv", false},
        {"./a.csv", "a.csv", false},  // a leading "." of a relative path stays
        {"a/./b", "a/b", true},
        {"/", "//", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

// A trailing slash or "." falls back to the component before it, while a path ending in ".." and
// the root give an empty name. Bytes that are not UTF-8 are replaced, so the result can always be
// shown as text: 0xFF 0xFE becomes two U+FFFD.
TEST(DisplayName, LastComponentAsText) {
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"/data/sales.csv", "sales.csv"},
        {"/data/sales/", "sales"},
        {"/data/sales/.", "sales"},
        {"/data/..", ""},
        {"/", ""},
        {"", ""},
        {"sales.parquet", "sales.parquet"},
        {"/data/caf\xC3\xA9.csv", "caf\xC3\xA9.csv"},
        {"/data/bad\xFF\xFEname.csv", "bad\xEF\xBF\xBD\xEF\xBF\xBDname.csv"},
        {"/data/cut\xE2\x82.csv", "cut\xEF\xBF\xBD.csv"},  // one U+FFFD for a cut sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.path), c.name) << c.path;
    }
}

// The paths keep the spelling of the literals, so doubled slashes and "." parts reach the code
// under test.
std::vector<std::filesystem::path> paths(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
}

// The paths as their exact bytes (path equality itself ignores some spellings).
std::vector<std::string> spelled(const std::vector<std::filesystem::path>& list) {
    std::vector<std::string> out;
    for (const auto& path : list) {
        out.push_back(path.native());
    }
    return out;
}

// The list starts full, with /d/1 as the most recent entry and /d/12 as the oldest.
TEST(Remember, MostRecentFirstAtMostTwelve) {
    Library library;
    for (int i = 1; i <= 12; ++i) {
        library.recent.emplace_back("/d/" + std::to_string(i));
    }

    // Works on a copy, so the second half of the test starts from the same twelve entries. A new
    // path pushes out /d/12 and leaves /d/11 last.
    Library full = library;
    full.remember("/d/new");
    ASSERT_EQ(full.recent.size(), 12u);
    EXPECT_EQ(full.recent.front(), "/d/new");
    EXPECT_EQ(full.recent.back(), "/d/11");

    // Remembering a known path moves it and drops nothing: /d/5 goes from index 4 to 0, /d/1 to
    // /d/4 shift down by one, and /d/6 onwards stay where they were.
    Library moved = library;
    moved.remember("/d/5");
    ASSERT_EQ(moved.recent.size(), 12u);
    EXPECT_EQ(moved.recent[0], "/d/5");
    EXPECT_EQ(moved.recent[4], "/d/4");
    EXPECT_EQ(moved.recent[5], "/d/6");
    EXPECT_EQ(moved.recent[11], "/d/12");
}

// Three of the five entries are spellings of the remembered path and all must go, not just the
// first match. /D/a.csv stays because case counts.
TEST(Remember, DropsEveryEqualEntryWhateverItsSpelling) {
    Library library;
    library.recent = paths({"/d/a.csv", "/d/b.csv", "/d//a.csv", "/d/./a.csv/", "/D/a.csv"});
    library.remember("/d/a.csv/");
    // Comparing the bytes shows that the spelling just passed in is stored, trailing slash
    // included, rather than an old entry moved to the front.
    EXPECT_EQ(spelled(library.recent),
              (std::vector<std::string>{"/d/a.csv/", "/d/b.csv", "/D/a.csv"}));
}

// Files remembered one after another end up in reverse order, ahead of what was there before.
TEST(Remember, SeveralImportsLeaveTheLastFirst) {
    Library library;
    library.recent = paths({"/d/old"});
    for (const char* file : {"/d/1", "/d/2", "/d/3"}) {
        library.remember(file);
    }
    EXPECT_EQ(spelled(library.recent),
              (std::vector<std::string>{"/d/3", "/d/2", "/d/1", "/d/old"}));
}

// An empty library still lists all three keys with empty arrays.
TEST(Index, NamesInKeyOrderAndRecentFileNames) {
    EXPECT_EQ(Library{}.index().to_json(), R"({"queries":[],"workspaces":[],"recent":[]})");

    Library library;
    // Inserted out of order on purpose. Keys sort by byte value, so "B" (0x42) comes before "a"
    // (0x61).
    library.queries = {{"b", "select 2"}, {"B", "select 3"}, {"a", "select 1"}};
    library.workspaces["w"] = Workspace{editor_of(1, 0), {}, false};
    library.recent = paths({"/d/x.csv", "/d/..", "/d/y\xFF.csv"});
    const Index index = library.index();
    EXPECT_EQ(index.queries, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(index.workspaces, (std::vector<std::string>{"w"}));
    // A path without a display name stays as an empty string instead of being skipped, so
    // positions here still match those in library.recent.
    EXPECT_EQ(index.recent, (std::vector<std::string>{"x.csv", "", "y\xEF\xBF\xBD.csv"}));
    EXPECT_EQ(index.to_json(),
              "{\"queries\":[\"B\",\"a\",\"b\"],\"workspaces\":[\"w\"],"
              "\"recent\":[\"x.csv\",\"\",\"y\xEF\xBF\xBD.csv\"]}");
}

}  // namespace
}  // namespace korvelle::library
