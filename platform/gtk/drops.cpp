// Files dropped from other applications: handed to the drop handler as local paths.

#include <cstring>
#include <vector>

#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

std::vector<fs::path> local_paths(GtkSelectionData* selection) {
    std::vector<fs::path> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(*uri, &host, nullptr);
        const bool local = file && (!host || std::strcmp(host, "localhost") == 0 ||
                                    std::strcmp(host, g_get_host_name()) == 0);
        if (local) {
            paths.emplace_back(file);
        }
        g_free(file);
        g_free(host);
    }
    g_strfreev(uris);
    return paths;
}

}  // namespace

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto& core = *static_cast<Core*>(data);
    // Drags that start in the page (text, links) stay the web view's own.
    if (GtkWidget* source = gtk_drag_get_source_widget(context);
        source && (source == widget || gtk_widget_is_ancestor(source, widget))) {
        return FALSE;
    }
    bool files = false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        files = files || GDK_POINTER_TO_ATOM(target->data) == uri_list_atom();
    }
    if (!files) {
        return FALSE;
    }
    core.drop = context;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;  // WebKit never sees the drop, so it never loads the dropped file
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    if (!core.drop || context != core.drop) {
        return;  // data WebKit asked for while the drag moves over the page
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    core.drop = nullptr;
    auto paths = local_paths(selection);
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (core.on_drop) {
        guarded("the drop handler", [&] { core.on_drop(std::move(paths)); });
    }
}

}  // namespace korvelle::platform::gtk
