// Navigation and the context menu: nothing replaces or reloads the application's page.

#include <vector>

#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {

namespace {

// Decides where the web view may go and what its context menu offers. Navigation to the
// application's own URIs is left to WebKit's default handling, while other targets and requests
// for new windows are ignored. The context menu is edited in place before it is shown, and
// suppressed when nothing remains in it.
bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item);
}

}  // namespace

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    const auto& core = *static_cast<Core*>(data);
    // FALSE hands the decision to WebKit's default handling; TRUE means it was made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A null URI fails is_own_page and is ignored. The test hook lifts the check for
        // navigations alone: a new-window request has another type and does not get here.
        if (core.hooks.unguarded_navigation || is_own_page(core, uri)) {
            return FALSE;
        }
    }
    // Dropped files, links and new windows never replace the application's page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    trim_context_menu(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void trim_context_menu(WebKitContextMenu* menu) {
    // Reloading or going back would silently discard the page's editor tabs.
    std::vector<WebKitContextMenuItem*> removed;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                removed.push_back(entry);
                break;
            default:
                break;
        }
    }
    // Removal waits for a loop of its own, because it would invalidate the list node the walk
    // above stands on.
    for (auto* entry : removed) {
        webkit_context_menu_remove(menu, entry);
    }
    // No separator at either end or twice in a row.
    std::vector<WebKitContextMenuItem*> kept;
    std::vector<WebKitContextMenuItem*> separators;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        // In separator, Copy, separator, separator, Paste, separator, the first goes because kept
        // is empty and the fourth entry because it follows a kept separator; the last is kept here
        // and dropped by the loop below.
        if (is_separator(entry) && (kept.empty() || is_separator(kept.back()))) {
            separators.push_back(entry);
        } else {
            kept.push_back(entry);
        }
    }
    while (!kept.empty() && is_separator(kept.back())) {
        separators.push_back(kept.back());
        kept.pop_back();
    }
    for (auto* entry : separators) {
        webkit_context_menu_remove(menu, entry);
    }
}

}  // namespace korvelle::platform::gtk
