// Native open and save dialogs. Each is created and shown on the main thread and answered through
// its response signal; the calling worker thread waits for the answer.

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "platform/gtk/internal.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

// Spells each letter as a two-letter set so that the pattern matches either case: csv becomes
// *.[cC][sS][vV], and 7z becomes *.7[zZ]. Characters with a meaning in patterns are escaped to
// stand for themselves.
std::string filter_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // isalpha and its kin are undefined for negative values, which a plain char above 0x7F can
        // have.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Keeps a name whose extension the filter lists, in any case, and otherwise appends the filter's
// first one. With csv, data.CSV stays as it is and data.txt becomes data.txt.csv. The filter's
// extensions must be lower case and without a dot, since only the chosen name is converted.
fs::path with_extension(fs::path chosen, const Filter& filter) {
    if (filter.extensions.empty() || !chosen.has_filename()) {
        return chosen;
    }
    std::string ext = chosen.extension().string();
    if (!ext.empty()) {
        ext.erase(0, 1);
    }
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(filter.extensions.begin(), filter.extensions.end(), ext) !=
        filter.extensions.end()) {
        return chosen;
    }
    // Appending keeps a dotted name whole: v1.2 becomes v1.2.csv, where replacing the extension
    // would lose the 2.
    chosen += "." + filter.extensions.front();
    return chosen;
}

namespace {

// Where this process's recent-files list lives instead: a path that cannot exist, so the list
// starts empty and is never stored.
constexpr const char* kUnstoredRecentList = "/proc/self/korvelle-unstored/recently-used.xbel";

// GTK reports each failed store of that list (two warnings for each file it accepts); those
// reports are expected and dropped, every other message is written as GLib writes it.
GLogWriterOutput drop_unstored_list_reports(GLogLevelFlags level, const GLogField* fields,
                                            gsize count, gpointer data) {
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
            fields[i].value != nullptr &&
            std::strstr(static_cast<const char*>(fields[i].value), kUnstoredRecentList)) {
            return G_LOG_WRITER_HANDLED;
        }
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void keep_recent_files_private() {
    // The chooser adds to GTK's default recent manager, whose file is its "filename" property:
    // construct-only, left at its default, the desktop's list. Neither setting GTK offers helps:
    // turning "gtk-recent-files-enabled" off, or "gtk-recent-files-max-age" to 0, empties the
    // desktop's list on disk. So the default manager, made later, takes another file.
    auto* manager_class = static_cast<GObjectClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
    GParamSpec* filename = g_object_class_find_property(manager_class, "filename");
    if (filename && G_IS_PARAM_SPEC_STRING(filename)) {
        GParamSpecString* text = G_PARAM_SPEC_STRING(filename);
        g_free(text->default_value);
        text->default_value = g_strdup(kUnstoredRecentList);
        // GLib takes one writer per process, and this is the process's one.
        static std::once_flag writer;
        std::call_once(writer,
                       [] { g_log_set_writer_func(drop_unstored_list_reports, nullptr, nullptr); });
    }
    // The class stays referenced: the default is read whenever the manager is made.
}

namespace {

enum class Kind { open, save };

// `multiple` matters only for opening and `proposed_name` only for saving.
struct Request {
    Kind kind;
    Filter filter;
    bool multiple = false;
    std::string proposed_name;
};

// Links one shown dialog to the worker waiting for it. The worker creates it and gives up
// ownership when posting; on_response deletes it.
struct Pending {
    std::promise<std::vector<fs::path>> answer;
    GtkFileChooserNative* dialog = nullptr;
};

// Takes ownership of the Pending, which lasts until this function returns. Any response other than
// accept leaves the list empty, and that is how callers recognise a cancel. Setting the value
// wakes the worker.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::vector<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next) {
            chosen.emplace_back(static_cast<const char*>(item->data));
        }
        // The list and the strings in it both belong to the caller and are freed together, after
        // the paths have copied them.
        g_slist_free_full(names, g_free);
    }
    pending->answer.set_value(std::move(chosen));
    // Drops the reference that came from creating the dialog; nothing may use it afterwards.
    g_object_unref(pending->dialog);
}

