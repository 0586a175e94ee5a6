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
    // For `csv` and `result` the dialog proposes `result.csv`. An empty result is what both
    // callers treat as cancelled.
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
    // Reached only by a value outside the enumeration.
    return "csv";
}

}  // namespace

Result<Outcome> export_result(Context& context, const Args& args) {
    auto format = KORVELLE_TRY(args.record<engine::Format>("format", engine::read_format));
    auto path = destination(context, extension_of(format), "result");
    if (!path) {
        return json_bool(false);  // cancelled: the session is not looked at
    }
    return with_session(
        context,
        [format, path = std::move(*path)](engine::Session& session) -> Result<std::string> {
            KORVELLE_TRY(session.export_to(format, path));
            return json_bool(true);
        });
}

Result<Outcome> read_sql(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    auto chosen = context.dialogs.open(platform::Filter{"SQL", {"sql"}}, false);
    if (chosen.empty()) {
        return json_null();
    }
    auto tab = KORVELLE_TRY(
        background<library::Tab>(context, [&chosen]() { return read_sql_file(chosen.front()); }));
    return tab.to_json();
}

Result<Outcome> write_sql(Context& context, const Args& args) {
    auto sql = KORVELLE_TRY(args.text("sql"));
    auto path = destination(context, "sql", "query");
    if (!path) {
        return json_bool(false);
    }
    KORVELLE_TRY(background<void>(context, [&]() { return write_sql_file(*path, sql); }));
    return json_bool(true);
}

}  // namespace korvelle::app::commands
