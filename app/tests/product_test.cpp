// The About dialog's commands: version and status, the product page, the notices, updates.

#include "app/commands.h"
#include "app/tests/harness.h"

namespace korvelle::app::testkit {
namespace {

// The notices flag and the open command must agree: both refuse a missing file or a folder of that
// name, and both accept a link whose target is a regular file.
TEST(Product, StatusReportsTheNoticesFileOnlyWhenItIsARegularFile) {
    Harness h;
    const std::string absent = R"({"version":"0.6.0","notices":false,"updates":false})";
    const std::string present = R"({"version":"0.6.0","notices":true,"updates":false})";
    auto resources = h.dir.path() / "resources";
    EXPECT_EQ(h.call("product_status"), ok(absent));  // no folder at all

    // This also makes the parent folder that the link needs later. A check for mere existence
    // would pass here, so this case tells it apart from a check for a regular file.
    std::filesystem::create_directories(resources / "Third-party-notices.txt");
    EXPECT_EQ(h.call("product_status"), ok(absent));  // a folder of that name
    EXPECT_EQ(h.call("open_notices"), error("Could not open third-party notices."));
    std::filesystem::remove(resources / "Third-party-notices.txt");

    write_file(h.dir.path() / "real.txt", "notices");
    std::filesystem::create_symlink(h.dir.path() / "real.txt",
                                    resources / "Third-party-notices.txt");
    EXPECT_EQ(h.call("product_status"), ok(present));  // a link to a regular file
    EXPECT_EQ(h.call("open_notices"), ok("null"));
    // Exactly one entry: the refused attempt on the folder opened nothing. The path is the link's
    // own, not that of real.txt behind it.
    EXPECT_EQ(h.system.opened(),
              std::vector<std::string>{(resources / "Third-party-notices.txt").string()});

    // When the folder itself can't be found, the status still answers and only turns the flag to
    // false, while opening passes the lookup's error on unchanged.
    h.system.set_resource_folder(tl::unexpected(std::string("unknown path")));
    EXPECT_EQ(h.call("product_status"), ok(absent));
    EXPECT_EQ(h.call("open_notices"), error("unknown path"));
}

TEST(Product, TheBuildTreeCarriesTheNotices) {
    Harness h;
    h.system.set_resource_folder(std::filesystem::path(KORVELLE_TEST_RESOURCES));
    EXPECT_EQ(h.call("product_status"),
              ok(R"({"version":"0.6.0","notices":true,"updates":false})"));
    auto notices =
        read_file(std::filesystem::path(KORVELLE_TEST_RESOURCES) / "Third-party-notices.txt");
    for (const char* component : {"DuckDB", "nlohmann", "{fmt}", "Brotli", "GTK", "WebKitGTK"}) {
        EXPECT_NE(notices.find(component), std::string::npos) << component;
    }
}

TEST(Product, OnlyHttpsAddressesWithAHostAndNoUserAreOpened) {
    struct Case {
        const char* address;
        bool opened;
    };
    // The scheme matches in either case, and a port, query and fragment are allowed. Any user part
    // is refused, even with an empty password ("user:@") or an empty name (":secret@").
    const Case cases[] = {
        {"https://korvelle.example/", true},
        {"HTTPS://korvelle.example", true},
        {"https://korvelle.example:8443/about?x=1#top", true},
        {"http://korvelle.example/", false},
        {"https://user@korvelle.example/", false},
        {"https://user:@korvelle.example/", false},
        {"https://:secret@korvelle.example/", false},
        {"https:///", false},
        {"korvelle.example", false},
        {"", false},
        {"mailto:someone@korvelle.example", false},
    };
    for (const auto& c : cases) {
        Scratch dir;
        platform::headless::Shell shell;
        platform::headless::Dialogs dialogs;
        // A new system for each case keeps opened() down to what this address caused.
        platform::headless::System system;
        App app(shell, dialogs, system, Settings{"0.6.0", c.address});
        app.attach();
        auto answer = shell.call("open_product_page", "{}").get();
        if (c.opened) {
            EXPECT_EQ(answer, ok("null")) << c.address;
            EXPECT_EQ(system.opened(), std::vector<std::string>{c.address});
        } else {
            EXPECT_EQ(answer, error("Product page unavailable.")) << c.address;
            EXPECT_TRUE(system.opened().empty()) << c.address;
        }
    }
}

TEST(Product, UpdatesAreNeverOffered) {
    Harness h;
    // A missing, null or string `install` gets the same refusal. A number fails earlier, while the
    // arguments are decoded, and so gets a different message.
    for (const char* args : {"{}", R"({"install":null})", R"({"install":"0.7.0"})"}) {
        EXPECT_EQ(h.call("check_update", args), error("Updates are not configured.")) << args;
    }
    EXPECT_EQ(h.call("check_update", R"({"install":1})"),
              error("invalid args `install` for command `check_update`: invalid type: integer "
                    "`1`, expected a string"));
}

TEST(Product, TheBuildsOwnAddressPassesTheRule) {
    platform::headless::System system;
    EXPECT_TRUE(https(system, build_settings().product_page));
    // The status tests above spell out the same version in their expected JSON, so a version
    // change has to reach them too.
    EXPECT_EQ(build_settings().version, "0.6.0");
}

}  // namespace
}  // namespace korvelle::app::testkit
