#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands.h"
#include "base/text.h"
#include "journal/journal.h"

namespace korvelle::app {

const std::vector<Command>& command_table() {
    using namespace commands;
    static const std::vector<Command> table = {
        {"product_status", false, product_status},
        {"open_product_page", false, open_product_page},
        {"open_notices", false, open_notices},
        {"check_update", false, check_update},
        {"configure", true, configure},
        {"pick_files", false, pick_files},
        {"import_files", false, import_files},
        {"update_table", false, update_table},
        {"load_sample", false, load_sample},
        {"tables", false, tables},
        {"count_rows", false, count_rows},
        {"fetch_rows", false, fetch_rows},
        {"run_query", false, run_query},
        {"cancel_query", true, cancel_query},
        {"export_result", false, export_result},
        {"read_sql", false, read_sql},
        {"write_sql", false, write_sql},
        {"library_index", false, library_index},
        {"saved_query", false, saved_query},
        {"save_query", false, save_query},
        {"save_workspace", false, save_workspace},
        {"restore_workspace", false, restore_workspace},
        {"remove_saved", false, remove_saved},
    };
    return table;
}

bool dispatch(Context& context, platform::Call call) {
    const Command* command = nullptr;
    for (const auto& entry : command_table()) {
        if (entry.name == call.name) {  // exact bytes: no case folding, no trimming
            command = &entry;
            break;
        }
    }
    if (command == nullptr) {
        return false;  // the shell refuses it
    }
    // The one path of every command: its arguments are decoded and its body runs, here for a
    // direct command, on a worker for the others. A body that throws is answered with the
    // runtime's text.
    Answer answer(std::move(call.reply));
    auto run = [&context, command, text = std::move(call.args), answer]() {
        try {
            Args args(command->name, text);
            command->body(context, args, answer);
        } catch (...) {
            answer.error(panic_text(context.runtime.next_id(), std::current_exception()));
        }
    };
    if (command->direct) {
        run();
    } else if (auto queued = context.runtime.workers().submit(std::move(run)); !queued) {
        answer.error(queued.error());
    }
    return true;
}

void drop(Context& context, std::vector<std::filesystem::path> paths) {
    auto dropped = context.state.dropped.lock();
    if (!dropped) {
        return;  // a task failed while holding it: drops are ignored from now on
    }
    **dropped = std::move(paths);
    (void)context.shell.emit("korvelle-drop", "null");
}

void page_lost(Context& context) {
    // The query the page waited for is stopped, as its cancel would stop it. Nothing else is: an
    // export (or an import) is not interruptible and runs to its end, and the page loaded anew
    // finds its file (or its table).
    auto running = context.state.running->lock();
    if (!running) {
        return;  // a task failed while holding it: no query can be registered as running
    }
    if (const std::optional<Running>& entry = **running) {
        entry->interrupt->interrupt();
    }
}

void quit(Context& context) {
    using namespace std::chrono;
    // An interrupt only reaches the statement running at that moment, so repeat it until the
    // step that holds the session lets go (or about a second has passed). Holding the session
    // mutex afterwards keeps any new session from being made while the folders go.
    auto deadline = steady_clock::now() + milliseconds(1000);
    auto held = [&] {
        for (;;) {
            for (const auto& entry : context.sessions.entries()) {
                entry.interrupt->interrupt();
            }
            auto slot = context.state.session.try_lock_for(milliseconds(50));
            if (slot.has_value() || steady_clock::now() >= deadline) {
                return slot;
            }
        }
    }();
    for (const auto& entry : context.sessions.entries()) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.folder, ignored);
    }
    // Temporary files beside destinations that a step is still writing, and anything else made
    // outside the process and not yet settled.
    journal::remove_unsettled();
}

std::string json_bool(bool value) {
    return value ? "true" : "false";
}

std::string json_text(std::string_view text) {
    return base::json_string(text);
}

std::string json_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const std::string& text : texts) {
        if (out.size() > 1) {
            out += ',';
        }
        base::append_json_string(out, text);
    }
    out += ']';
    return out;
}

std::function<void(Result<void>)> answer_null(Answer answer) {
    return [answer = std::move(answer)](Result<void> outcome) {
        if (outcome) {
            answer.value("null");
        } else {
            answer.error(outcome.error());
        }
    };
}

App::App(platform::Shell& shell, platform::Dialogs& dialogs, platform::System& system,
         Settings settings)
    : context_(std::make_unique<Context>(shell, dialogs, system, std::move(settings))) {}

App::~App() = default;

void App::attach() {
    context_->shell.set_call_handler(
        [this](platform::Call call) { return dispatch(std::move(call)); });
    context_->shell.set_drop_handler(
        [this](std::vector<std::filesystem::path> paths) { drop(std::move(paths)); });
    context_->shell.set_page_lost_handler([this] { page_lost(); });
}

bool App::dispatch(platform::Call call) {
    return app::dispatch(*context_, std::move(call));
}

void App::drop(std::vector<std::filesystem::path> paths) {
    app::drop(*context_, std::move(paths));
}

void App::page_lost() {
    app::page_lost(*context_);
}

void App::start() {
    // What earlier runs that ended without quitting (killed, crashed) left behind goes now.
    if (auto folder = context_->system.data_folder(); folder) {
        (void)journal::open(*folder / "runs");
    }
}

void App::quit() {
    app::quit(*context_);
}

const std::vector<std::string_view>& App::commands() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& command : command_table()) {
            out.push_back(command.name);
        }
        return out;
    }();
    return names;
}

}  // namespace korvelle::app
