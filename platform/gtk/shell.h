#pragma once
// The shell's one window as the files that make it share it: the state of the window and its web
// view, and the handlers each file gives the window to connect. Not part of the platform's
// interface.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "config/definition.h"
#include "platform/gtk/internal.h"

namespace korvelle::platform::gtk {

struct Core {
    explicit Core(GtkTestHooks h) : hooks(std::move(h)) {}

    GtkTestHooks hooks;
    CallHandler on_call;
    DropHandler on_drop;
    PageLostHandler on_page_lost;
    std::optional<config::Definition> definition;
    std::string own_prefix;  // every URI of the page starts with this: "korvelle://app/"
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;  // the view's, holding the bridge's scripts
    WebKitUserScript* page_script = nullptr;      // the page's side of the bridge, as injected now
    bool may_listen = false;
    bool may_unlisten = false;
    // The text the page kept last, for the page loaded after its web process ended: memory of this
    // process alone, so it outlives the web process and goes with the application.
    std::optional<std::string> kept;
    // Counts the page loads committed and the web processes ended: an answer belongs to the load
    // that asked for it.
    std::shared_ptr<std::atomic<std::uint64_t>> loads =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<std::string> start_error;
    GdkDragContext* drop = nullptr;  // the drop whose data was asked for
    std::atomic<bool> open{false};
};

inline bool is_own_page(const Core& core, const char* uri) {
    return uri && std::string_view(uri).starts_with(core.own_prefix);
}

template <typename F>
void guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        g_printerr("korvelle: %s failed: %s\n", where, e.what());
    } catch (...) {
        g_printerr("korvelle: %s failed\n", where);
    }
}

// The page's files (page_files.cpp): answers a request of the application's URL scheme.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

// The command bridge (replies.cpp): the page's calls and their answers, the text the page keeps,
// and the events sent to the page.
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data);
void on_keep_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                     gpointer data);
void deliver_event(const Core& core, const std::string& event, const std::string& payload);

// Navigation and the context menu (navigation.cpp): the page is never replaced, and the menu
// offers nothing that would reload it.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data);
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                         WebKitHitTestResult* hit, gpointer data);

// Files dropped from other applications (drops.cpp).
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data);
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint info, guint time, gpointer data);

// The window and its web view (window.cpp), opened when the application activates.
tl::expected<void, std::string> open_window(Core& core);

}  // namespace korvelle::platform::gtk
