// The window: a GtkApplication with one window holding the web view that shows the embedded page,
// served from the application's own URL scheme; the command bridge; file drops.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "config/definition.h"
#include "platform/gtk/internal.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

namespace {

constexpr const char* kChannelName = "korvelle";
// The channel of the texts the page keeps beyond its web process (the relay's world only).
constexpr const char* kKeeperName = "korvelle_keep";
// Longer than the interval at which WebKit commits browser storage to disk.
constexpr gulong kStorageCommitWaitUs = 1'200'000;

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

bool is_own_page(const Core& core, const char* uri) {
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

// ---- the page's files -------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The request log of the test hooks: one line per request, its status and path.
void log_request(const Core& core, int status, const char* path) {
    if (!core.hooks.request_log) {
        return;
    }
    if (FILE* log = std::fopen(core.hooks.request_log->c_str(), "a")) {
        (void)std::fprintf(log, "%d %s\n", status, path ? path : "");
        (void)std::fclose(log);
    }
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& core = *static_cast<Core*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!is_own_page(core, webkit_uri_scheme_request_get_uri(request)) || !path) {
        log_request(core, 404, webkit_uri_scheme_request_get_uri(request));
        finish_not_found(request, "Not found.");
        return;
    }
    const config::PageFile* file = config::find_page_file(core.definition->page_files, path);
    auto content = file ? config::read_page_file(*file)
                        : tl::expected<std::string, std::string>(tl::unexpect,
                                                                 std::string("Not found: ") + path);
    log_request(core, content ? 200 : 404, path);
    if (!content) {
        finish_not_found(request, content.error());
        return;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (std::string_view(path) == "/index.html") {
        const std::string nonce = fresh_nonce();
        const auto placeholder = config::kStyleNoncePlaceholder;
        for (auto at = content->find(placeholder); at != std::string::npos;
             at = content->find(placeholder, at + nonce.size())) {
            content->replace(at, placeholder.size(), nonce);
        }
        const std::string policy = policy_with_nonce(core.definition->security_policy, nonce);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(content->size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(file->media_type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- the command bridge -----------------------------------------------------------------------

// Whether the bytes are UTF-8 without a NUL byte, as GLib validates them.
bool utf8(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos && base::valid_utf8(bytes);
}

// Answers at least this long travel to the relay as the argument of a script call instead of as
// the reply's value. A reply's string is copied twice more and atomized (hashed and copied into
// the atom table) by WebKit on the main thread, ~17 ms for a 6.4 MB page; a script call's string
// argument is copied once.
constexpr std::size_t kDeliveredAnswer = std::size_t{256} * 1024;

std::atomic<std::uint64_t> answers_taken{0};
std::atomic<std::uint64_t> answers_dropped{0};

// A long answer on its way: the text goes to the relay's world first, under the call's key; once
// the relay has it the reply carries true. A relay that refuses it is a later page's: the page
// that asked is gone, and the answer with it. When the text cannot be delivered at all, the reply
// carries the text itself.
struct Delivery {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    GBytes* text;  // the answer's bytes and a terminating NUL
};

void on_answer_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    auto* delivery = static_cast<Delivery*>(data);
    GError* error = nullptr;
    JSCValue* done = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                           result, &error);
    JSCValue* value = nullptr;
    if (done && !error) {
        const bool taken = jsc_value_is_boolean(done) && jsc_value_to_boolean(done);
        ++(taken ? answers_taken : answers_dropped);
        value = taken ? jsc_value_new_boolean(delivery->context, TRUE)
                      : jsc_value_new_null(delivery->context);
    } else {
        GBytes* bytes =
            g_bytes_new_from_bytes(delivery->text, 0, g_bytes_get_size(delivery->text) - 1);
        value = jsc_value_new_string_from_bytes(delivery->context, bytes);
        g_bytes_unref(bytes);
    }
    webkit_script_message_reply_return_value(delivery->reply, value);
    g_object_unref(value);
    if (done) {
        g_object_unref(done);
    }
    g_clear_error(&error);
    webkit_script_message_reply_unref(delivery->reply);
    g_object_unref(delivery->context);
    g_bytes_unref(delivery->text);
    delete delivery;
}

// One page call awaiting its answer. Whatever thread drops the last reference, the WebKit objects
// are released on the main thread.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, WebKitWebView* v, std::string k,
                 std::shared_ptr<const std::atomic<std::uint64_t>> l)
        : reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))),
          view(WEBKIT_WEB_VIEW(g_object_ref(v))),
          key(std::move(k)),
          loads(std::move(l)),
          load(loads->load()) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto finish = [r = reply, c = context, v = view] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
            g_object_unref(v);
        };
        if (on_main_thread()) {
            finish();
        } else {
            post_to_main(finish);
        }
    }

    // WebKit drops text that is not UTF-8 (an error naming a file whose name is not would
    // arrive empty): such bytes are shown as U+FFFD instead. A value's text is handed to WebKit
    // as it is, without a copy, when it is UTF-8 already (a page of rows is megabytes).
    void answer(bool ok, std::string payload) const {
        if (!ok || !utf8(payload)) {
            gchar* text = g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
            if (!ok) {
                webkit_script_message_reply_return_error_message(reply, text);
                g_free(text);
                return;
            }
            payload.assign(text);
            g_free(text);
        }
        if (payload.size() >= kDeliveredAnswer && loads->load() != load) {
            // The page that asked was loaded again, or its web process ended: the view shows
            // another page now, which must not be handed an answer it never asked for.
            ++answers_dropped;
            JSCValue* none = jsc_value_new_null(context);
            webkit_script_message_reply_return_value(reply, none);
            g_object_unref(none);
            return;
        }
        auto* owned = new std::string(std::move(payload));
        const auto release = [](gpointer data) { delete static_cast<std::string*>(data); };
        if (owned->size() >= kDeliveredAnswer) {
            // The bytes with the string's terminating NUL: the form of a GVariant string.
            GBytes* text =
                g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1, release, owned);
            auto* delivery = new Delivery{webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(context)), text};
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&args, "{sv}", "key", g_variant_new_string(key.c_str()));
            g_variant_builder_add(&args, "{sv}", "text",
                                  g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, text, TRUE));
            webkit_web_view_call_async_javascript_function(
                view, "return window.__KORVELLE_ANSWER__(key, text);", -1,
                g_variant_builder_end(&args), kBridgeWorld, nullptr, nullptr, on_answer_delivered,
                delivery);
            return;
        }
        GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), release, owned);
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_bytes_unref(bytes);
    }

    WebKitScriptMessageReply* reply;
    JSCContext* context;
    WebKitWebView* view;
    std::string key;  // the relay's name of the call
    std::shared_ptr<const std::atomic<std::uint64_t>> loads;
    std::uint64_t load;  // the page load that asked
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message, const Core& core,
                 std::string key) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), core.view,
                                                  std::move(key), core.loads);
    // The answer goes to WebKit on the main thread.
    return once([pending](bool ok, std::string payload) {
        if (on_main_thread()) {
            pending->answer(ok, std::move(payload));
        } else {
            post_to_main([pending, ok, payload = std::move(payload)]() mutable {
                pending->answer(ok, std::move(payload));
            });
        }
    });
}

