// korvelle-e2e-drag: a small window that offers the files named on its command line as a drag
// source (text/uri-list), so that a test can drag them onto another window with xdotool, as a
// person drags files from a file manager.
//
//   korvelle-e2e-drag X Y FILE...
//
// The window (200 x 120) is placed at X, Y of the screen. Once it is mapped it prints
// "ready X Y" with the centre of the window in screen coordinates; when the drag has ended it
// prints "dropped" (or "cancelled" when no window took the drop) and exits. Without a drag it exits
// after 60 seconds.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<std::string> uris;
bool failed = false;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (auto& uri : uris) {
        list.push_back(uri.data());
    }
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::puts(failed ? "cancelled" : "dropped");
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::fprintf(stderr, "korvelle-e2e-drag: the drag failed (%d)\n", static_cast<int>(result));
    failed = true;
    return FALSE;
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    std::printf("ready %d %d\n", x + width / 2, y + height / 2);
    std::fflush(stdout);
    return FALSE;
}

gboolean on_timeout(gpointer) {
    std::puts("timeout");
    std::fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: korvelle-e2e-drag X Y FILE...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
        if (uri == nullptr) {
            std::fprintf(stderr, "korvelle-e2e-drag: %s\n", error->message);
            g_error_free(error);
            return 2;
        }
        uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_timeout_add_seconds(60, on_timeout, nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
