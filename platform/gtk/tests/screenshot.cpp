// Saves the whole screen of the display as a PNG file: `korvelle_gtk_screenshot <file.png>`.
// Used to picture the window under Xvfb, with a screen the size of the window.

#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvelle_gtk_screenshot <file.png>\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "korvelle_gtk_screenshot: cannot open the display\n");
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* image = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                  gdk_window_get_height(root));
    GError* error = nullptr;
    if (!image || !gdk_pixbuf_save(image, argv[1], "png", &error, nullptr)) {
        std::fprintf(stderr, "korvelle_gtk_screenshot: %s\n", error ? error->message : "no image");
        return 1;
    }
    g_object_unref(image);
    return 0;
}
