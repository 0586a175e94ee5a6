// Feeds arbitrary calls to the dispatcher. The first byte picks the command (or, past the last
// one, the name is the text up to the first line break); the rest is the argument text. Dialogs
// answer "cancelled" and the data and resource folders are a private temporary folder, so no call
// reaches the user's files. Every call must be answered in time with valid JSON (an error with
// valid UTF-8 text), and malformed input must never poison a lock.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/sql_files.h"
#include "app/state.h"
#include "app/tasks.h"
#include "base/text.h"
#include "platform/headless/headless.h"

namespace {

using namespace std::chrono_literals;
using korvelle::app::App;

struct Harness {
    Harness() {
        char pattern[] = "/tmp/korvelle-fuzz-XXXXXX";
        folder = ::mkdtemp(pattern);
        system.set_data_folder(folder / "data");
        system.set_resource_folder(folder / "resources");
        app = std::make_unique<App>(shell, dialogs, system,
                                    korvelle::app::Settings{"0.6.0", "https://korvelle.example/"});
        // Small sessions keep the run fast.
        ask("configure", R"({"limits":{"memory":256,"threads":1}})");
    }

    std::pair<bool, std::string> ask(std::string_view name, std::string_view args) {
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answered = promise->get_future();
        auto reply = korvelle::platform::once([promise](bool ok, std::string payload) {
            promise->set_value({ok, std::move(payload)});
        });
        if (!app->dispatch(korvelle::platform::Call{std::string(name), std::string(args), reply})) {
            // As the window's shell refuses it: its error texts reach the page as valid UTF-8.
            reply(false, korvelle::base::lossy_utf8(korvelle::platform::not_found_text(name)));
        }
        auto started = std::chrono::steady_clock::now();
        while (answered.wait_for(20ms) != std::future_status::ready) {
            // A fuzzed query may run for ever: interrupt it as the page's Stop button would.
            auto& running = *app->context().state.running;
            if (auto slot = running.lock(); slot && slot->operator*()) {
                (**slot)->interrupt->interrupt();
            }
            if (std::chrono::steady_clock::now() - started > 20s) {
                std::fprintf(stderr, "no answer to %.*s\n", static_cast<int>(name.size()),
                             name.data());
                std::abort();
            }
        }
        return answered.get();
    }

    std::filesystem::path folder;
    korvelle::platform::headless::Shell shell;
    korvelle::platform::headless::Dialogs dialogs;
    korvelle::platform::headless::System system;
    std::unique_ptr<App> app;
};

Harness* instance = nullptr;

// At exit, as the application does on quitting: the sessions' folders go, and so does ours.
void clean_up() {
    instance->app->quit();
    std::error_code ignored;
    std::filesystem::remove_all(instance->folder, ignored);
}

Harness& harness() {
    if (instance == nullptr) {
        instance = new Harness();  // lives for the whole run, like the real state
        std::atexit(clean_up);
    }
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto& names = App::commands();
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string name;
    if (data[0] < names.size()) {
        name = names[data[0]];
    } else {
        auto line = rest.find('\n');
        name = std::string(rest.substr(0, line));
        rest = line == std::string_view::npos ? std::string_view() : rest.substr(line + 1);
    }
    auto& h = harness();
    auto [ok, payload] = h.ask(name, rest);
    if (ok) {
        if (!nlohmann::json::accept(payload)) {
            std::fprintf(stderr, "answer of %s is not JSON: %s\n", name.c_str(), payload.c_str());
            std::abort();
        }
    } else if (!korvelle::base::valid_utf8(payload)) {
        std::fprintf(stderr, "error of %s is not UTF-8\n", name.c_str());
        std::abort();
    }
    const auto& state = h.app->context().state;
    if (state.sources.poisoned() || state.dropped.poisoned() || state.session.poisoned() ||
        state.limits.poisoned() || state.running->poisoned() || state.library_lock.poisoned()) {
        std::fprintf(stderr, "%s poisoned a lock: %s\n", name.c_str(), payload.c_str());
        std::abort();
    }
    return 0;
}
