// Commands that bring data files into the session: choosing them (dialog, drop or a recent entry),
// importing them as tables, reloading or removing a table, and the sample tables.

#include <memory>
#include <utility>

#include "app/commands.h"
#include "base/try.h"
#include "library/library.h"

namespace korvelle::app::commands {

namespace {

const platform::Filter kDataFiles{"Data files",
                                  {"csv", "tsv", "json", "jsonl", "ndjson", "parquet"}};

// Opens the chosen files (or the recent entry) and makes them the pending list.
Result<std::vector<std::string>> open_pending(Context& context,
                                              const std::vector<std::filesystem::path>& chosen,
                                              std::optional<std::uint64_t> recent) {
    std::vector<engine::Source> opened;
    if (recent) {
        auto read = KORVELLE_TRY(read_library(context));
        const auto& entries = read.second.recent;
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
    std::vector<std::string> names;
    names.reserve(opened.size());
    for (const auto& source : opened) {
        names.push_back(source.name());
    }
    auto pending = KORVELLE_TRY(context.state.sources.lock());
    *pending = std::move(opened);  // the sources it held are closed
    return names;
}

}  // namespace

void pick_files(Context& context, const Args& args, const Answer& answer) {
    auto dropped = args.boolean("dropped");
    if (!dropped) {
        return answer.error(dropped.error());
    }
    auto recent = args.optional_u64("recent");
    if (!recent) {
        return answer.error(recent.error());
    }
    std::vector<std::filesystem::path> chosen;
    if (!*recent) {
        if (*dropped) {
            auto slot = context.state.dropped.lock();
            if (!slot) {
                return answer.error(slot.error());
            }
            chosen = std::exchange(**slot, {});
        } else {
            chosen = context.dialogs.open(kDataFiles, true);
        }
    }
    background<std::vector<std::string>>(
        context,
        [&context, chosen = std::move(chosen), recent = *recent]() {
            return open_pending(context, chosen, recent);
        },
        answer_with<std::vector<std::string>>(answer, json_texts));
}

void import_files(Context& context, const Args& args, const Answer& answer) {
    auto names = args.texts("names");
    if (!names) {
        return answer.error(names.error());
    }
    auto remember = args.boolean("remember");
    if (!remember) {
        return answer.error(remember.error());
    }
    // The pending files are taken before any check: a refused import needs a new pick.
    auto pending = std::make_shared<std::vector<engine::Source>>();
    {
        auto slot = context.state.sources.lock();
        if (!slot) {
            return answer.error(slot.error());
        }
        *pending = std::exchange(**slot, {});
    }
    if (pending->empty() || pending->size() != names->size()) {
        pending->clear();
        return answer.error("Select files first.");
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(pending->size());
    for (const auto& source : *pending) {
        paths.push_back(source.path());
    }
    with_session<bool>(
        context,
        [&context, pending, names = std::move(*names), paths = std::move(paths),
         remember = *remember](engine::Session& session) -> Result<bool> {
            std::vector<std::pair<std::string, engine::Source>> files;
            files.reserve(pending->size());
            for (std::size_t i = 0; i < pending->size(); ++i) {
                files.emplace_back(names[i], std::move((*pending)[i]));
            }
            pending->clear();
            KORVELLE_TRY(session.import_files(std::move(files)));
            if (!remember) {
                return true;
            }
            // The tables stay whatever happens here; a failure only answers false.
            auto remembered = update_library(context, [&](library::Library& library) {
                for (const auto& path : paths) {
                    library.remember(path);
                }
                return Result<void>();
            });
            return remembered.has_value();
        },
        answer_with<bool>(answer, json_bool));
}

void update_table(Context& context, const Args& args, const Answer& answer) {
    auto name = args.text("name");
    if (!name) {
        return answer.error(name.error());
    }
    auto reload = args.boolean("reload");
    if (!reload) {
        return answer.error(reload.error());
    }
    with_session<void>(
        context,
        [name = std::move(*name), reload = *reload](engine::Session& session) {
            return reload ? session.reload(name) : session.remove(name);
        },
        answer_null(answer));
}

void load_sample(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    with_session<void>(
        context, [](engine::Session& session) { return session.sample(); }, answer_null(answer));
}

}  // namespace korvelle::app::commands
