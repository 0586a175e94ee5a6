// Tests of the GTK platform that need no display: folders, URL parsing, the opener, the dialog
// test hook, and the pieces of the page's policy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "config/definition.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/internal.h"
#include "testing/files.h"

namespace {

using namespace std::chrono_literals;
using korvelle::platform::Filter;
using korvelle::platform::make_gtk_platform;
namespace gtk = korvelle::platform::gtk;
namespace fs = std::filesystem;

using korvelle::testing::read_file;
using korvelle::testing::Scratch;

// A null value removes the variable, which lets a test tell "unset" apart from "set to an empty
// string".
void set_env(const char* name, const char* value) {
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// One system object serves all the cases: the variables are read again on each data_folder() call,
// so a change made between two calls takes effect. The last case uses another home folder to show
// that HOME is not remembered either.
TEST(Folders, DataFolderFollowsXdgDataHome) {
    const auto system = make_gtk_platform().system;
    const std::string id(korvelle::config::kApplicationId);
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/" + id},
        {"relative/data", "/home/u", "/home/u/.local/share/" + id},  // only absolute counts
        {"", "/home/u", "/home/u/.local/share/" + id},
        {nullptr, "/home/v", "/home/v/.local/share/" + id},
    };
    for (const auto& c : cases) {
        set_env("XDG_DATA_HOME", c.xdg);
        set_env("HOME", c.home);
        auto folder = system->data_folder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(folder->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

// Deletes and recreates the folder "share" next to the one that holds the test binary: for
// /b/bin/gtk_test that is /b/share. The binary must therefore sit where such a folder holds
// nothing of value.
TEST(Folders, ResourceFolderIsBesideTheExecutable) {
    const auto system = make_gtk_platform().system;
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const fs::path share = exe.parent_path().parent_path() / "share" / "korvelle";
    std::error_code ec;
    fs::remove_all(exe.parent_path().parent_path() / "share", ec);
    const auto absent = system->resource_folder();
    // With an installed data folder present the lookup succeeds through its second candidate, so
    // the error can be expected only without one.
    if (!fs::is_directory(KORVELLE_INSTALL_DATADIR)) {
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error(), "unknown path");
    }
    fs::create_directories(share);
    const auto found = system->resource_folder();
    // Cleaning up before the assertions keeps a failed one from leaving the folder behind for the
    // next run.
    fs::remove_all(exe.parent_path().parent_path() / "share", ec);
    ASSERT_TRUE(found) << found.error();
    // The folder is already gone here and fs::canonical() needs an existing path, so only the part
    // that still exists is resolved and the rest is appended.
    EXPECT_EQ(*found, fs::canonical(exe.parent_path().parent_path()) / "share" / "korvelle");
}

// The cases pin down what callers may rely on: the scheme comes back in lower case while the host
// keeps its spelling, a port is accepted but not reported, and an empty password looks the same as
// none. A mailto link parses with an empty host.
TEST(Urls, PartsOfALink) {
    const auto system = make_gtk_platform().system;
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"https://example.com", "https", "example.com", "", ""},
        {"HTTPS://Example.com/a?b#c", "https", "Example.com", "", ""},
        {"  https://example.com/\t\n", "https", "example.com", "", ""},
        {"https://user@example.com", "https", "example.com", "user", ""},
        {"https://user:@example.com", "https", "example.com", "user", ""},
        {"https://:secret@example.com", "https", "example.com", "", "secret"},
        {"http://example.com:8080", "http", "example.com", "", ""},
        {"mailto:someone@example.com", "mailto", "", "", ""},
    };
    for (const auto& c : cases) {
        auto url = system->parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->username, c.user) << c.text;
        EXPECT_EQ(url->password, c.password) << c.text;
    }
    for (const std::string_view bad :
         {std::string_view("not a link"), std::string_view("/relative/path"), std::string_view(""),
          std::string_view("https://example.com:99999/"),
          std::string_view("https://a\0b.com", 15)}) {
        auto url = system->parse_url(bad);
        EXPECT_FALSE(url) << bad;
        if (!url) {
            EXPECT_FALSE(url.error().empty());
        }
    }
}

