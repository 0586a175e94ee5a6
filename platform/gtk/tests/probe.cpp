// A small application on the GTK platform for the GUI tests: it serves a test page, answers its
// calls (echo, failures, late and missing answers, events), and prints what it observed as
// "REPORT <json>" lines on standard output.
//
//   probe <mode> [argument...]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/definition.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/internal.h"

namespace korvelle::config {
// Declared by hand here. In main these files take the place of the definition's own page in every
// mode but nopage, which has none, and realpage, which keeps the definition's.
std::span<const PageFile> probe_page_files();
}

namespace {

using nlohmann::json;
using namespace korvelle;
namespace fs = std::filesystem;

// The first command-line argument, set once by main before the loop runs; main, on_call and
// on_drop branch on it. An unknown name is not refused: it runs the test page with no special
// set-up.
std::string mode;
// What follows the mode, with a meaning that depends on it: the folder for dialog, the address to
// load for foreign and load, the URIs offered by the second window for drop and hover.
std::vector<std::string> arguments;
// Global so that GTK callbacks and the detached threads, which carry no pointer to it, can reach
// the shell and the dialogs.
platform::Platform platform_;

// Bytes that are not valid UTF-8 are replaced, because dump would otherwise throw on them, and the
// bad_utf8 answers can bring such text back. An indent of -1 keeps the JSON on the one line that
// the REPORT prefix introduces.
void print_report(const json& findings) {
    std::printf("REPORT %s\n",
                findings.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    // Standard output is buffered in blocks when it is a pipe; without the flush a report could
    // stay unseen for as long as the process runs.
    std::fflush(stdout);
}

// Ends the run by way of the shell's post. The quit acts on the process's default GApplication, so
// it presumes that one exists.
void quit() {
    platform_.shell->post([] { g_application_quit(g_application_get_default()); });
}

// Picks the application window out of the toplevels by type, which passes over the file dialogs
// and the plain window of drag_source. The view must be that window's direct child. The result is
// null until the window exists, and the polling timers count on that.
WebKitWebView* the_view() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_APPLICATION_WINDOW(w->data)) {
            view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->data)));
        }
    }
    // The list belongs to the caller, the windows in it do not.
    g_list_free(windows);
    return view;
}

// 100 rows of 20 cells, as an array of arrays of strings: 2000 cells, from "cell 0:0" to "cell
// 99:19".
std::string page_of_rows() {
    json rows = json::array();
    for (int r = 0; r < 100; ++r) {
        json row = json::array();
        for (int c = 0; c < 20; ++c) {
            row.push_back("cell " + std::to_string(r) + ":" + std::to_string(c));
        }
        rows.push_back(row);
    }
    return rows.dump();
}

// ---- dialogs: the real GTK dialogs, answered from the main loop --------------------------------

GtkFileChooser* open_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooser* chooser = nullptr;
    for (GList* w = windows; w; w = w->next) {
        // A dialog can be hidden before it is destroyed; only a visible one counts as open.
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            chooser = GTK_FILE_CHOOSER(w->data);
        }
    }
    g_list_free(windows);
    return chooser;
}

// Records the dialog as a user would meet it. The filter is not read back as patterns but tried on
// sample names: the mixed-case ones show whether case matters, while "csv" and "h.csv.bak" show
// whether only a final extension counts.
json describe_chooser(GtkFileChooser* chooser) {
    json d;
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    d["label"] = filter ? gtk_file_filter_get_name(filter) : "";
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    d["filters"] = g_slist_length(filters);
    // Frees the list alone; the filters stay with the chooser.
    g_slist_free(filters);
    json admitted = json::array();
    for (const char* name : {"a.csv", "B.TSV", "c.Json", "d.JSONL", "e.ndjson", "f.PARQUET",
                             "g.txt", "csv", "h.csv.bak", "i.sql", "J.SQL"}) {
        // The filter judges a name handed to it directly, so none of these files has to exist.
        // `contains` tells it that the display name is the only fact supplied.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        if (filter && gtk_file_filter_filter(filter, &info)) {
            admitted.push_back(name);
        }
    }
    d["admitted"] = admitted;
    d["multiple"] = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
    d["save"] = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
    d["overwrite_confirmation"] = gtk_file_chooser_get_do_overwrite_confirmation(chooser) != FALSE;
    d["title"] =
        gtk_window_get_title(GTK_WINDOW(chooser)) ? gtk_window_get_title(GTK_WINDOW(chooser)) : "";
    d["transient"] = gtk_window_get_transient_for(GTK_WINDOW(chooser)) != nullptr;
    // A current name is something only a save dialog has. GTK returns a new string, which is freed
    // here.
    if (d["save"].get<bool>()) {
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        d["name"] = name ? name : "";
        g_free(name);
    }
    return d;
}

