// The shell: a GtkApplication (one instance per user) whose one window shows the embedded page;
// its run, the ending signals, and the events it sends to the page.

#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <system_error>

#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

namespace {

// Longer than the interval at which WebKit commits browser storage to disk.
constexpr gulong kStorageCommitWaitUs = 1'200'000;

void on_activate(GApplication* app, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    if (core.window) {
        gtk_window_present(GTK_WINDOW(core.window));  // a second start raises the window
        return;
    }
    tl::expected<void, std::string> opened;
    guarded("opening the window", [&] { opened = open_window(core); });
    // `opened` starts out as success, and guarded swallows exceptions. If open_window throws
    // before creating the window, `opened` still reads as success, and only the null window
    // reveals the failure.
    if (!opened || !core.window) {
        core.start_error = opened ? std::string("Could not open the window.") : opened.error();
        g_application_quit(app);
    }
}

// The icons installed beside the program (the share/icons folder of its prefix) come first, so
// that the window finds its own icon also when that prefix is not among the system's data
// folders.
void use_installed_icons() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return;
    }
    const fs::path icons = exe.parent_path().parent_path() / "share" / "icons";
    if (fs::is_directory(icons, ec)) {
        gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), icons.c_str());
    }
}

// SIGTERM (a service manager's stop), SIGINT (Ctrl+C in a terminal) and SIGHUP (the end of the
// login session) end the run as closing the window does: the window goes, the event loop returns
// and the caller's clean-up after `run` still runs. GLib only marks the signal in its handler; this
// runs from the main loop. The sources stay installed until the process exits, so a second signal
// during that clean-up cannot cut it short.
gboolean on_ending_signal(gpointer data) {
    // The signal sources outlive the shell, so the lock can fail; the signal is then consumed
    // without effect. The same holds for `app`, which run clears before its final wait.
    if (auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
        if (core->window) {
            gtk_widget_destroy(core->window);
        }
        if (core->app) {
            g_application_quit(G_APPLICATION(core->app));
        }
    }
    return G_SOURCE_CONTINUE;
}

void watch_ending_signals(const std::shared_ptr<Core>& core) {
    for (const int signum : {SIGTERM, SIGINT, SIGHUP}) {
        // Each source owns its own heap-allocated weak pointer, deleted by the notify function. A
        // shared_ptr here would keep Core alive until the process ends.
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signum, on_ending_signal, new std::weak_ptr<Core>(core),
            [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
    }
}

class GtkShell final : public Shell {
  public:
    explicit GtkShell(const GtkTestHooks& hooks) : core_(std::make_shared<Core>(hooks)) {}

    void set_call_handler(CallHandler handler) override { core_->on_call = std::move(handler); }
    void set_drop_handler(DropHandler handler) override { core_->on_drop = std::move(handler); }
    void set_page_lost_handler(PageLostHandler handler) override {
        core_->on_page_lost = std::move(handler);
    }

    tl::expected<void, std::string> emit(std::string_view event,
                                         std::string_view payload_json) override {
        // Only a quick refusal: the window can still close before a queued event is delivered.
        // Success means the event was accepted, not that the page received it.
        if (!core_->open.load()) {
            return tl::unexpected(std::string("The window is not open."));
        }
        std::string e(event);
        std::string p(payload_json);
        // deliver_event turns both texts into GVariant strings, which must be valid UTF-8, so bad
        // bytes are reported here while the caller can still be told.
        if (!g_utf8_validate(e.data(), static_cast<gssize>(e.size()), nullptr) ||
            !g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) {
            return tl::unexpected(std::string("An event's name and payload must be UTF-8 text."));
        }
        std::weak_ptr<Core> weak = core_;
        auto deliver = [weak, e = std::move(e), p = std::move(p)] {
            if (auto core = weak.lock()) {
                deliver_event(*core, e, p);
            }
        };
        if (on_main_thread()) {
            deliver();
        } else {
            post_to_main(std::move(deliver));
        }
        return {};
    }

    void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }

    tl::expected<void, std::string> run(const config::Definition& definition) override {
        if (ran_) {
            return tl::unexpected(std::string("The shell has run already."));
        }
        ran_ = true;
        set_main_thread();
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = g_getenv("DISPLAY");
            return tl::unexpected(std::string("cannot open display ") +
                                  (display ? display : "(DISPLAY is not set)"));
        }
        keep_recent_files_private();
        // The window's class (WM_CLASS, both parts) is the identifier, as the desktop entry's
        // name and its StartupWMClass are, so that a desktop matches the window to its launcher.
        g_set_prgname(definition.identifier.c_str());
        gdk_set_program_class(definition.identifier.c_str());
        use_installed_icons();
        if (!config::find_page_file(definition.page_files, "/" + definition.window.url)) {
            return tl::unexpected("the page file /" + definition.window.url + " is not embedded");
        }
        if (!g_application_id_is_valid(definition.identifier.c_str())) {
            return tl::unexpected("invalid application identifier " + definition.identifier);
        }
        auto& core = *core_;
        core.definition = definition;
        core.own_prefix = std::string(config::kPageOrigin) + "/";
        core.app = gtk_application_new(definition.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(core.app, "activate", G_CALLBACK(on_activate), &core);

        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(core.app), nullptr, &error)) {
            std::string message = error ? error->message : "cannot register the application";
            g_clear_error(&error);
            g_clear_object(&core.app);
            return tl::unexpected(message);
        }
        watch_ending_signals(core_);
        const int status = g_application_run(G_APPLICATION(core.app), 0, nullptr);
        core.open = false;
        g_clear_object(&core.app);
        if (core.context != nullptr) {
            // The page's browser storage (its preferences and history) is written by WebKit's
            // network process, which commits the latest changes on a short timer and is ended
            // together with this process. Leave it the time to commit what the page wrote just
            // before the window closed; the window is gone already.
            g_usleep(kStorageCommitWaitUs);
        }
        if (core.start_error) {
            return tl::unexpected(*core.start_error);
        }
        if (status != 0) {
            return tl::unexpected("the event loop ended with status " + std::to_string(status));
        }
        return {};
    }

  private:
    std::shared_ptr<Core> core_;
    bool ran_ = false;
};

}  // namespace

std::unique_ptr<Shell> make_shell(const GtkTestHooks& hooks) {
    return std::make_unique<GtkShell>(hooks);
}

}  // namespace korvelle::platform::gtk
