// Commands on the library file: listing, saved queries and removal; and the two workspace
// commands, which join the library with the engine session.

#include "app/commands.h"
#include "base/try.h"
#include "library/library.h"

namespace korvelle::app {

// The path is worked out again on each call, and a data folder that cannot be found ends the
// calling command with that error.
Result<std::filesystem::path> library_path(platform::System& system) {
    auto folder = KORVELLE_TRY(system.data_folder());
    return folder / library::kFileName;
}

// Takes neither the library lock nor the update lock, so the result is a private snapshot. Changes
// made to it are not stored; anything that must reach the file goes through update_library.
Result<std::pair<std::filesystem::path, library::Library>> read_library(Context& context) {
    auto file = KORVELLE_TRY(library_path(context.system));
    auto library = KORVELLE_TRY(library::Library::read(file));
    return std::make_pair(std::move(file), std::move(library));
}

// A read, change and write of the whole file under two locks, both held until the write has
// returned. The lock inside the process comes first, then the one shared with other copies.
// `change` runs before this function returns, so it may refer to the caller's locals.
Result<void> update_library(Context& context,
                            const std::function<Result<void>(library::Library&)>& change) {
    auto lock = KORVELLE_TRY(context.state.library_lock.lock());
    auto file = KORVELLE_TRY(library_path(context.system));
    // Other running copies of the application update the same file.
    auto held = KORVELLE_TRY(library::UpdateLock::take(file));
    // Read after both locks are held. A copy read earlier could lack an update another holder has
    // just written, and writing it back would lose that update.
    auto library = KORVELLE_TRY(library::Library::read(file));
    // An error from `change` returns here, before the write, so the file keeps its contents even
    // if the library in memory was already partly altered.
    KORVELLE_TRY(change(library));
    return library.write(file);
}

}  // namespace korvelle::app

namespace korvelle::app::commands {

Result<Outcome> library_index(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    return background<std::string>(context, [&context]() -> Result<std::string> {
        auto read = KORVELLE_TRY(read_library(context));
        return read.second.index().to_json();
    });
}

Result<Outcome> saved_query(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    // The step refers to the local `name`, so it has to finish before this function returns. The
    // deferred steps below own their strings instead.
    return background<std::string>(context, [&]() -> Result<std::string> {
        auto read = KORVELLE_TRY(read_library(context));
        auto found = read.second.queries.find(name);
        if (found == read.second.queries.end()) {
            return tl::unexpected(std::string("Saved query not found."));
        }
        return json_text(found->second);
    });
}

Result<Outcome> save_query(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    auto sql = KORVELLE_TRY(args.text("sql"));
    // The step runs after this function has returned, so it owns both strings; `context` is held
    // by reference and must outlive it.
    return library_update(
        context, [&context, name = std::move(name), sql = std::move(sql)]() -> Result<std::string> {
            auto change = [&](library::Library& library) -> Result<void> {
                // Name and text are checked inside the change, so a refusal comes after the file
                // was read but before anything is written.
                KORVELLE_TRY(library::validate_name(name));
                if (library::is_blank(sql) || !library::within_text_limit(sql)) {
                    return tl::unexpected(std::string("Enter SQL up to 100,000 characters."));
                }
                // Saving under a name already in use replaces the earlier query.
                library.queries[name] = sql;
                return {};
            };
            KORVELLE_TRY(update_library(context, change));
            return json_null();
        });
}

// Erasing a name that is not there is no error: the library is written back and the command
// succeeds. `name` is decoded for every kind, though "recent" clears the whole list without
// looking at it.
Result<Outcome> remove_saved(Context& context, const Args& args) {
    auto kind = KORVELLE_TRY(args.text("kind"));
    auto name = KORVELLE_TRY(args.text("name"));
    return library_update(
        context,
        [&context, kind = std::move(kind), name = std::move(name)]() -> Result<std::string> {
            auto change = [&](library::Library& library) -> Result<void> {
                if (kind == "query") {
                    library.queries.erase(name);
                } else if (kind == "workspace") {
                    library.workspaces.erase(name);
                } else if (kind == "recent") {
                    library.recent.clear();
                } else {
                    return tl::unexpected(std::string("Unknown library item."));
                }
                return {};
            };
            KORVELLE_TRY(update_library(context, change));
            return json_null();
        });
}

// Runs as a session step because it records what the session has imported. The session lock is
// therefore held while update_library takes the library locks; code that took them in the opposite
// order could deadlock with this. With an empty slot, a session is first made from the stored
// limits.
Result<Outcome> save_workspace(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    auto editor = KORVELLE_TRY(args.record<library::Editor>("editor", library::Editor::from_json));
    return with_session(context,
                        [&context, name = std::move(name), editor = std::move(editor)](
                            engine::Session& session) -> Result<std::string> {
                            auto change = [&](library::Library& library) -> Result<void> {
                                KORVELLE_TRY(library::validate_name(name));
                                KORVELLE_TRY(editor.validate());
                                library.workspaces[name] = library::Workspace{
                                    editor, session.imported(), session.has_sample()};
                                return {};
                            };
                            KORVELLE_TRY(update_library(context, change));
                            return json_null();
                        });
}

Result<Outcome> restore_workspace(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    return with_slot(
        context,
        [&context, name = std::move(name)](std::optional<Live>& slot) -> Result<std::string> {
            auto read = KORVELLE_TRY(read_library(context));
            // Taken from the session being replaced, not from the stored limits, so a `configure`
            // call made since that session began does not affect the restored one. The slot is
            // filled here because lock_session creates a session when there is none.
            engine::Limits limits = slot->session.limits();
            auto& workspaces = read.second.workspaces;
            auto found = workspaces.find(name);
            if (found == workspaces.end()) {
                return tl::unexpected(std::string("Workspace not found."));
            }
            const library::Workspace& saved = found->second;
            KORVELLE_TRY(saved.editor.validate());
            // Built beside the current session, which stays as it is until everything worked.
            auto built = KORVELLE_TRY(engine::Session::with_limits(limits.memory, limits.threads));
            Live fresh{std::move(built), {}};
            // Registered before the sample and the imports, so quitting can find the new folder
            // and interrupt handle while they run. If a later step fails, `fresh` is destroyed and
            // its token takes the entry out again.
            fresh.token = context.sessions.add(fresh.session);
            library::Restored restored{saved.editor, {}, saved.sample};
            if (saved.sample) {
                KORVELLE_TRY(fresh.session.sample());
            }
            for (const auto& [table, path] : saved.sources) {
                // A file that cannot be reopened is reported, not fatal, while a failed import
                // abandons the whole restore. With three sources of which the second has been
                // moved away, two tables are imported, `missing` holds one name and the command
                // succeeds.
                auto source = engine::Source::reopen(path);
                if (!source) {
                    restored.missing.push_back(table);
                    continue;
                }
                std::vector<std::pair<std::string, engine::Source>> one;
                one.emplace_back(table, std::move(*source));
                KORVELLE_TRY(fresh.session.import_files(std::move(one)));
            }
            // Placed after the last step that can abandon the restore, so an earlier error leaves
            // the slot untouched.
            slot.reset();  // the current session, its tables and its result go
            slot.emplace(std::move(fresh));
            return restored.to_json();
        });
}

}  // namespace korvelle::app::commands
