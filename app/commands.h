#pragma once
// The page's commands. Each body gets the decoded arguments' source and the call's answer; the
// dispatcher runs task commands on a task worker and the two direct ones on the delivering thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/args.h"
#include "app/state.h"
#include "app/tasks.h"
#include "library/library.h"
#include "platform/platform.h"

namespace korvelle::app {

using Body = void (*)(Context&, const Args&, const Answer&);

struct Command {
    std::string_view name;
    bool direct;  // runs to its end on the thread that delivers the call
    Body body;
};

// The commands in the dispatcher's order.
const std::vector<Command>& command_table();

// Takes the call when its name is a command (answering it, at once for a direct command, later
// from a worker for the others); leaves any other call to the shell's refusal.
bool dispatch(Context& context, platform::Call call);
void drop(Context& context, std::vector<std::filesystem::path> paths);
void page_lost(Context& context);
void quit(Context& context);

// JSON texts of answers.
std::string json_bool(bool value);
std::string json_text(std::string_view text);
std::string json_texts(const std::vector<std::string>& texts);

// A `done` for the blocking helpers that answers the call with `to_json` of the value.
template <class T>
std::function<void(Result<T>)> answer_with(Answer answer,
                                           std::function<std::string(const T&)> to_json) {
    return [answer = std::move(answer), to_json = std::move(to_json)](Result<T> outcome) {
        if (outcome) {
            answer.value(to_json(*outcome));
        } else {
            answer.error(outcome.error());
        }
    };
}

// Answers null on success.
std::function<void(Result<void>)> answer_null(Answer answer);

// The per-user data folder of the application joined with `library-v1.json`; the folder is not
// created. Fails with the platform's text ("unknown path") when the folder cannot be resolved.
Result<std::filesystem::path> library_path(platform::System& system);

// The library file as it is now: its path and its validated content. A plain read, under no lock.
Result<std::pair<std::filesystem::path, library::Library>> read_library(Context& context);

// A read-modify-write of the library file under `library_lock` and the library's `UpdateLock`
// (shared with other processes): reads it, lets `change` alter it or refuse, then writes it back
// whole. The file is left as it was on every failure.
Result<void> update_library(Context& context,
                            const std::function<Result<void>(library::Library&)>& change);

// The https rule for web addresses: the scheme https, a host, and neither user name nor password.
bool https(platform::System& system, std::string_view address);

// Bodies, grouped by what they work on.
namespace commands {
void product_status(Context&, const Args&, const Answer&);
void open_product_page(Context&, const Args&, const Answer&);
void open_notices(Context&, const Args&, const Answer&);
void check_update(Context&, const Args&, const Answer&);
void configure(Context&, const Args&, const Answer&);
void pick_files(Context&, const Args&, const Answer&);
void import_files(Context&, const Args&, const Answer&);
void update_table(Context&, const Args&, const Answer&);
void load_sample(Context&, const Args&, const Answer&);
void tables(Context&, const Args&, const Answer&);
void count_rows(Context&, const Args&, const Answer&);
void fetch_rows(Context&, const Args&, const Answer&);
void run_query(Context&, const Args&, const Answer&);
void cancel_query(Context&, const Args&, const Answer&);
void export_result(Context&, const Args&, const Answer&);
void read_sql(Context&, const Args&, const Answer&);
void write_sql(Context&, const Args&, const Answer&);
void library_index(Context&, const Args&, const Answer&);
void saved_query(Context&, const Args&, const Answer&);
void save_query(Context&, const Args&, const Answer&);
void save_workspace(Context&, const Args&, const Answer&);
void restore_workspace(Context&, const Args&, const Answer&);
void remove_saved(Context&, const Args&, const Answer&);
}  // namespace commands

}  // namespace korvelle::app
