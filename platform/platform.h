#pragma once
// The desktop shell as the rest of the application sees it: the one window hosting the page, the
// command bridge between page and back end, native file dialogs, the per-user folders, URL
// parsing and the default-application opener. Nothing outside platform/ includes GTK or WebKit;
// tests use the headless implementation instead of the real one.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace korvelle::config {
struct Definition;  // the application definition: window, security policy, embedded page files
}

namespace korvelle::platform {

// Answers one page call, from any thread. On success `payload` is the JSON text of the command's
// value ("null" for none); on failure it is the plain error text shown to the user. Copies share
// the call: the first answer given through any of them is the one the page gets, later ones are
// ignored, and when the last copy goes without an answer the call is rejected with
// `kNoAnswerText`. Every shell makes its replies with `once`.
using Reply = std::function<void(bool ok, std::string payload)>;

inline constexpr std::string_view kNoAnswerText = "The command ended without an answer.";

// The shell's refusal of a call whose name no handler took: "Command {name} not found".
std::string not_found_text(std::string_view name);

// A `Reply` that passes the first answer to `send` and keeps the rules above. `send` runs on the
// thread that answers (or that drops the last copy).
Reply once(std::function<void(bool ok, std::string payload)> send);

struct Call {
    std::string name;  // the command's name, as the page sent it
    std::string args;  // JSON text of the argument object
    Reply reply;
};

// Called on the main thread for every call from the page. Answers whether it took the call; a
// call it did not take is left unanswered, and the shell refuses it with `not_found_text`.
using CallHandler = std::function<bool(Call)>;
// Called on the main thread for every drop of files on the window, paths in delivery order.
using DropHandler = std::function<void(std::vector<std::filesystem::path>)>;
// Called on the main thread when the page's web process ended abnormally (it crashed, or the
// system ended it for its memory use). The shell then loads the page afresh; nothing of the old
// page answers or calls any more.
using PageLostHandler = std::function<void()>;

class Shell {
  public:
    virtual ~Shell() = default;
    virtual void set_call_handler(CallHandler handler) = 0;
    virtual void set_drop_handler(DropHandler handler) = 0;
    virtual void set_page_lost_handler(PageLostHandler handler) = 0;
    // Sends a named event with a JSON payload to every listener of the page. Any thread.
    [[nodiscard]] virtual tl::expected<void, std::string> emit(std::string_view event,
                                                               std::string_view payload_json) = 0;
    // Runs `fn` on the main thread, soon. Any thread.
    virtual void post(std::function<void()> fn) = 0;
    // Opens the window of the definition and runs the event loop on the calling thread until the
    // window is closed or the process gets SIGTERM, SIGINT or SIGHUP (which close the window and
    // return as the user's close does). Fails with the shell's description when it cannot start.
    virtual tl::expected<void, std::string> run(const config::Definition& definition) = 0;
};

// One file-type filter of a dialog: its label and the extensions it admits (lower case, no dot).
struct Filter {
    std::string label;
    std::vector<std::string> extensions;
};

// Native dialogs. Both block the calling thread until the user answers, so they are called from a
// worker thread, never from the main thread. A cancelled dialog answers nothing.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual std::vector<std::filesystem::path> open(const Filter& filter, bool multiple) = 0;
    virtual std::optional<std::filesystem::path> save(const std::string& proposed_name,
                                                      const Filter& filter) = 0;
};

// The parts of a link that the product commands check.
struct Url {
    std::string scheme;
    std::string host;
    std::string username;
    std::string password;
};

// Folders, URL parsing and the opener. Any thread.
class System {
  public:
    virtual ~System() = default;
    // The per-user local-data folder of the application; "unknown path" when it cannot be resolved.
    virtual tl::expected<std::filesystem::path, std::string> data_folder() = 0;
    // The application's resource folder (where the notices file lives).
    virtual tl::expected<std::filesystem::path, std::string> resource_folder() = 0;
    virtual tl::expected<Url, std::string> parse_url(std::string_view text) = 0;
    // Both return once the default application has been started; they never wait for it to exit.
    virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;
    virtual tl::expected<void, std::string> open_text_file(const std::filesystem::path& file) = 0;
};

struct Platform {
    std::unique_ptr<Shell> shell;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<System> system;
};

}  // namespace korvelle::platform
