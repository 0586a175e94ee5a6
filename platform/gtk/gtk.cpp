/*
 * Remembers which thread is the main one, queues work for GLib's main loop and assembles the
 * platform from its parts. make_gtk_platform records its caller as the main thread before it
 * builds them, so it belongs on the thread that runs the loop. A queued function lives on the heap
 * from post_to_main until GLib calls delete_posted.
 */
#include "platform/gtk/gtk.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/gtk/internal.h"

namespace korvelle::platform {

namespace gtk {
namespace {

std::atomic<std::thread::id>& main_thread_id() {
    // Starts as whichever thread asks first; set_main_thread replaces it.
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    // An exception must not unwind through GLib's C frames, so it ends here as a message.
    try {
        (*fn)();
    } catch (const std::exception& e) {
        g_printerr("korvelle: a main-thread task failed: %s\n", e.what());
    } catch (...) {
        g_printerr("korvelle: a main-thread task failed\n");
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void set_main_thread() {
    main_thread_id().store(std::this_thread::get_id());
}

bool on_main_thread() {
    return std::this_thread::get_id() == main_thread_id().load();
}

void post_to_main(std::function<void()> fn) {
    // Queues even when called on the main thread, where fn then runs only after control returns to
    // the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

}  // namespace gtk

// `hooks` is completed from the environment in builds with the test hooks.
Platform make_gtk_platform(GtkTestHooks hooks) {  // NOLINT(performance-unnecessary-value-param)
#ifdef KORVELLE_TEST_HOOKS
    if (!hooks.dialog_answers) {
        // An empty variable counts as unset, and a value the caller gave wins.
        if (const char* file = std::getenv("KORVELLE_DIALOG_ANSWERS"); file && *file) {
            hooks.dialog_answers = file;
        }
    }
    if (!hooks.request_log) {
        if (const char* file = std::getenv("KORVELLE_REQUEST_LOG"); file && *file) {
            hooks.request_log = file;
        }
    }
    // Only the exact text 1 turns this on; any other value leaves the caller's setting.
    if (const char* automation = std::getenv("KORVELLE_AUTOMATION");
        automation && std::string_view(automation) == "1") {
        hooks.automation = true;
    }
#endif
    gtk::set_main_thread();
    Platform p;
    p.shell = gtk::make_shell(hooks);
    p.dialogs = gtk::make_dialogs(hooks);
    p.system = gtk::make_system();
    return p;
}

}  // namespace korvelle::platform