// Answers each dialog as it appears: the open dialog with every file it shows of `arguments[0]`,
// the save dialog with a name typed without extension, the third dialog with a cancel.
json seen_dialogs = json::array();
// Runs through 0, -1, 1, -1, 2, 3. It is read and written only by main-loop callbacks, so it needs
// no lock. At 3 a further dialog would be described but not answered.
int dialog_step = 0;  // the dialog being answered; -1 while an answer is under way

// Second half of an answer: accepts the dialog that is open and then moves to the step in `next`,
// which lifts the -1 that holds answer_dialog back. The step advances even if no dialog is open
// any more.
gboolean respond_later(gpointer next) {
    if (GtkFileChooser* chooser = open_chooser()) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }
    dialog_step = GPOINTER_TO_INT(next);
    return G_SOURCE_REMOVE;
}

GtkFileChooser* answered_dialog = nullptr;  // answered, maybe not closed yet

// Polled every 100 ms for the whole run. A dialog is described before anything in it is changed,
// so the report holds its initial state, such as the suggested name and not the "out" typed later.
gboolean answer_dialog(gpointer) {
    GtkFileChooser* chooser = open_chooser();
    // Three reasons to wait: nothing is open, an answer is under way, or the dialog has been
    // answered but still shows. Without the last test, the open dialog could be taken for the save
    // dialog as soon as the step becomes 1.
    if (!chooser || dialog_step < 0 || chooser == answered_dialog) {
        return G_SOURCE_CONTINUE;
    }
    answered_dialog = chooser;
    seen_dialogs.push_back(describe_chooser(chooser));
    const fs::path folder = arguments[0];
    if (dialog_step == 0) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        // The -1 lasts about a second here: 600 ms until the files are selected, then 400 ms until
        // respond_later accepts them and sets step 1.
        dialog_step = -1;
        // The folder loads asynchronously; select once it has.
        g_timeout_add(
            600,
            [](gpointer) -> gboolean {
                if (GtkFileChooser* c = open_chooser()) {
                    gtk_file_chooser_select_all(c);  // what the filter shows
                }
                g_timeout_add(400, respond_later, GINT_TO_POINTER(1));
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else if (dialog_step == 1) {
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        // With "out" typed bare, the path under "save" in the report tells whether an extension
        // was added.
        gtk_file_chooser_set_current_name(chooser, "out");
        dialog_step = -1;
        g_timeout_add(500, respond_later, GINT_TO_POINTER(2));
    } else if (dialog_step == 2) {
        // A cancel depends on no folder having loaded, so it is given at once, without a timer.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        dialog_step = 3;
    }
    return G_SOURCE_CONTINUE;
}

// The dialog calls hand back their results, so a thread makes them one after another while the
// main loop stays free to show the dialogs and run answer_dialog. Their order (open, save, open)
// must match steps 0, 1 and 2.
void answer_dialogs() {
    g_timeout_add(100, answer_dialog, nullptr);
    std::thread([] {
        json out;
        const platform::Filter data{"Data files",
                                    {"csv", "tsv", "json", "jsonl", "ndjson", "parquet"}};
        json opened = json::array();
        for (const auto& p : platform_.dialogs->open(data, true)) {
            opened.push_back(p.string());
        }
        out["open"] = opened;
        auto saved = platform_.dialogs->save("result.csv", {"csv", {"csv"}});
        // Null stands for a save that gave no path.
        out["save"] = saved ? json(saved->string()) : json(nullptr);
        auto cancelled = platform_.dialogs->open({"SQL", {"sql"}}, false);
        out["cancelled"] = cancelled.size();
        // seen_dialogs is filled by main-loop callbacks, so it is read in posted work and not on
        // this thread. `mutable` lets the closure add to its own copy of `out`.
        platform_.shell->post([out]() mutable {
            out["dialogs"] = seen_dialogs;
            print_report(out);
            g_application_quit(g_application_get_default());
        });
    }).detach();
}

// ---- drops: a second window offers files, xdotool drags them onto the page
// -----------------------

void drag_source(const std::vector<std::string>& uris) {
    // A plain toplevel, so the_view does not mistake it for the application's window. At 100 by
    // 100 pixels from (1300, 100) it spans 1300 to 1400 and 100 to 200, and the press at (1350,
    // 150) in drag_with_xdotool lands in its middle.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_window_move(GTK_WINDOW(window), 1300, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    // The signal fires after this function has returned, so the URIs are copied to the heap
    // instead of being reached through the caller's reference.
    auto* list = new std::vector<std::string>(uris);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint,
                                    guint, gpointer user) {
                         auto* l = static_cast<std::vector<std::string>*>(user);
                         std::vector<gchar*> v;
                         for (auto& s : *l) {
                             v.push_back(s.data());
                         }
                         // GTK reads the array up to a null pointer. The entries before it borrow
                         // the text of the strings in the list.
                         v.push_back(nullptr);
                         gtk_selection_data_set_uris(data, v.data());
                     }),
                     list);
    gtk_widget_show_all(window);
}

