// The page's side of the command bridge, and the per-load pieces of the security policy.

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/gtk/internal.h"

namespace korvelle::platform::gtk {

namespace {

// The bridge comes in two scripts, both injected at document start into the top frame of the
// application's own page only, before any of its scripts.
//
// The relay runs in a script world of its own, the only world where the command channel exists:
// no script of the page and nothing in any other frame can post to the channel, so every message
// it gets is the relay's own: the command's name, the JSON text of its arguments and the call's
// key. The relay takes calls as "korvelle-call" events on the window whose detail is the JSON text
// [id, command, args], and answers each with a "korvelle-value-<id>" or "korvelle-error-<id>"
// event whose detail is the answer's text. A long answer's text is handed to the relay by the
// shell beforehand, through __KORVELLE_ANSWER__ of this world under the call's key, and its reply
// is then true. A key names one call of this page load (a random part tells the loads apart), and
// the relay takes a text only for a call of its own still awaiting its answer: an answer to a call
// of the page shown before a reload is refused, never kept.
//
// The page's text to keep ("korvelle-keep" events) goes to the keeping channel of this world.
constexpr std::string_view kRelayTemplate = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@CHANNEL@;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const keeper = handlers.@KEEPER@;
  const keep = keeper ? keeper.postMessage.bind(keeper) : null;
  const fire = (type, detail) => window.dispatchEvent(new CustomEvent(type, { detail }));
  const message = (e) => (e && typeof e.message === "string" ? e.message : String(e));
  const load = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join("");
  let calls = 0;
  const awaited = new Set();
  const texts = new Map();
  Object.defineProperty(window, "__KORVELLE_ANSWER__", {
    value: Object.freeze((key, text) => {
      if (!awaited.has(key) || typeof text !== "string") return false;
      texts.set(key, text);
      return true;
    }),
    enumerable: false, configurable: false, writable: false });
  const text = (key, answer) => {
    awaited.delete(key);
    const delivered = texts.get(key);
    texts.delete(key);
    if (answer === true) return typeof delivered === "string" ? delivered : "null";
    return typeof answer === "string" ? answer : "null";
  };
  window.addEventListener("korvelle-keep", (event) => {
    if (keep && typeof event.detail === "string") keep(event.detail);
  });
  window.addEventListener("korvelle-call", (event) => {
    let call = null;
    try {
      call = typeof event.detail === "string" ? JSON.parse(event.detail) : null;
    } catch (e) {
      call = null;
    }
    if (!Array.isArray(call) || (typeof call[0] !== "number" && typeof call[0] !== "string")) return;
    const id = call[0];
    if (call.length !== 3 || typeof call[1] !== "string" || typeof call[2] !== "string") {
      fire("korvelle-error-" + id, "A page call carries the command's name and the JSON text of its arguments.");
      return;
    }
    const key = load + ":" + ++calls;
    awaited.add(key);
    let sent;
    try {
      sent = post([call[1], call[2], key]);
    } catch (e) {
      awaited.delete(key);
      fire("korvelle-error-" + id, message(e));
      return;
    }
    Promise.resolve(sent).then(
      (answer) => fire("korvelle-value-" + id, text(key, answer)),
      (e) => {
        text(key, null);
        fire("korvelle-error-" + id, message(e));
      });
  });
})();
)js";