// A per-test set of XDG folders with fake default applications for web links and text files:
// each writes its argument to a file, then lingers, as a browser would.
class FakeDesktop {
  public:
    // Must run before anything in the process asks GLib for its XDG folders, since GLib keeps the
    // first answer; the tests below therefore create the desktop before the platform.
    FakeDesktop() {
        const fs::path apps = dir_.path() / "data" / "applications";
        fs::create_directories(apps);
        fs::create_directories(dir_.path() / "config");
        for (const char* name : {"browser", "editor"}) {
            const fs::path script = dir_.path() / (std::string(name) + ".sh");
            // The script writes to a temporary name and renames it, so once the record exists it
            // is complete. Its standard streams go to /dev/null so that the lingering process does
            // not hold the test's output open. The '%s' format keeps percent signs in a link, such
            // as %20, from being read as format directives.
            std::ofstream(script)
                << "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\nprintf '%s' \"$1\" > '"
                << record(name).string() << ".tmp'\nmv '" << record(name).string() << ".tmp' '"
                << record(name).string() << "'\nsleep 3\n";
            fs::permissions(script, fs::perms::owner_all);
            // "%u" passes the browser a URL, while "%f" passes the editor a plain local path,
            // which is why the editor test can compare with the path itself.
            std::ofstream(apps / ("korvelle-fake-" + std::string(name) + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=Fake " << name
                << "\nExec=" << script.string() << (std::string(name) == "browser" ? " %u" : " %f")
                << "\nMimeType="
                << (std::string(name) == "browser" ? "x-scheme-handler/https;" : "text/plain;")
                << "\n";
        }
        // The names listed here must match the .desktop files written in the loop above.
        std::ofstream(dir_.path() / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=korvelle-fake-browser.desktop\n"
               "text/plain=korvelle-fake-editor.desktop\n";
        // The system-wide search folders are replaced along with the user's own, so applications
        // installed on the machine running the tests are not picked up as defaults.
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir_.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_.path() / "config").c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "", 1);
    }

    // Both the generated script and received() take the path from here, so the writer and the
    // reader agree on it.
    fs::path record(const char* name) const { return dir_.path() / (std::string(name) + ".got"); }

    // What the fake application was given, once it has run.
    std::string received(const char* name) const {
        // The launch returns before the script has done its work, so this polls 100 times at 50
        // ms, about 5 seconds at most.
        for (int i = 0; i < 100 && !fs::exists(record(name)); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return read_file(record(name));
    }

    const fs::path& root() const { return dir_.path(); }

  private:
    Scratch dir_;
};

// The limit of 2 seconds lies below the script's 3-second sleep, so an open_url() that waited for
// the browser to end would fail. The link must also arrive with its query and its %20 unchanged.
TEST(Opener, StartsTheDefaultBrowserAndDoesNotWaitForIt) {
    FakeDesktop desktop;
    const auto system = make_gtk_platform().system;
    const auto start = std::chrono::steady_clock::now();
    auto opened = system->open_url("https://example.com/a?b=c%20d");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the browser lingers for 3 s
    EXPECT_EQ(desktop.received("browser"), "https://example.com/a?b=c%20d");

    // No application is registered for this scheme, so the launch itself fails and its message has
    // to reach the caller.
    auto refused = system->open_url("korvelle-no-handler://x");
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

// The space in the folder name shows that the path arrives as a single argument: the script
// records only its first one, so a split path would be cut off at "a".
TEST(Opener, OpensTextFilesInTheDefaultEditor) {
    FakeDesktop desktop;
    const auto system = make_gtk_platform().system;
    const fs::path notices = desktop.root() / "a folder" / "Third-party-notices.txt";
    fs::create_directories(notices.parent_path());
    std::ofstream(notices) << "notices";
    auto opened = system->open_text_file(notices);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(desktop.received("editor"), notices.string());
}

// Both files have to go: without the defaults list alone, the editor's own MimeType line would
// still offer it for text files. The file to open is never created, as the lookup fails before it
// matters.
TEST(Opener, NoDefaultEditorIsAnError) {
    FakeDesktop desktop;
    fs::remove(desktop.root() / "config" / "mimeapps.list");
    fs::remove(desktop.root() / "data" / "applications" / "korvelle-fake-editor.desktop");
    const auto system = make_gtk_platform().system;
    auto opened = system->open_text_file(desktop.root() / "x.txt");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

// Each dialog call uses up one entry of the list, whether it opens or saves. Five entries face six
// calls, so the last call finds nothing and answers as if cancelled.
TEST(DialogHook, AnswersComeFromTheFileInTurn) {
    Scratch dir;
    const fs::path answers = dir.path() / "answers.json";
    std::ofstream(answers) << R"([["/d/a.csv", "/d/b.tsv"], null, ["/d/out"], ["/d/z.CSV"],
                                 ["/d/one.sql", "/d/two.sql"]])";
    korvelle::platform::GtkTestHooks hooks;
    hooks.dialog_answers = answers;
    auto dialogs = make_gtk_platform(hooks).dialogs;
    const Filter data{"Data files", {"csv", "tsv"}};
    const Filter csv{"csv", {"csv"}};

    EXPECT_EQ(dialogs->open(data, true), (std::vector<fs::path>{"/d/a.csv", "/d/b.tsv"}));
    EXPECT_TRUE(dialogs->open(data, true).empty());                       // null: cancelled
    EXPECT_EQ(dialogs->save("result.csv", csv), fs::path("/d/out.csv"));  // extension added
    EXPECT_EQ(dialogs->save("result.csv", csv), fs::path("/d/z.CSV"));    // any case counts
    // The entry holds two files, but a dialog for a single file returns just the first.
    EXPECT_EQ(dialogs->open({"SQL", {"sql"}}, false), (std::vector<fs::path>{"/d/one.sql"}));
    EXPECT_EQ(dialogs->save("query.sql", {"sql", {"sql"}}), std::nullopt);  // none left

    // The hook logs one JSON object per line beside the answers file. Calls that were cancelled or
    // found no answer are logged too, which makes six lines for five answers.
    std::ifstream log(answers.string() + ".log");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 6u);
    // Open dialogs record whether several files may be chosen, while save dialogs record the
    // suggested name. The comparison is between parsed objects, so key order does not matter.
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"dialog":"open","label":"Data files",
                            "extensions":["csv","tsv"],"multiple":true})"));
    EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"dialog":"save","label":"csv",
                            "extensions":["csv"],"name":"result.csv"})"));
}

