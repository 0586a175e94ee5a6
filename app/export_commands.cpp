// Commands that move data between the application and files named in native dialogs: the result
// export and the SQL text files.

#include "app/commands.h"
#include "app/sql_files.h"
#include "base/try.h"
#include "engine/records.h"

namespace korvelle::app::commands {

namespace {

// Shows the save dialog with one filter for `extension`, proposing `stem`.`extension`.
std::optional<std::filesystem::path> destination(Context& context, const std::string& extension,
                                                 const std::string& stem) {
    return context.dialogs.save(stem + "." + extension, platform::Filter{extension, {extension}});
}

std::string extension_of(engine::Format format) {
    switch (format) {
        case engine::Format::CSV:
            return "csv";
        case engine::Format::JSON:
            return "json";
        case engine::Format::Parquet:
            return "parquet";
    }
    return "csv";
}

}  // namespace

void export_result(Context& context, const Args& args, const Answer& answer) {
    auto format = args.record<engine::Format>("format", engine::read_format);
    if (!format) {
        return answer.error(format.error());
    }
    auto path = destination(context, extension_of(*format), "result");
    if (!path) {
        return answer.value(json_bool(false));  // cancelled: the session is not looked at
    }
    with_session<bool>(
        context,
        [format = *format, path = std::move(*path)](engine::Session& session) -> Result<bool> {
            KORVELLE_TRY(session.export_to(format, path));
            return true;
        },
        answer_with<bool>(answer, json_bool));
}

void read_sql(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    auto chosen = context.dialogs.open(platform::Filter{"SQL", {"sql"}}, false);
    if (chosen.empty()) {
        return answer.value("null");
    }
    background<library::Tab>(
        context, [path = std::move(chosen.front())]() { return read_sql_file(path); },
        answer_with<library::Tab>(answer, [](const library::Tab& tab) { return tab.to_json(); }));
}

void write_sql(Context& context, const Args& args, const Answer& answer) {
    auto sql = args.text("sql");
    if (!sql) {
        return answer.error(sql.error());
    }
    auto path = destination(context, "sql", "query");
    if (!path) {
        return answer.value(json_bool(false));
    }
    background<bool>(
        context,
        [path = std::move(*path), sql = std::move(*sql)]() -> Result<bool> {
            KORVELLE_TRY(write_sql_file(path, sql));
            return true;
        },
        answer_with<bool>(answer, json_bool));
}

}  // namespace korvelle::app::commands
