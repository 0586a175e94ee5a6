#pragma once
// Pieces shared by the GTK implementation's files; not part of the platform's interface.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/gtk/gtk.h"
#include "platform/platform.h"

// WebKit's own name for its menu type.
typedef struct _WebKitContextMenu WebKitContextMenu;  // NOLINT(bugprone-reserved-identifier)

namespace korvelle::platform::gtk {

// The thread that runs the event loop; until the shell runs, the thread that made the platform.
void set_main_thread();
bool on_main_thread();
// Queues `fn` on the default main context; it runs on the main thread once the loop iterates.
void post_to_main(std::function<void()> fn);

// The per-user data and cache folders of the application ($XDG_DATA_HOME or ~/.local/share,
// $XDG_CACHE_HOME or ~/.cache, joined with the application identifier); "unknown path" when
// neither the variable nor the home folder gives an absolute path.
tl::expected<std::filesystem::path, std::string> user_data_folder();
tl::expected<std::filesystem::path, std::string> user_cache_folder();

// Leaves the desktop's list of recently used files alone: GTK's file chooser adds every file it
// accepts to that list, while the application keeps its own, under the user's choice. Call once
// GTK is initialised and before any dialog.
void keep_recent_files_private();

// Case-insensitive GTK file-filter pattern for an extension: "csv" gives "*.[cC][sS][vV]".
std::string filter_pattern(std::string_view extension);
// The save dialog's answer, with the filter's first extension appended when the chosen name
// has none of the filter's extensions (the user typed "out" for a CSV export).
std::filesystem::path with_extension(std::filesystem::path chosen, const Filter& filter);

// Removes the page-navigation items (back, forward, stop, reload) and stray separators.
void trim_context_menu(WebKitContextMenu* menu);

// The document-start script that gives the page window.__KORVELLE_BRIDGE__; its `kept()` answers
// `kept`.
std::string bridge_script(bool may_listen, bool may_unlisten,
                          const std::optional<std::string>& kept = std::nullopt);
// The document-start script of the bridge's own script world, the only one that can reach the
// command channel `channel` and the keeping channel `keeper`: it relays the page's calls to the
// one and the answers back, and the texts the page keeps to the other.
std::string bridge_relay(std::string_view channel, std::string_view keeper);
// How the long answers handed to the relay fared, for the life of the process: `taken` by the page
// load that asked for them, or `dropped` because that load is gone (the page was loaded again, or
// its web process ended) so the answer has no one to go to.
struct HandOvers {
    std::uint64_t taken = 0;
    std::uint64_t dropped = 0;
};
HandOvers hand_overs();
// Whether `folder` (the system's /dev/dri) holds a GPU render node this process may open. Without
// one the web view's rendering is software (Mesa's llvmpipe), whose accelerated compositing runs
// slower and has crashed the web process under load.
bool has_render_node(const std::filesystem::path& folder);
// The script world of the relay.
inline constexpr const char* kBridgeWorld = "korvelle-bridge";
// The policy as served with one page load: `policy` with 'nonce-<nonce>' added to style-src.
std::string policy_with_nonce(std::string_view policy, std::string_view nonce);
// 128 random bits, base64.
std::string fresh_nonce();

std::unique_ptr<Shell> make_shell(const GtkTestHooks& hooks);
std::unique_ptr<Dialogs> make_dialogs(const GtkTestHooks& hooks);
std::unique_ptr<System> make_system();

}  // namespace korvelle::platform::gtk