// The nonce joins the end of an existing style-src and leaves the other directives as they were.
// Without a style-src, one is added at the end, after any trailing semicolon and spaces are
// dropped. Directive names are compared whole, so style-src-elem does not count as style-src, and
// a style-src with no sources still receives the nonce.
TEST(Policy, NonceJoinsStyleSourcesOnly) {
    const std::string policy = korvelle::config::build_definition().security_policy;
    EXPECT_EQ(gtk::policy_with_nonce(policy, "N0"),
              "default-src 'self'; img-src 'self' data:; connect-src 'self' ipc: korvelle://app; "
              "style-src 'self' 'unsafe-inline' 'nonce-N0'; object-src 'none'; base-uri 'none'; "
              "frame-src 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(gtk::policy_with_nonce("default-src 'self';  ", "N1"),
              "default-src 'self'; style-src 'nonce-N1'");
    EXPECT_EQ(gtk::policy_with_nonce("style-src-elem 'self'; style-src", "N2"),
              "style-src-elem 'self'; style-src 'nonce-N2'");

    // The nonce has a fixed length of 24 characters, and two calls in a row must differ.
    const std::string a = gtk::fresh_nonce();
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, gtk::fresh_nonce());
}

// Builds up a fake device folder step by step; the answer stays false for a missing folder, an
// empty one and one with only unsuitable entries, and turns true at the last step. /dev/null
// serves as the device because it is a character device that ordinary users can open, and the
// links to it are followed.
TEST(Rendering, OnlyAUsableRenderNodeMeansAGpu) {
    Scratch scratch;
    const fs::path dri = scratch.path() / "dri";
    EXPECT_FALSE(gtk::has_render_node(dri));  // no /dev/dri at all
    fs::create_directory(dri);
    EXPECT_FALSE(gtk::has_render_node(dri));
    // A display-only card is no render node, and a render node's name on a file is no device.
    fs::create_symlink("/dev/null", dri / "card0");
    std::ofstream(dri / "renderD128") << "";
    fs::create_directory(dri / "by-path");
    EXPECT_FALSE(gtk::has_render_node(dri));
    fs::create_symlink("/dev/null", dri / "renderD129");  // a character device this process opens
    EXPECT_TRUE(gtk::has_render_node(dri));
}

// The shell exists as soon as the platform is made, but its window has not been opened here, so
// emit() must return an error instead of dropping the event silently.
TEST(Shell, EventsNeedAnOpenWindow) {
    auto shell = make_gtk_platform().shell;
    auto sent = shell->emit("korvelle-drop", "null");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "The window is not open.");
}

}  // namespace
