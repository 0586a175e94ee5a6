#pragma once
// The command layer: the managed state of the run, the dispatcher of the page's commands, the
// window's drop handler and the clean-up on quitting. `main` builds one `App` over the platform,
// attaches it to the shell and runs the shell.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvelle::app {

// What the build fixes: the version answered to the page and the product page address.
struct Settings {
    std::string version;
    std::string product_page;
};

// The settings of this build.
Settings build_settings();

struct Context;

class App {
  public:
    App(platform::Shell& shell, platform::Dialogs& dialogs, platform::System& system,
        Settings settings);
    // Waits for every task and blocking step still running; `main` exits without it.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Makes this the shell's handler of page calls, of file drops and of a lost page.
    void attach();

    // Starts one page call when its name is a command; it is answered from whichever thread
    // finishes it. Answers false for any other name, leaving the call to the shell, which refuses
    // it with "Command {} not found".
    bool dispatch(platform::Call call);

    // The window's drop handler: keeps the paths for `pick_files` and tells the page.
    void drop(std::vector<std::filesystem::path> paths);

    // The page's web process ended abnormally: interrupts the running query, since no page waits
    // for it any more; an export or an import runs to its end. The sessions and their tables stay
    // for the page loaded anew.
    void page_lost();

    // At start-up: removes what earlier runs left outside their process (session folders,
    // temporary files) that no live run holds, and starts this run's journal of such things in
    // the data folder.
    void start();

    // Before the process exits: interrupts what runs in every session and removes each session's
    // temporary folder and every temporary file still being written. Waits about a second at
    // most for a statement to stop; never for a worker.
    void quit();

    // The command names, in the dispatcher's order.
    static const std::vector<std::string_view>& commands();

    Context& context() { return *context_; }

  private:
    std::unique_ptr<Context> context_;
};

}  // namespace korvelle::app
