// Commands that bring data files into the session: choosing them (dialog, drop or a recent entry),
// importing them as tables, reloading or removing a table, and the sample tables.

#include <memory>
#include <utility>

#include "app/commands.h"
#include "base/try.h"
#include "engine/rules.h"
#include "library/library.h"

namespace korvelle::app::commands {

namespace {

// Only the dialog applies this filter; dropped paths go to `Source::open` without it.
const platform::Filter kDataFiles{"Data files",
                                  {engine::kDataExtensions.begin(), engine::kDataExtensions.end()}};

// Opens the chosen files (or the recent entry) and makes them the pending list.
Result<std::vector<std::string>> open_pending(Context& context,
                                              const std::vector<std::filesystem::path>& chosen,
                                              std::optional<std::uint64_t> recent) {
    // Collected in a local list first, so a failure leaves the pending list untouched: if the
    // second of three files does not open, an earlier pick can still be imported.
    std::vector<engine::Source> opened;
    if (recent) {
        auto read = KORVELLE_TRY(read_library(context));
        const auto& entries = read.second.recent;
        // `recent` is a zero-based position in the library as read just now: with three entries, 0
        // to 2 are accepted and 3 is refused.
        if (*recent >= entries.size()) {
            return tl::unexpected(std::string("Choose a recent file."));
        }
        auto source = KORVELLE_TRY(engine::Source::reopen(entries[*recent]));
        opened.push_back(std::move(source));
    } else {
        for (const auto& path : chosen) {
            auto source = KORVELLE_TRY(engine::Source::open(path));  // closes what this call opened
            opened.push_back(std::move(source));
        }
    }
    // Taken before the sources are moved away, and in their order, because `import_files` later
    // matches names to files by position.
    std::vector<std::string> names;
    names.reserve(opened.size());
    for (const auto& source : opened) {
        names.push_back(source.name());
    }
    // Locked only once the files are open, so no file is opened under the lock. An empty choice is
    // stored as well: after a cancelled dialog nothing is pending.
    auto pending = KORVELLE_TRY(context.state.sources.lock());
    *pending = std::move(opened);  // the sources it held are closed
    return names;
}

}  // namespace

Result<Outcome> pick_files(Context& context, const Args& args) {
    auto dropped = KORVELLE_TRY(args.boolean("dropped"));
    auto recent = KORVELLE_TRY(args.optional_u64("recent"));
    std::vector<std::filesystem::path> chosen;
    // A recent entry takes precedence over `dropped`: neither the dialog nor the drop slot is
    // touched, and dropped paths stay for a later pick.
    if (!recent) {
        if (dropped) {
            auto slot = KORVELLE_TRY(context.state.dropped.lock());
            // Emptying the slot lets one drop serve one pick. The lock ends with this block,
            // before any file is opened.
            chosen = std::exchange(*slot, {});
        } else {
            chosen = context.dialogs.open(kDataFiles, true);
        }
    }
    auto names = KORVELLE_TRY(background<std::vector<std::string>>(
        context, [&]() { return open_pending(context, chosen, recent); }));
    return json_texts(names);
}

Result<Outcome> import_files(Context& context, const Args& args) {
    // Both arguments are decoded before the slot is emptied, so a call with bad arguments leaves
    // the pending files in place.
    auto names = KORVELLE_TRY(args.texts("names"));
    auto remember = KORVELLE_TRY(args.boolean("remember"));
    // The pending files are taken before any check: a refused import needs a new pick.
    auto pending = std::make_shared<std::vector<engine::Source>>();
    {
        auto slot = KORVELLE_TRY(context.state.sources.lock());
        *pending = std::exchange(*slot, {});
    }
    // The test for empty is needed besides the sizes: no files and no names would match as 0 and
    // 0. Two files with one name are refused, and their sources are dropped.
    if (pending->empty() || pending->size() != names.size()) {
        pending->clear();
        return tl::unexpected(std::string("Select files first."));
    }
    // Copied now because the step below moves the sources into the session, while the paths are
    // still needed afterwards for the library.
    std::vector<std::filesystem::path> paths;
    paths.reserve(pending->size());
    for (const auto& source : *pending) {
        paths.push_back(source.path());
    }
    // The step may run after this function has returned, so it owns its data; only `context` is a
    // reference and must outlive it. The sources sit behind a shared pointer, through which the
    // step can move them out although its own captures are const.
    return with_session(context,
                        [&context, pending, names = std::move(names), paths = std::move(paths),
                         remember](engine::Session& session) -> Result<std::string> {
                            std::vector<std::pair<std::string, engine::Source>> files;
                            files.reserve(pending->size());
                            for (std::size_t i = 0; i < pending->size(); ++i) {
                                files.emplace_back(names[i], std::move((*pending)[i]));
                            }
                            pending->clear();
                            // A failed import returns here, so its paths are never remembered.
                            KORVELLE_TRY(session.import_files(std::move(files)));
                            if (!remember) {
                                return json_bool(true);
                            }
                            // The tables stay whatever happens here; a failure only answers false.
                            auto remembered =
                                update_library(context, [&](library::Library& library) {
                                    // All paths go into one update, in the order they were picked,
                                    // so the library file gains them together or not at all.
                                    for (const auto& path : paths) {
                                        library.remember(path);
                                    }
                                    return Result<void>();
                                });
                            return json_bool(remembered.has_value());
                        });
}

Result<Outcome> update_table(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    auto reload = KORVELLE_TRY(args.boolean("reload"));
    return with_session(
        context, [name = std::move(name), reload](engine::Session& session) -> Result<std::string> {
            // One flag selects between two opposite operations: true reloads the named table,
            // false removes it. Either failure becomes the answer to the call.
            KORVELLE_TRY(reload ? session.reload(name) : session.remove(name));
            return json_null();
        });
}

Result<Outcome> load_sample(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    return with_session(context, [](engine::Session& session) -> Result<std::string> {
        KORVELLE_TRY(session.sample());
        return json_null();
    });
}

}  // namespace korvelle::app::commands
