#pragma once
// The page's commands. Each body gets the decoded arguments' source and gives back its answer or
// the step that answers later; the dispatcher runs task commands on a task worker and the two
// direct ones on the delivering thread, and answers the call.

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

using Body = Result<Outcome> (*)(Context&, const Args&);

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
std::string json_null();
std::string json_bool(bool value);
std::string json_text(std::string_view text);
std::string json_texts(const std::vector<std::string>& texts);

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
Result<Outcome> product_status(Context&, const Args&);
Result<Outcome> open_product_page(Context&, const Args&);
Result<Outcome> open_notices(Context&, const Args&);
Result<Outcome> check_update(Context&, const Args&);
Result<Outcome> configure(Context&, const Args&);
Result<Outcome> pick_files(Context&, const Args&);
Result<Outcome> import_files(Context&, const Args&);
Result<Outcome> update_table(Context&, const Args&);
Result<Outcome> load_sample(Context&, const Args&);
Result<Outcome> tables(Context&, const Args&);
Result<Outcome> count_rows(Context&, const Args&);
Result<Outcome> fetch_rows(Context&, const Args&);
Result<Outcome> run_query(Context&, const Args&);
Result<Outcome> cancel_query(Context&, const Args&);
Result<Outcome> export_result(Context&, const Args&);
Result<Outcome> read_sql(Context&, const Args&);
Result<Outcome> write_sql(Context&, const Args&);
Result<Outcome> library_index(Context&, const Args&);
Result<Outcome> saved_query(Context&, const Args&);
Result<Outcome> save_query(Context&, const Args&);
Result<Outcome> save_workspace(Context&, const Args&);
Result<Outcome> restore_workspace(Context&, const Args&);
Result<Outcome> remove_saved(Context&, const Args&);
}  // namespace commands

}  // namespace korvelle::app
