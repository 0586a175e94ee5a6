// The entry point: the soft limit on open files raised to the hard one, the managed state and the
// dispatcher over the GTK platform, the application definition built on a thread of its own, then
// the shell's event loop until the window closes or an ending signal arrives.

#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "config/definition.h"
#include "platform/gtk/gtk.h"

namespace {

// A panic-like stop of start-up: one line to standard error and exit status 101.
[[noreturn]] void stop(const std::string& message) {
    (void)std::fprintf(stderr, "%s\n", message.c_str());
    (void)std::fflush(stderr);
    std::_Exit(101);
}

struct Build {
    std::optional<korvelle::config::Definition> definition;
    bool failed = false;
};

void* build(void* arg) {
    auto* out = static_cast<Build*>(arg);
    pthread_setname_np(pthread_self(), "gen-definition");
    try {
        out->definition = korvelle::config::build_definition();
    } catch (...) {
        out->failed = true;
    }
    return nullptr;
}

// The definition (the window, the policy texts and a view of the embedded page table, whose files
// stay compressed until the shell serves them) is built on a thread of its own with a fixed 8 MiB
// stack, and start-up waits for it. The building itself needs no deep stack; the thread gives it
// one of a known size whatever stack limit the process was started with, and one place where its
// failure, thrown or not, becomes the one-line stop of start-up.
korvelle::config::Definition build_definition() {
    Build result;
    pthread_attr_t attr;
    pthread_t thread{};
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        err = pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
        if (err == 0) {
            err = pthread_create(&thread, &attr, build, &result);
        }
        pthread_attr_destroy(&attr);
    }
    if (err != 0) {
        stop(fmt::format("unable to create thread with 8MiB stack: {}",
                         std::error_code(err, std::generic_category()).message()));
    }
    pthread_join(thread, nullptr);
    if (result.failed || !result.definition) {
        stop("The generated application definition failed during its creation.");
    }
    return std::move(*result.definition);
}

// Every chosen data file stays open until it is imported, so a selection of more files than the
// soft limit on open files (commonly 1,024) would fail. The hard limit is what the system allows.
void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main() {
    raise_open_file_limit();
    auto platform = korvelle::platform::make_gtk_platform();
    korvelle::app::App app(*platform.shell, *platform.dialogs, *platform.system,
                           korvelle::app::build_settings());
    app.attach();
    app.start();
    auto definition = build_definition();
    auto ran = platform.shell->run(definition);
    // The window is closed, or the process was asked to end (SIGTERM, SIGINT, SIGHUP): stop what
    // still runs, remove the sessions' temporary folders (copies
    // of the user's data) and leave at once, without waiting for workers or tearing down state.
    app.quit();
    if (!ran) {
        stop(fmt::format("Unable to launch Korvelle: {}", ran.error()));
    }
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(0);
}