// The text at `index` as its UTF-8 bytes with their length: a NUL inside stays, and so does
// whatever follows it, for the dispatcher's rules to see.
std::optional<std::string> string_at(JSCValue* array, guint index) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    std::optional<std::string> text;
    if (jsc_value_is_string(item)) {
        if (GBytes* bytes = jsc_value_to_string_as_bytes(item)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            text.emplace(data ? data : "", data ? size : 0);
            g_bytes_unref(bytes);
        }
    }
    g_object_unref(item);
    return text;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    // Only the application's own page may call commands; a page that got into the view by other
    // means is answered with a refusal and never reaches the back end.
    if (!core.view || !is_own_page(core, webkit_web_view_get_uri(core.view))) {
        webkit_script_message_reply_return_error_message(
            reply, "Commands are not available to this page.");
        return TRUE;
    }
    std::optional<std::string> name;
    std::optional<std::string> args;
    std::optional<std::string> key;
    if (jsc_value_is_array(message)) {
        JSCValue* length = jsc_value_object_get_property(message, "length");
        const bool triple = jsc_value_is_number(length) && jsc_value_to_int32(length) == 3;
        g_object_unref(length);
        if (triple) {
            name = string_at(message, 0);
            args = string_at(message, 1);
            key = string_at(message, 2);
        }
    }
    if (!name || !args || !key || !utf8(*key)) {
        webkit_script_message_reply_return_error_message(
            reply, "A page call carries the command's name and the JSON text of its arguments.");
        return TRUE;
    }
    Reply answer = make_reply(reply, message, core, std::move(*key));
    try {
        if (!core.on_call || !core.on_call(Call{*name, std::move(*args), answer})) {
            answer(false, not_found_text(*name));
        }
    } catch (const std::exception& e) {
        answer(false, e.what());
    } catch (...) {
        answer(false, std::string(kNoAnswerText));
    }
    return TRUE;
}

