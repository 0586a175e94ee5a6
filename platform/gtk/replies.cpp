// The shell's side of the command bridge: the page's calls reach the call handler, and their
// answers, the events for the page and the text the page keeps travel back.

#include <cstdint>
#include <exception>
#include <memory>

#include "base/text.h"
#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {

namespace {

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

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) {
        g_object_unref(value);
    }
    g_clear_error(&error);  // a page that is still loading has no listeners yet
}

}  // namespace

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

HandOvers hand_overs() {
    return {answers_taken.load(), answers_dropped.load()};
}

}  // namespace korvelle::platform::gtk
