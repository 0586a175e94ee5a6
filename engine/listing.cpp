// Row counts and the listing of the session's tables.
#include <fmt/format.h>

#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/detail/text.h"
#include "engine/rules.h"
#include "engine/session.h"

namespace korvelle::engine {

namespace {

// The user tables, from DuckDB's catalog table functions: information_schema.tables reads the
// views through the bare name `duckdb_views`, which a user table of that name would shadow. The
// rows are those of the view: tables, and views that are not internal.
constexpr const char* kUserTables =
    "SELECT table_name FROM (SELECT schema_name, table_name FROM duckdb_tables() UNION ALL "
    "SELECT schema_name, view_name FROM duckdb_views() WHERE NOT internal)\n"
    "             WHERE schema_name='main' AND table_name NOT IN ('_ko_result', '_ko_sorted') "
    "ORDER BY table_name";

}  // namespace

tl::expected<std::uint64_t, std::string> Session::count(std::string_view name) {
    KORVELLE_TRY(validate(name));
    return detail::count(state_->db(), fmt::format("SELECT count(*) FROM \"{}\"", name));
}

tl::expected<std::vector<Dataset>, std::string> Session::tables() {
    State& state = *state_;
    detail::Result result;
    KORVELLE_TRY(detail::execute(state.db(), kUserTables, {}, result));
    auto rows = KORVELLE_TRY(detail::text_rows(result, 1));
    std::vector<Dataset> datasets;
    datasets.reserve(rows.size());
    for (auto& row : rows) {
        if (!row[0]) {
            continue;
        }
        Dataset dataset;
        dataset.name = std::move(*row[0]);
        auto columns = KORVELLE_TRY(detail::read_schema(state.db(), dataset.name));
        dataset.columns = std::move(columns);
        auto rows_in_table = KORVELLE_TRY(count(dataset.name));
        dataset.count = rows_in_table;
        const auto entry = state.imported.find(dataset.name);
        dataset.kind = entry != state.imported.end() ? detail::ascii_upper(extension(entry->second))
                                                     : std::string("Sample");
        datasets.push_back(std::move(dataset));
    }
    return datasets;
}

}  // namespace korvelle::engine
