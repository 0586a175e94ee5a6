// Commands on the engine session that touch no file: limits, queries, pages, listing and counts.

#include "app/commands.h"
#include "base/try.h"
#include "engine/records.h"

namespace korvelle::app::commands {

// Changes the limits for a session made later by lock_session. One already in the slot keeps those
// it was created with.
Result<Outcome> configure(Context& context, const Args& args) {
    auto limits = KORVELLE_TRY(args.record<engine::Limits>("limits", engine::read_limits));
    auto stored = KORVELLE_TRY(context.state.limits.lock());
    *stored = limits;  // checked only when a session is made from them
    return json_null();
}

// Takes the running slot's lock and not the session's, which run_query holds for the whole query,
// so a cancel can get through while the query runs. The id must match: a cancel for query 7 that
// arrives while 8 is running does nothing and still succeeds.
Result<Outcome> cancel_query(Context& context, const Args& args) {
    auto id = KORVELLE_TRY(args.u32("id"));
    auto running = KORVELLE_TRY(context.state.running->lock());
    if (const std::optional<Running>& entry = *running; entry && entry->id == id) {
        entry->interrupt->interrupt();
    }
    return json_null();
}

Result<Outcome> run_query(Context& context, const Args& args) {
    auto sql = KORVELLE_TRY(args.text("sql"));
    auto id = KORVELLE_TRY(args.u32("id"));
    std::shared_ptr<RunningSlot> running = context.state.running;
    return with_session(
        context,
        [running, sql = std::move(sql), id](engine::Session& session) -> Result<std::string> {
            {
                // The inner block gives this lock up before the query starts. Held any longer, it
                // would make cancel_query wait for the very query it should interrupt.
                auto slot = KORVELLE_TRY(running->lock());
                *slot = Running{id, session.interrupt_handle()};
            }
            // The result is kept unexamined until the slot has been cleared. Returning a failure
            // straight away would leave a finished query's entry behind for a later cancel to
            // match.
            auto ran = session.run(sql);
            auto slot = KORVELLE_TRY(running->lock());
            (*slot).reset();
            auto preview = KORVELLE_TRY(std::move(ran));
            return engine::to_text(preview);
        });
}

Result<Outcome> fetch_rows(Context& context, const Args& args) {
    auto offset = KORVELLE_TRY(args.u64("offset"));
    auto sort = KORVELLE_TRY(args.optional_record<engine::Sort>("sort", engine::read_sort));
    // The page's JSON text is megabytes for wide rows: it is written as the rows are read and
    // moved, not copied, into the answer.
    return with_session(context, [offset, sort](engine::Session& session) -> Result<std::string> {
        // Sorting is optional, and the page text is returned as the session wrote it, with no
        // further conversion.
        return session.page_text(offset, sort);
    });
}

Result<Outcome> tables(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    return with_session(context, [](engine::Session& session) -> Result<std::string> {
        auto datasets = KORVELLE_TRY(session.tables());
        return engine::to_text(engine::to_json(datasets));
    });
}

Result<Outcome> count_rows(Context& context, const Args& args) {
    auto name = KORVELLE_TRY(args.text("name"));
    return with_session(context,
                        [name = std::move(name)](engine::Session& session) -> Result<std::string> {
                            // The answer is the bare number as text, with no object around it.
                            auto count = KORVELLE_TRY(session.count(name));
                            return std::to_string(count);
                        });
}

}  // namespace korvelle::app::commands