// Moves the real pointer from a separate shell, so this process's main loop stays free to carry
// the drag while the script sleeps. With `drop` the button is released at (600, 400); without it
// the pointer first returns to the source window, so the page sees a drag enter and leave.
void drag_with_xdotool(bool drop) {
    // GTK starts a drag only once the pointer has moved past a threshold with the button held, and
    // reports its progress through motion events; hence several moves with pauses in place of one
    // jump.
    std::string script =
        "sleep 0.5; xdotool mousemove 1350 150; sleep 0.2; xdotool mousedown 1; sleep 0.2;"
        "for x in 1340 1300 1200 1000 800 600; do xdotool mousemove $x 400; sleep 0.1; done;";
    script += drop ? "sleep 0.3; xdotool mouseup 1"
                   : "xdotool mousemove 1350 150; sleep 0.3; xdotool mouseup 1";
    gchar* argv[] = {const_cast<gchar*>("sh"), const_cast<gchar*>("-c"), script.data(), nullptr};
    GError* error = nullptr;
    // Covers only the start of the shell; the exit status of the script is not looked at.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
        print_report({{"failure", error->message}});
        g_clear_error(&error);
        quit();
    }
}

// ---- the real page: mounted under its policy --------------------------------------------------

int real_page_loads = 0;
// Names of the commands that reached on_call in realpage mode, in order and over both loads, those
// it refused included.
json real_page_calls = json::array();

// Last step of realpage mode. The script's value is itself JSON text, so it is parsed and the
// recorded calls are added beside its fields. If the script gave no value, the error message takes
// their place.
void on_real_page_checked(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    json findings;
    if (value) {
        gchar* text = jsc_value_to_string(value);
        findings = json::parse(text, nullptr, false);
        g_free(text);
        g_object_unref(value);
    } else {
        findings["failure"] = error ? error->message : "no value";
        g_clear_error(&error);
    }
    findings["calls"] = real_page_calls;
    print_report(findings);
    quit();
}

