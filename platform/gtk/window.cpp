// The window: one web view showing the application's page, with the bridge's scripts, private
// browsing data, the reload after a lost web process, and the automation hook of the tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/try.h"
#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kChannelName = "korvelle";
// The channel of the texts the page keeps beyond its web process (the relay's world only).
constexpr const char* kKeeperName = "korvelle_keep";

// Automation (a test hook): the driver's session controls the main window.

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Core*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& core = *static_cast<Core*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, core.definition->product_name.c_str());
    guint64 part[3] = {0, 0, 0};
    const char* at = core.definition->version.c_str();
    for (auto& p : part) {
        char* end = nullptr;
        p = g_ascii_strtoull(at, &end, 10);
        at = *end == '.' ? end + 1 : end;
    }
    webkit_application_info_set_version(info, part[0], part[1], part[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    if (core.window) {
        gtk_window_close(GTK_WINDOW(core.window));
    }
}

tl::expected<fs::path, std::string> private_folder(
    const tl::expected<fs::path, std::string>& base) {
    // WebKit creates its storage files readable by everyone; the folders keep them private.
    const fs::path folder = KORVELLE_TRY(base) / "webkit";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || chmod(folder.c_str(), 0700) != 0) {
        return tl::unexpected("Could not create the folder " + folder.string() + ": " +
                              std::error_code(errno, std::generic_category()).message());
    }
    return folder;
}

void on_view_destroyed(GtkWidget*, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    core.open = false;
    core.view = nullptr;
    core.content = nullptr;
    if (core.page_script) {
        webkit_user_script_unref(core.page_script);
        core.page_script = nullptr;
    }
}

// The page's side of the bridge, for the page loads from now on: its `kept()` answers the text the
// page kept last.
void install_page_script(Core& core) {
    if (core.page_script) {
        webkit_user_content_manager_remove_script(core.content, core.page_script);
        webkit_user_script_unref(core.page_script);
    }
    const std::string pattern = core.own_prefix + "*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    const std::string source = bridge_script(core.may_listen, core.may_unlisten, core.kept);
    core.page_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(core.content, core.page_script);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++*static_cast<Core*>(data)->loads;
    }
}

// The page's URI as loaded after its web process ended: the page lists the tables the back end
// still holds instead of starting empty.
constexpr const char* kReloadedFragment = "#reloaded";

// A web process that crashed or was ended for its memory leaves the window blank for good, and
// whatever the page had asked for would run on unseen: stop that, and load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    auto& core = *static_cast<Core*>(data);
    g_printerr(
        "korvelle: the page's web process %s; interrupting what runs and reloading the "
        "page\n",
        reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
    if (core.on_page_lost) {
        guarded("the page-lost handler", [&] { core.on_page_lost(); });
    }
    ++*core.loads;
    if (core.page_script) {
        install_page_script(core);  // the new page finds what the lost one kept
    }
    webkit_web_view_load_uri(
        view, (core.own_prefix + core.definition->window.url + kReloadedFragment).c_str());
}

}  // namespace

tl::expected<void, std::string> open_window(Core& core) {
    const auto& def = *core.definition;
    const fs::path data_dir = KORVELLE_TRY(private_folder(user_data_folder()));
    const fs::path cache_dir = KORVELLE_TRY(private_folder(user_cache_folder()));
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    core.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const std::string scheme(config::kPageScheme);
    webkit_web_context_register_uri_scheme(core.context, scheme.c_str(), on_scheme_request, &core,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(core.context), scheme.c_str());

    const bool automation = core.hooks.automation;
    if (automation) {
        webkit_web_context_set_automation_allowed(core.context, TRUE);
        g_signal_connect(core.context, "automation-started", G_CALLBACK(on_automation_started),
                         &core);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto& cap = def.capability;
    auto granted = [&](std::string_view permission) {
        return std::find(cap.permissions.begin(), cap.permissions.end(), permission) !=
               cap.permissions.end();
    };
    if (std::find(cap.windows.begin(), cap.windows.end(), def.window.label) != cap.windows.end()) {
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, kChannelName, kBridgeWorld) ||
            !webkit_user_content_manager_register_script_message_handler_in_world(
                content, kKeeperName, kBridgeWorld)) {
            g_object_unref(content);
            return tl::unexpected(std::string("Could not register the command bridge."));
        }
        g_signal_connect(content, "script-message-with-reply-received::korvelle",
                         G_CALLBACK(on_script_message), &core);
        g_signal_connect(content, "script-message-received::korvelle_keep",
                         G_CALLBACK(on_keep_message), &core);
        const std::string pattern = core.own_prefix + "*";
        const gchar* allow[] = {pattern.c_str(), nullptr};
        // The channels exist only in the relay's world, and both scripts only in the top frame:
        // neither the page's scripts nor any frame inside the page can post to them.
        const std::string relay = bridge_relay(kChannelName, kKeeperName);
        WebKitUserScript* relay_script = webkit_user_script_new_for_world(
            relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
        webkit_user_content_manager_add_script(content, relay_script);
        webkit_user_script_unref(relay_script);
        core.content = content;
        core.may_listen = granted("core:event:allow-listen");
        core.may_unlisten = granted("core:event:allow-unlisten");
        install_page_script(core);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!has_render_node("/dev/dri")) {
        // Software GL: painting without accelerated compositing is faster there, and the
        // compositor's thread has crashed the web process inside the software rasterizer.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    core.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.context,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", automation, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    GtkWidget* view = GTK_WIDGET(core.view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &core);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &core);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &core);
    if (def.window.file_drops) {
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &core);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &core);
    }
    if (automation) {
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), &core);
    }

    core.window = gtk_application_window_new(core.app);
    GtkWindow* window = GTK_WINDOW(core.window);
    gtk_window_set_title(window, def.window.title.c_str());
    // The installed icon, named as the desktop entry names it; the file dialogs take it too.
    gtk_window_set_default_icon_name(def.identifier.c_str());
    gtk_window_set_icon_name(window, def.identifier.c_str());
    gtk_window_set_default_size(window, def.window.width, def.window.height);
    GdkGeometry hints{};
    hints.min_width = def.window.min_width;
    hints.min_height = def.window.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, def.window.resizable);
    gtk_window_set_decorated(window, def.window.decorated);
    g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         static_cast<Core*>(d)->window = nullptr;
                     }),
                     &core);
    gtk_container_add(GTK_CONTAINER(core.window), view);
    gtk_widget_show_all(core.window);

    core.open = true;
    webkit_web_view_load_uri(core.view, (core.own_prefix + def.window.url).c_str());
    return {};
}

bool has_render_node(const fs::path& folder) {
    std::error_code error;
    for (auto entry = fs::directory_iterator(folder, error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path& path = entry->path();
        struct stat node {};
        if (path.filename().string().starts_with("renderD") && stat(path.c_str(), &node) == 0 &&
            S_ISCHR(node.st_mode) && access(path.c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace korvelle::platform::gtk