// The page's text to keep: only the application's own page keeps one.
void on_keep_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    if (!core.view || !is_own_page(core, webkit_web_view_get_uri(core.view))) {
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        return;
    }
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        core.kept.emplace(text ? text : "", text ? size : 0);
        g_bytes_unref(bytes);
    }
}

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) {
        g_object_unref(value);
    }
    g_clear_error(&error);  // a page that is still loading has no listeners yet
}

void deliver_event(const Core& core, const std::string& event, const std::string& payload) {
    if (!core.view || !is_own_page(core, webkit_web_view_get_uri(core.view))) {
        return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(
        core.view, "window.__KORVELLE_EMIT__(event, payload);", -1, g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, on_event_delivered, nullptr);
}

// ---- navigation, menus, drops -----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    const auto& core = *static_cast<Core*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (core.hooks.unguarded_navigation || is_own_page(core, uri)) {
            return FALSE;
        }
    }
    // Dropped files, links and new windows never replace the application's page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    trim_context_menu(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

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
    for (auto* entry : removed) {
        webkit_context_menu_remove(menu, entry);
    }
    // No separator at either end or twice in a row.
    std::vector<WebKitContextMenuItem*> kept;
    std::vector<WebKitContextMenuItem*> separators;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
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

namespace {

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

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

// ---- automation (test hook) -------------------------------------------------------------------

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

// ---- the window -------------------------------------------------------------------------------

tl::expected<fs::path, std::string> private_folder(
    const tl::expected<fs::path, std::string>& base) {
    if (!base) {
        return tl::unexpected(base.error());
    }
    // WebKit creates its storage files readable by everyone; the folders keep them private.
    const fs::path folder = *base / "webkit";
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

tl::expected<void, std::string> open_window(Core& core) {
    const auto& def = *core.definition;
    auto data_dir = private_folder(user_data_folder());
    if (!data_dir) {
        return tl::unexpected(data_dir.error());
    }
    auto cache_dir = private_folder(user_cache_folder());
    if (!cache_dir) {
        return tl::unexpected(cache_dir.error());
    }
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                        "base-cache-directory", cache_dir->c_str(), nullptr);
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

void on_activate(GApplication* app, gpointer data) {
    auto& core = *static_cast<Core*>(data);
    if (core.window) {
        gtk_window_present(GTK_WINDOW(core.window));  // a second start raises the window
        return;
    }
    tl::expected<void, std::string> opened;
    guarded("opening the window", [&] { opened = open_window(core); });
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
        if (!core_->open.load()) {
            return tl::unexpected(std::string("The window is not open."));
        }
        std::string e(event);
        std::string p(payload_json);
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

HandOvers hand_overs() {
    return {answers_taken.load(), answers_dropped.load()};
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

std::unique_ptr<Shell> make_shell(const GtkTestHooks& hooks) {
    return std::make_unique<GtkShell>(hooks);
}

}  // namespace korvelle::platform::gtk
