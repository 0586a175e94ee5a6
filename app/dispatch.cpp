#include <chrono>
#include <cstdio>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands.h"
#include "base/text.h"
#include "journal/journal.h"

namespace korvelle::app {

const std::vector<Command>& command_table() {
    using namespace commands;
    // Built on first use and not changed afterwards, so pointers to its entries stay good for the
    // tasks that hold them.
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

namespace {

// Answers the call with the JSON text, or rejects it with the failure's text made valid UTF-8.
void answer(const platform::Reply& reply, Result<std::string> outcome) {
    if (outcome) {
        reply(true, std::move(*outcome));
    } else {
        reply(false, base::lossy_utf8(outcome.error()));
    }
}

// Answers the call from what its body gave back: at once, or once the queued step has run.
void finish(Context& context, const platform::Reply& reply, Result<Outcome> outcome) {
    if (!outcome) {
        return answer(reply, tl::unexpected(std::move(outcome.error())));
    }
    if (auto* json = std::get_if<std::string>(&*outcome)) {
        return answer(reply, std::move(*json));
    }
    auto& deferred = std::get<Deferred>(*outcome);
    auto job = [id = context.runtime.next_id(), step = std::move(deferred.step), reply]() {
        answer(reply, caught(id, step));
    };
    if (auto queued = deferred.queue->submit(std::move(job)); !queued) {
        answer(reply, tl::unexpected(std::move(queued.error())));
    }
}

// One line to standard error when this run has no journal of what it makes outside its process.
void journal_missing(std::string_view reason) {
    const auto line = fmt::format(
        "No journal of temporary files ({}): what this run leaves if it does not quit stays.\n",
        reason);
    (void)std::fputs(line.c_str(), stderr);
}

}  // namespace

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
    // direct command, on a worker for the others; what the body gives back answers the call. A
    // body that throws is answered with the runtime's text.
    const platform::Reply& reply = call.reply;
    auto run = [&context, command, text = std::move(call.args), reply]() {
        auto outcome = caught<Outcome>(context.runtime.next_id(), [&]() -> Result<Outcome> {
            Args args(command->name, text);
            return command->body(context, args);
        });
        finish(context, reply, std::move(outcome));
    };
    if (command->direct) {
        run();
    } else if (auto queued = context.runtime.workers().submit(std::move(run)); !queued) {
        answer(reply, tl::unexpected(std::move(queued.error())));
    }
    return true;
}

void drop(Context& context, std::vector<std::filesystem::path> paths) {
    auto dropped = context.state.dropped.lock();
    if (!dropped) {
        return;  // a task failed while holding it: drops are ignored from now on
    }
    **dropped = std::move(paths);
    if (auto sent = context.shell.emit("korvelle-drop", "null"); !sent) {
        return;  // nothing to do: the paths are kept all the same, for a later pick or drop
    }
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

std::string json_null() {
    return "null";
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

App::App(platform::Shell& shell, platform::Dialogs& dialogs, platform::System& system,
         Settings settings)
    : context_(std::make_unique<Context>(shell, dialogs, system, std::move(settings))) {}

// Defined here, where `Context` is a complete type; the header only declares it, and `unique_ptr`
// could not delete it there.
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
    // Without a journal, what this run leaves when it ends that way stays for good: say so.
    auto folder = context_->system.data_folder();
    if (!folder) {
        journal_missing(folder.error());
    } else if (auto opened = journal::open(*folder / "runs"); !opened) {
        journal_missing(opened.error());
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
