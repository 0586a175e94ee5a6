#pragma once
// The desktop platform on GTK 3 and WebKitGTK 4.1: one window hosting a web view that shows the
// embedded page, the command bridge, native file dialogs, folders, URL parsing and the opener.

#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace korvelle::platform {

// Switches for automated tests; all off in a normal run. In a build configured with
// -DKORVELLE_TEST_HOOKS=ON, fields left unset here are also read from the environment:
// KORVELLE_DIALOG_ANSWERS=<file>, KORVELLE_AUTOMATION=1 and KORVELLE_REQUEST_LOG=<file> (see
// platform/gtk/README.md).
struct GtkTestHooks {
    // Native dialogs are not shown; each dialog takes the first answer of this JSON file.
    std::optional<std::filesystem::path> dialog_answers;
    // The web view may be driven by WebDriver (WebKitWebDriver).
    bool automation = false;
    // Lets the window navigate to pages outside the application (tests of the bridge's sender
    // check only).
    bool unguarded_navigation = false;
    // Every request of the application's URL scheme is appended to this file as one line: the
    // answer's status (200 or 404), a space and the request's path.
    std::optional<std::filesystem::path> request_log;
};

Platform make_gtk_platform(GtkTestHooks hooks = {});

}  // namespace korvelle::platform
