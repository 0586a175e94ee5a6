/*
 * Exercises the page from three sides: looking up and decompressing the files of a small test
 * page, running the embed tool as a child process on folders made for the purpose, and inspecting
 * what build_definition returns. The test page's bytes are compared with its source folder on
 * disk. The tool cases go through run_tool, which reduces the child's end to one number, so
 * expected refusals and successes sit side by side in a table.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/definition.h"
#include "testing/files.h"

extern char** environ;

namespace korvelle::config {
// Declared by hand, as config/page_files.h declares just embedded_page_files; the signature has to
// match the definition that is linked in.
std::span<const PageFile> standin_page_files();
}

namespace {

namespace fs = std::filesystem;
using korvelle::config::find_page_file;
using korvelle::config::PageFile;
using korvelle::config::read_page_file;

using korvelle::testing::read_file;
using korvelle::testing::Scratch;
using korvelle::testing::write_file;

// Exit status of the embed tool run with `args`.
int run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{KORVELLE_EMBED_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so `all` must not change between here and the
    // spawn.
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);  // quiet refusals
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, like a failed spawn, so a crash of the tool can't pass
    // for a refusal, which is status 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbeddedPage, ServesExactlyTheBuiltFilesDecompressed) {
    const auto files = korvelle::config::standin_page_files();
    ASSERT_EQ(files.size(), 2u);
    const fs::path dist = KORVELLE_STANDIN_PAGE;

    const PageFile* index = find_page_file(files, "/index.html");
    const PageFile* script = find_page_file(files, "/assets/app-4f2c9a.js");
    ASSERT_NE(index, nullptr);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(index->media_type, "text/html");
    EXPECT_EQ(script->media_type, "text/javascript");
    EXPECT_EQ(read_page_file(*index).value(), read_file(dist / "index.html"));
    EXPECT_EQ(read_page_file(*script).value(), read_file(dist / "assets/app-4f2c9a.js"));
    EXPECT_LT(script->compressed.size(), script->size);

    // Lookup is by exact path: no default document for "/", no case folding, no trailing slash and
    // no resolving of "..", even where the result would name index.html.
    for (const char* other : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/assets/",
                              "/assets/app-4f2c9a.js.map", "/assets/../index.html"}) {
        EXPECT_EQ(find_page_file(files, other), nullptr) << other;
    }
}

TEST(EmbeddedPage, DamagedBytesAreReportedNotServed) {
    const PageFile* index = find_page_file(korvelle::config::standin_page_files(), "/index.html");
    ASSERT_NE(index, nullptr);
    // The test cuts a copy, since the embedded bytes are read-only. `cut` keeps the full `size`
    // and just borrows `bytes`, which therefore has to outlive the read_page_file call.
    std::vector<std::uint8_t> bytes(index->compressed.begin(), index->compressed.end());
    bytes.resize(bytes.size() / 2);
    PageFile cut = *index;
    cut.compressed = bytes;
    auto result = read_page_file(cut);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The embedded page file /index.html is damaged.");
}

TEST(EmbedTool, RefusesAnyBuiltPageButIndexAndOneScript) {
    // Holds the placeholder P exactly once. The script it names, a.js, differs from a-1.js in the
    // accepted case, so acceptance doesn't hang on the two names agreeing.
    const std::string index = "<style nonce=\"P\"></style><script src=\"./assets/a.js\"></script>";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        int status;
    };
    const std::vector<Case> cases = {
        {"index and one script", {{"index.html", index}, {"assets/a-1.js", "x"}}, 0},
        {"no script", {{"index.html", index}}, 1},
        {"no index", {{"assets/a-1.js", "x"}}, 1},
        {"two scripts", {{"index.html", index}, {"assets/a.js", "x"}, {"assets/b.js", "y"}}, 1},
        {"a style sheet", {{"index.html", index}, {"assets/a.js", "x"}, {"assets/a.css", "y"}}, 1},
        {"a file beside index",
         {{"index.html", index}, {"assets/a.js", "x"}, {"logo.svg", "y"}},
         1},
        {"a nested folder",
         {{"index.html", index}, {"assets/a.js", "x"}, {"assets/x/b.js", ""}},
         1},
        {"a script name with a quote", {{"index.html", index}, {"assets/a\".js", "x"}}, 1},
        {"placeholder missing", {{"index.html", "<style></style>"}, {"assets/a.js", "x"}}, 1},
        {"placeholder twice", {{"index.html", index + index}, {"assets/a.js", "x"}}, 1},
    };
    for (const auto& c : cases) {
        Scratch dir;
        for (const auto& [name, text] : c.files) {
            write_file(dir.path() / "dist" / name, text);
        }
        const fs::path out = dir.path() / "out.cpp";
        EXPECT_EQ(run_tool({"--function", "f", "--output", out.string(), "--dist",
                            (dir.path() / "dist").string(), "--placeholder", "P"}),
                  c.status)
            << c.what;
        // A refusal must also leave no output behind; the fresh folder per case keeps an earlier
        // success from faking a file here.
        EXPECT_EQ(fs::exists(out), c.status == 0) << c.what;
    }
}

TEST(Definition, DescribesTheMainWindowAndItsPolicy) {
    const auto d = korvelle::config::build_definition();
    EXPECT_EQ(d.window.label, "main");
    EXPECT_EQ(d.window.title, d.product_name);
    EXPECT_EQ(d.capability.windows, std::vector<std::string>{"main"});
    // The shell completes style-src with the nonce and relies on no script-src being present.
    EXPECT_EQ(d.security_policy.find("script-src"), std::string::npos);
    // The semicolon is part of the check: it pins 'unsafe-inline' as the last source of the
    // directive.
    EXPECT_NE(d.security_policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
}

TEST(Definition, EmbedsThePageWhenItIsBuilt) {
    const auto files = korvelle::config::build_definition().page_files;
    if (files.empty()) {
        GTEST_SKIP() << "built without ui/";
    }
    ASSERT_EQ(files.size(), 2u);
    const PageFile* index = find_page_file(files, "/index.html");
    ASSERT_NE(index, nullptr);
    const std::string html = read_page_file(*index).value();
    EXPECT_NE(html.find(korvelle::config::kStyleNoncePlaceholder), std::string::npos);
    // Relies on the order of the table, with the index first and the script second.
    const std::string script(files[1].path);
    EXPECT_TRUE(script.starts_with("/assets/") && script.ends_with(".js")) << script;
    // "/assets/" is 8 characters long, so "/assets/app-1.js" becomes "app-1.js" and the page must
    // refer to "./assets/app-1.js".
    EXPECT_NE(html.find("./assets/" + script.substr(8)), std::string::npos);
}

}  // namespace