// Must run on the main thread. The dialog is stored in `pending` before it is shown, because
// on_response releases it from there.
void show_native(const Request& request, Pending* pending) {
    const bool open = request.kind == Kind::open;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE,
        nullptr, nullptr);
    pending->dialog = dialog;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);

    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter.label.c_str());
    for (const auto& ext : request.filter.extensions) {
        gtk_file_filter_add_pattern(filter, filter_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_filter(chooser, filter);

    if (open) {
        gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    } else {
        // Existing files are refused by the commands themselves, with their own message.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Names just the fields that apply to the kind of dialog, in the form the request log uses.
nlohmann::json describe(const Request& request) {
    nlohmann::json line = {{"dialog", request.kind == Kind::open ? "open" : "save"},
                           {"label", request.filter.label},
                           {"extensions", request.filter.extensions}};
    if (request.kind == Kind::open) {
        line["multiple"] = request.multiple;
    } else {
        line["name"] = request.proposed_name;
    }
    return line;
}

class GtkDialogs final : public Dialogs {
  public:
    explicit GtkDialogs(std::optional<fs::path> answers) : answers_(std::move(answers)) {}

    std::vector<fs::path> open(const Filter& filter, bool multiple) override {
        return ask({Kind::open, filter, multiple, {}});
    }

    std::optional<fs::path> save(const std::string& proposed_name, const Filter& filter) override {
        // The extension is completed only for saving; opened paths come back exactly as chosen.
        auto chosen = ask({Kind::save, filter, false, proposed_name});
        if (chosen.empty()) {
            return std::nullopt;
        }
        return with_extension(chosen.front(), filter);
    }

  private:
    std::vector<fs::path> ask(const Request& request) {
        // The presence of an answer file decides for the object's whole life whether dialogs are
        // scripted or shown.
        auto chosen = answers_ ? scripted(request) : shown(request);
        if (request.kind == Kind::save || !request.multiple) {
            // A scripted answer may list more paths than were asked for. The minimum keeps a
            // cancel empty, where resizing straight to 1 would invent an empty path.
            chosen.resize(std::min<std::size_t>(chosen.size(), 1));
        }
        return chosen;
    }

    std::vector<fs::path> shown(const Request& request) {
        if (on_main_thread()) {
            // Waiting here would stop the very loop that shows the dialog.
            g_printerr("korvelle: a file dialog was requested on the main thread; not shown\n");
            return {};
        }
        auto pending = std::make_unique<Pending>();
        // The future has to be taken before the Pending is handed over, since on_response may have
        // deleted it by the time the post returns.
        auto answer = pending->answer.get_future();
        auto shared = std::make_shared<Request>(request);
        post_to_main([shared, p = pending.release()] { show_native(*shared, p); });
        // Blocks the worker until on_response sets the value, however long the user takes.
        return answer.get();
    }

    // Test hook: the answer file holds a JSON array; each dialog takes its first entry (null for
    // a cancel, or a list of paths) and the rest is written back. Each request is appended as one
    // JSON line to "<file>.log".
    std::vector<fs::path> scripted(const Request& request) {
        // Held across reading, taking and writing back, so that two workers cannot receive the
        // same answer.
        std::lock_guard lock(answers_mutex_);
        const fs::path& file = *answers_;
        {
            std::ofstream log(file.string() + ".log", std::ios::app);
            // With the replace handler, a label or name that is not valid UTF-8 is logged with
            // substitutes instead of throwing.
            log << describe(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
        }
        std::ifstream in(file);
        // With exceptions turned off, unreadable text gives a discarded value, which is no array
        // and so counts as no answer left.
        const auto queue = nlohmann::json::parse(in, nullptr, false);
        if (!queue.is_array() || queue.empty()) {
            g_printerr("korvelle: no answer left in %s; the dialog counts as cancelled\n",
                       file.c_str());
            return {};
        }
        // With [["/a.csv"],null] in the file, the first dialog gets /a.csv and leaves [null]; the
        // second takes the null and is cancelled.
        const nlohmann::json& answer = queue.front();
        nlohmann::json rest = nlohmann::json::array();
        std::copy(std::next(queue.begin()), queue.end(), std::back_inserter(rest));
        const fs::path tmp = file.string() + ".tmp";
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the rename puts it in place.
        std::ofstream(tmp) << rest.dump();
        std::error_code ec;
        fs::rename(tmp, file, ec);

        std::vector<fs::path> chosen;
        // Null, or anything else that is not an array, leaves the list empty and so reads as a
        // cancel.
        if (answer.is_array()) {
            for (const auto& item : answer) {
                if (item.is_string()) {
                    chosen.emplace_back(item.get<std::string>());
                }
            }
        }
        return chosen;
    }

    std::optional<fs::path> answers_;
    std::mutex answers_mutex_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(const GtkTestHooks& hooks) {
    return std::make_unique<GtkDialogs>(hooks.dialog_answers);
}

}  // namespace korvelle::platform::gtk