// After the first load a recorder of policy violations is installed ahead of the page's own
// script, and the page is loaded again and checked.
void real_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    // A user script takes effect from the next load on, so load 1 only installs the recorder and
    // reloads, and load 2 goes on to the check.
    if (++real_page_loads == 1) {
        WebKitUserScript* recorder = webkit_user_script_new(
            "window.__probeViolations = [];"
            "document.addEventListener('securitypolicyviolation', (e) => window.__probeViolations"
            ".push(e.violatedDirective + ' ' + e.blockedURI + ' ' + e.sample));",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view),
                                               recorder);
        // The content manager holds its own reference to the script.
        webkit_user_script_unref(recorder);
        webkit_web_view_reload(view);
        return;
    }
    // A finished load does not mean that the page's script has rendered, so the check waits
    // another 700 ms.
    g_timeout_add(
        700,
        [](gpointer) -> gboolean {
            // Runs in the page's own script world, where the recorder keeps its list. `violations`
            // is null if the recorder never ran and an empty array if it saw nothing; `mounted`
            // means that the marked element has a shadow root.
            const char* check =
                "(() => { const m = document.querySelector('[data-korvelle]');"
                "const r = m && m.shadowRoot;"
                "return JSON.stringify({violations: window.__probeViolations || null, mounted: !!r,"
                "sheets: r ? r.adoptedStyleSheets.length : 0, rendered: r ? r.childElementCount : "
                "0,"
                "title: document.title}); })()";
            webkit_web_view_evaluate_javascript(the_view(), check, -1, nullptr, nullptr, nullptr,
                                                on_real_page_checked, nullptr);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// ---- calls from the page -----------------------------------------------------------------------

std::vector<platform::Reply> held_replies;

// Completes the foreign_key call: what the relay's function returned, or the message of the error
// it raised, goes back to the page as a JSON string. The page's call stays open until the
// evaluation ends.
void on_foreign_key_offered(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes over the Reply that on_call allocated, since a GLib callback carries only a bare
    // pointer; it is freed on every way out.
    std::unique_ptr<platform::Reply> reply(static_cast<platform::Reply*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string seen = error ? error->message : "no value";
    if (value) {
        gchar* text = jsc_value_to_string(value);
        seen = text;
        g_free(text);
        g_object_unref(value);
    }
    g_clear_error(&error);
    (*reply)(true, json(seen).dump());
}

// SIGKILL for the web process of the window (a child of this process), as a crash ends it.
void kill_web_process() {
    // Compared as text with the parent field of each process, which spares parsing that field.
    const std::string own = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Many entries of /proc are not processes and have no such file, and a process may end
        // during the scan; both are passed over.
        if (!std::getline(stat, line)) {
            continue;
        }
        // A line reads like `123 (name) S 45 ...`, and the name may itself hold spaces and
        // parentheses. The first opening and the last closing one therefore bound it, where
        // splitting at spaces could go astray.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // Skips the parenthesis and the space after it. From `123 (name) S 45 6` the words left
        // are `S 45 6`, so `state` becomes "S" and `parent` "45".
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        // The kernel keeps only 15 characters of a process name, so the 16 of WebKitWebProcess
        // arrive without the last one.
        if (parent == own &&
            line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
            ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
        }
    }
}

// Plays the back end for the page, choosing the answer by command name. False means that the
// command is unknown and no reply was made here; true means that it was taken on, though the reply
// may come later, from another thread, or not at all.
bool on_call(platform::Call call) {
    const std::string& name = call.name;
    // The real page gets an answer to "configure" alone. Its other commands are recorded and then
    // refused.
    if (mode == "realpage") {
        real_page_calls.push_back(name);
        if (name != "configure") {
            return false;
        }
        call.reply(true, "null");
        return true;
    }
    if (name == "mode") {
        json setup{{"mode", mode}};
        // The first argument goes out under two keys; without arguments both are absent.
        if (!arguments.empty()) {
            setup["target"] = arguments[0];
            setup["value"] = arguments[0];
        }
        call.reply(true, setup.dump());
    } else if (name.rfind("bytes", 0) == 0) {
        // Covers every command whose name begins with "bytes". The arguments return as a string
        // inside the object, not as parsed JSON, so the page can compare the exact text that
        // arrived.
        call.reply(true, json({{"name", name}, {"args", call.args}}).dump());
    } else if (name == "echo") {
        call.reply(true, call.args);
        call.reply(false, "a second answer is ignored");
    } else if (name == "bad_utf8") {
        // The byte ff cannot occur in UTF-8, while the c3 a9 after it is a valid "é", so the tail
        // shows both how the bad byte is treated and whether the good character after it survives.
        if (call.args == "long" || call.args == "huge") {
            // Past the first words of plain ASCII.
            call.reply(true,
                       std::string(call.args == "long" ? 4099 : 300000, 'a') + "\xff\xc3\xa9");
        } else {
            // "value" puts the bad byte into a successful answer; other arguments put it into an
            // error message.
            call.reply(call.args == "value", call.args == "value" ? "\"a\xff\"" : "bad \xff name");
        }
    } else if (name == "fail") {
        call.reply(false, call.args);
    } else if (name == "late") {
        // The thread works on its own copy of the call, because on_call has returned by the time
        // the 30 ms are over.
        std::thread([call] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            call.reply(true, call.args);
        }).detach();
    } else if (name == "drop_reply") {
        // The call is destroyed on the thread without an answer. `name` refers into the call moved
        // from here, so nothing after this line may read it.
        std::thread([c = std::move(call)] { (void)c; }).detach();
    } else if (name == "page") {
        call.reply(true, page_of_rows());
    } else if (name == "hand_overs") {
        const auto counts = platform::gtk::hand_overs();
        call.reply(true, json({{"taken", counts.taken}, {"dropped", counts.dropped}}).dump());
    } else if (name == "held") {
        // Only the reply is kept; the call itself ends here and stays unanswered in the meantime.
        held_replies.push_back(call.reply);  // answered when "answer_held" comes
    } else if (name == "answer_held") {
        // Long answers, from another thread, to calls the page made before it was loaded again.
        std::thread([held = std::move(held_replies)] {
            for (const auto& reply : held) {
                reply(true, std::string(std::size_t{4} << 20, 's'));
            }
        }).detach();
        // A vector that was moved from has no guaranteed content; clearing it ensures that a
        // second "answer_held" does not answer the same calls again.
        held_replies.clear();
        call.reply(true, "null");
    } else if (name == "big") {
        // 4 << 20 is 4,194,304 characters, the same length as the held answers.
        call.reply(true, std::string(std::size_t{4} << 20, 's'));
    } else if (name == "foreign_key") {
        // A long answer offered to the relay under a key that no call of its page has.
        webkit_web_view_evaluate_javascript(
            the_view(), "window.__KORVELLE_ANSWER__('another load:1', 'text')", -1,
            platform::gtk::kBridgeWorld, nullptr, nullptr, on_foreign_key_offered,
            new platform::Reply(call.reply));
    } else if (name == "kill_web") {
        // Answered first, because the process that is to receive the reply is about to be killed.
        call.reply(true, "null");
        kill_web_process();
    } else if (name == "emit") {
        // The arguments are an object with two strings, `event` and `payload`. The payload is
        // passed on as the text it is, so it has to be JSON already, like the "null" that on_drop
        // sends.
        const auto what = json::parse(call.args);
        std::thread([what, reply = call.reply] {
            // Emits from a worker thread and replies only once emit has returned: "null" on
            // success, its error text on failure.
            auto sent = platform_.shell->emit(what["event"].get<std::string>(),
                                              what["payload"].get<std::string>());
            reply(sent.has_value(), sent ? "null" : sent.error());
        }).detach();
    } else if (name == "ready") {
        call.reply(true, "null");
        // The drag, the load and their timers start on this call and not in main, so the page
        // decides when the run begins.
        if (mode == "drop" || mode == "hover") {
            drag_source(arguments);
            drag_with_xdotool(mode == "drop");
        }
        // Both modes load the first argument. They differ in how they end: in foreign the loaded
        // page speaks through its title, while in load the address shown a second later is the
        // finding.
        if (mode == "foreign" || mode == "load") {
            // As WebKit itself loads a dropped file: from outside the page.
            webkit_web_view_load_uri(the_view(), arguments.at(0).c_str());
        }
        if (mode == "load") {
            g_timeout_add(
                1000,
                [](gpointer) -> gboolean {
                    print_report({{"uri", webkit_web_view_get_uri(the_view())}});
                    quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
        // The script's sleeps add up to 0.5 + 0.2 + 0.2 + 6 × 0.1 + 0.3 = 1.8 s, which leaves a
        // margin before 3.5 s. A drop before then is reported by on_drop, which also ends the run.
        if (mode == "hover") {
            g_timeout_add(
                3500,
                [](gpointer) -> gboolean {
                    print_report({{"dropped", false}});
                    quit();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
    } else if (name == "report") {
        // The page's own verdict ends the run. Its call is answered before the quit so that it
        // does not stay open.
        call.reply(true, "null");
        print_report(json::parse(call.args));
        quit();
    } else {
        return false;
    }
    return true;
}

// In hover a drop ends the run at once. In other modes the paths are reported and an event goes to
// the page, whose "report" call then ends the run.
void on_drop(std::vector<fs::path> paths) {
    json list = json::array();
    for (const auto& p : paths) {
        list.push_back(p.string());
    }
    print_report({{"dropped", list}});
    if (mode == "hover") {
        quit();
        return;
    }
    auto sent = platform_.shell->emit("korvelle-drop", "null");
    // Without the event the page would have nothing to go on, and the run would last until the
    // time limit in main.
    if (!sent) {
        print_report({{"failure", sent.error()}});
        quit();
    }
}

// Reads the result of a foreign page from its title, since the bridge's scripts are injected only
// into pages under the application's own prefix. main calls this before the window exists, so a
// timer looks for the view first.
void watch_foreign_page() {
    g_timeout_add(
        100,
        [](gpointer) -> gboolean {
            WebKitWebView* view = the_view();
            if (!view) {
                return G_SOURCE_CONTINUE;
            }
            g_signal_connect(
                view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                    const std::string title =
                        webkit_web_view_get_title(v) ? webkit_web_view_get_title(v) : "";
                    // A title of "done 3 ok" is reported as "3 ok": the five characters of the
                    // prefix are cut off. Other titles are ignored.
                    if (title.rfind("done ", 0) == 0) {
                        print_report(
                            {{"title", title.substr(5)}, {"uri", webkit_web_view_get_uri(v)}});
                        quit();
                    }
                }),
                nullptr);
            // Ends the polling, so the handler is connected only once.
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Feeds trim_context_menu separators in awkward places: with the navigation items gone, one would
// lead the menu, two would stand together and one would end it. A full trim leaves copy,
// separator, paste.
json menu_check() {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD}) {
        // The menu takes ownership of each new item, so releasing the menu at the end is enough.
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    platform::gtk::trim_context_menu(menu);
    json left = json::array();
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        left.push_back(webkit_context_menu_item_is_separator(item)
                           ? std::string("separator")
                           : std::to_string(webkit_context_menu_item_get_stock_action(item)));
    }
    g_object_unref(menu);
    // Items are listed by the number of their action, so the numbers of copy and paste go along
    // for the reader to compare with.
    return {{"left", left},
            {"copy", std::to_string(WEBKIT_CONTEXT_MENU_ACTION_COPY)},
            {"paste", std::to_string(WEBKIT_CONTEXT_MENU_ACTION_PASTE)}};
}

}  // namespace

// The platform, the definition, the handlers and the mode's timers all come before run, whose loop
// serves them. Exit status 2 means wrong usage, 3 a time-out and 1 that run failed. A failure told
// only in a report still ends with 0.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: probe <mode> [argument...]\n");
        return 2;
    }
    mode = argv[1];
    arguments.assign(argv + 2, argv + argc);

    platform::GtkTestHooks hooks;
    // The hooks are passed to make_gtk_platform, so they have to be filled in before that call.
    hooks.unguarded_navigation = mode == "foreign";
    hooks.automation = mode == "automation";
    platform_ = platform::make_gtk_platform(hooks);

    config::Definition definition = config::build_definition();
    definition.identifier = "app.korvelle.Probe";
    // Without permissions open_window tells the page script that it may neither listen nor
    // unlisten. The command channel remains, because it depends on the capability's windows.
    if (mode == "nolisten") {
        definition.capability.permissions = {};
    }
    if (mode == "nopage") {
        definition.page_files = {};
    } else if (mode != "realpage") {
        definition.page_files = config::probe_page_files();
    }
    // Set before run, so that the page's first call already finds its handler.
    platform_.shell->set_call_handler(on_call);
    platform_.shell->set_drop_handler(on_drop);

    // Every mode ends on its own; this bounds a mode that hangs.
    g_timeout_add_seconds(
        mode == "automation" ? 120 : 40,
        [](gpointer) -> gboolean {
            print_report({{"failure", "timed out"}});
            // Leaves at once, without a posted quit, and with a status of its own.
            std::exit(3);
        },
        nullptr);

    // This mode opens no window and returns before run, so it initialises GTK itself.
    if (mode == "menu") {
        gtk_init(nullptr, nullptr);
        print_report(menu_check());
        return 0;
    }
    if (mode == "dialog") {
        platform_.shell->post(answer_dialogs);
    }
    if (mode == "foreign") {
        watch_foreign_page();
    }
    // The view is created inside run, so a timer looks for it every 50 ms and stops once the load
    // handler is connected.
    if (mode == "realpage") {
        g_timeout_add(
            50,
            [](gpointer) -> gboolean {
                if (WebKitWebView* view = the_view()) {
                    g_signal_connect(view, "load-changed", G_CALLBACK(real_page_loaded), nullptr);
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    // Emits while no window is open yet. The report holds whether emit accepted that and, if not,
    // its message.
    if (mode == "early-emit") {
        auto sent = platform_.shell->emit("korvelle-drop", "null");
        print_report({{"emitted", sent.has_value()}, {"error", sent ? "" : sent.error()}});
        return 0;
    }

    // Returns when the application has ended, or with an error if it could not run.
    auto ran = platform_.shell->run(definition);
    if (!ran) {
        print_report({{"run_error", ran.error()}});
        return 1;
    }
    return 0;
}
