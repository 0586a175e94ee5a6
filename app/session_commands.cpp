// Commands on the engine session that touch no file: limits, queries, pages, listing and counts.

#include "app/commands.h"
#include "base/try.h"
#include "engine/records.h"

namespace korvelle::app::commands {

void configure(Context& context, const Args& args, const Answer& answer) {
    auto limits = args.record<engine::Limits>("limits", engine::read_limits);
    if (!limits) {
        return answer.error(limits.error());
    }
    auto stored = context.state.limits.lock();
    if (!stored) {
        return answer.error(stored.error());
    }
    **stored = *limits;  // checked only when a session is made from them
    answer.value("null");
}

void cancel_query(Context& context, const Args& args, const Answer& answer) {
    auto id = args.u32("id");
    if (!id) {
        return answer.error(id.error());
    }
    auto running = context.state.running->lock();
    if (!running) {
        return answer.error(running.error());
    }
    if (const std::optional<Running>& entry = **running; entry && entry->id == *id) {
        entry->interrupt->interrupt();
    }
    answer.value("null");
}

void run_query(Context& context, const Args& args, const Answer& answer) {
    auto sql = args.text("sql");
    if (!sql) {
        return answer.error(sql.error());
    }
    auto id = args.u32("id");
    if (!id) {
        return answer.error(id.error());
    }
    std::shared_ptr<RunningSlot> running = context.state.running;
    with_session<engine::Preview>(
        context,
        [running, sql = std::move(*sql),
         id = *id](engine::Session& session) -> Result<engine::Preview> {
            {
                auto slot = KORVELLE_TRY(running->lock());
                *slot = Running{id, session.interrupt_handle()};
            }
            auto preview = session.run(sql);
            auto slot = KORVELLE_TRY(running->lock());
            (*slot).reset();
            return preview;
        },
        answer_with<engine::Preview>(
            answer, [](const engine::Preview& preview) { return engine::to_text(preview); }));
}

void fetch_rows(Context& context, const Args& args, const Answer& answer) {
    auto offset = args.u64("offset");
    if (!offset) {
        return answer.error(offset.error());
    }
    auto sort = args.optional_record<engine::Sort>("sort", engine::read_sort);
    if (!sort) {
        return answer.error(sort.error());
    }
    // The page's JSON text is megabytes for wide rows: it is written as the rows are read and
    // moved, not copied, into the answer.
    with_session<std::string>(
        context,
        [offset = *offset, sort = *sort](engine::Session& session) {
            return session.page_text(offset, sort);
        },
        [answer](Result<std::string> text) {
            if (text) {
                answer.value(std::move(*text));
            } else {
                answer.error(text.error());
            }
        });
}

void tables(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    with_session<std::vector<engine::Dataset>>(
        context, [](engine::Session& session) { return session.tables(); },
        answer_with<std::vector<engine::Dataset>>(
            answer, [](const std::vector<engine::Dataset>& datasets) {
                return engine::to_text(engine::to_json(datasets));
            }));
}

void count_rows(Context& context, const Args& args, const Answer& answer) {
    auto name = args.text("name");
    if (!name) {
        return answer.error(name.error());
    }
    with_session<std::uint64_t>(
        context,
        [name = std::move(*name)](engine::Session& session) { return session.count(name); },
        answer_with<std::uint64_t>(
            answer, [](const std::uint64_t& count) { return std::to_string(count); }));
}

}  // namespace korvelle::app::commands