// The page's side, in the page's own world: window.__KORVELLE_BRIDGE__. It keeps its own
// references to what it uses, so nothing the page does later changes how calls travel. Events
// arrive through __KORVELLE_EMIT__, called by the shell. `keep(text)` hands the shell a text that
// outlives the page's web process; `kept()` answers the text last kept before this page was
// loaded in this run of the application, or null.
constexpr std::string_view kScriptTemplate = R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KORVELLE_BRIDGE__")) return;
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Event = CustomEvent;
  const stringify = JSON.stringify;
  const target = window;
  const mayListen = @LISTEN@;
  const mayUnlisten = @UNLISTEN@;
  const keptText = @KEPT@;
  const listeners = new Map();
  let calls = 0;
  const asError = (e) =>
    e instanceof Error ? e : new Error(typeof e === "string" ? e : String(e));

  function invoke(command, args) {
    if (typeof command !== "string" || typeof args !== "string") {
      return Promise.reject(new TypeError("invoke takes a command name and the JSON text of its arguments"));
    }
    const id = ++calls;
    return new Promise((resolve, reject) => {
      const value = "korvelle-value-" + id;
      const error = "korvelle-error-" + id;
      const onValue = (e) => {
        done();
        resolve(typeof e.detail === "string" ? e.detail : "null");
      };
      const onError = (e) => {
        done();
        reject(asError(e.detail));
      };
      const done = () => {
        remove.call(target, value, onValue);
        remove.call(target, error, onError);
      };
      add.call(target, value, onValue);
      add.call(target, error, onError);
      try {
        dispatch.call(target, new Event("korvelle-call", { detail: stringify([id, command, args]) }));
      } catch (e) {
        done();
        reject(asError(e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") {
      throw new TypeError("listen takes an event name and a function");
    }
    if (!mayListen) throw new Error("Listening to events is not permitted.");
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    const entry = { handler };
    set.add(entry);
    return () => {
      if (mayUnlisten) set.delete(entry);
    };
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.handler(payload);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function keep(text) {
    if (typeof text !== "string") throw new TypeError("keep takes a text");
    dispatch.call(target, new Event("korvelle-keep", { detail: text }));
  }

  const kept = () => keptText;

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "__KORVELLE_BRIDGE__",
                        { ...fixed, value: Object.freeze({ invoke, listen, keep, kept }) });
  Object.defineProperty(window, "__KORVELLE_EMIT__", { ...fixed, value: Object.freeze(emit) });
})();
)js";

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: it would match at each position and the loop would not
// end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::string bridge_relay(std::string_view channel, std::string_view keeper) {
    std::string script(kRelayTemplate);
    replace_all(script, "@CHANNEL@", channel);
    replace_all(script, "@KEEPER@", keeper);
    return script;
}

std::string bridge_script(bool may_listen, bool may_unlisten,
                          const std::optional<std::string>& kept) {
    std::string script(kScriptTemplate);
    replace_all(script, "@LISTEN@", may_listen ? "true" : "false");
    replace_all(script, "@UNLISTEN@", may_unlisten ? "true" : "false");
    // A JSON string is a script's string literal; NUL bytes are escaped, so the script's source
    // stays one C string.
    const std::string literal =
        kept ? nlohmann::json(*kept).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
             : std::string("null");
    const auto at = script.find("@KEPT@");
    script.replace(at, std::string_view("@KEPT@").size(), literal);
    return script;
}

// Splits the policy at semicolons, trims each directive and joins them again with "; ", adding the
// nonce to style-src on the way. With nonce abc, default-src 'self';style-src 'self' becomes
// default-src 'self'; style-src 'self' 'nonce-abc'.
std::string policy_with_nonce(std::string_view policy, std::string_view nonce) {
    const std::string source = " 'nonce-" + std::string(nonce) + "'";
    std::string out;
    bool added = false;
    std::size_t start = 0;
    // After a trailing semicolon `start` equals the size; substr accepts that and yields an empty
    // piece, which is dropped below.
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        std::string_view directive = policy.substr(start, end - start);
        while (!directive.empty() && directive.front() == ' ') {
            directive.remove_prefix(1);
        }
        while (!directive.empty() && directive.back() == ' ') {
            directive.remove_suffix(1);
        }
        if (!directive.empty()) {
            if (!out.empty()) {
                out += "; ";
            }
            out += directive;
            // The space in the prefix keeps style-src-elem and style-src-attr from matching, as
            // they are directives of their own.
            if (directive == "style-src" || directive.starts_with("style-src ")) {
                out += source;
                added = true;
            }
        }
        start = end + 1;
    }
    if (!added) {
        // With no style-src present, one is added that holds only the nonce. Browsers then use it
        // for styles in place of default-src. An empty policy becomes style-src 'nonce-abc',
        // without a leading separator.
        out += (out.empty() ? "" : "; ") + std::string("style-src") + source;
    }
    return out;
}

// Sixteen bytes make 24 base64 characters, the last two of them padding. Each call draws new
// bytes.
std::string fresh_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal. Both cases go
    // round again from `filled`, keeping the bytes already there.
    while (filled < bytes.size()) {
        const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            for (; filled < bytes.size(); ++filled) {
                bytes[filled] = static_cast<std::uint8_t>(g_random_int_range(0, 256));
            }
        }
    }
    // GLib allocates the text, so it is copied into the string before being freed.
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string nonce(text);
    g_free(text);
    return nonce;
}

}  // namespace korvelle::platform::gtk
