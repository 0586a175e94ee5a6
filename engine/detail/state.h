// The inside of a Session, shared by the engine's own source files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <duckdb.h>
#include <tl/expected.hpp>

#include "engine/detail/db.h"
#include "engine/records.h"
#include "engine/session.h"

namespace korvelle::engine {

// The database and its one connection.
struct Connection {
    duckdb_database database = nullptr;
    duckdb_connection connection = nullptr;
};

// Fields in the order in which they are released.
struct Session::State {
    std::map<std::string, std::filesystem::path> imported;
    Connection connection;
    std::filesystem::path temp;
    std::optional<std::vector<Column>> columns;
    std::optional<Sort> sort;
    // For each column of the current result, whether its text may be longer than a page shows
    // (so the page has DuckDB cut it); set with `columns`.
    std::vector<bool> long_text;
    // Whether the text of a row's cells is known to be short enough for a page to put them in one
    // list; set with `columns`.
    bool listed = false;
    Limits limits;
    bool sample = false;
    std::shared_ptr<Interrupt> interrupt = std::make_shared<Interrupt>();

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    duckdb_connection db() const { return connection.connection; }
    std::filesystem::path input() const { return temp / "input"; }
    std::filesystem::path output() const { return temp / "output"; }
    std::filesystem::path spill() const { return temp / "spill"; }
};

namespace detail {

struct Access {
    static Session::State& state(Session& session) { return *session.state_; }
    static Session make(std::unique_ptr<Session::State> state) { return Session(std::move(state)); }
    static void attach(Interrupt& handle, duckdb_connection connection);
    static void detach(Interrupt& handle);
};

// The system's temporary folder as the environment names it (TMPDIR and its fellows, else /tmp),
// whether or not it exists.
std::filesystem::path system_temp_folder();

// Opens the in-memory database and its one connection, the limits given in the configuration it
// opens with (before any statement runs). On failure the parts opened stay in `connection` for
// their owner to close.
tl::expected<void, std::string> open_database(Connection& connection, std::uint32_t memory,
                                              std::uint32_t threads);

// Builds a session whose private folder is created inside `parent`.
tl::expected<Session, std::string> open_session(const std::filesystem::path& parent,
                                                std::uint32_t memory, std::uint32_t threads);

// Runs the query of a page of 100 rows of the current result, as text cells, building or dropping
// the sorted copy as the sort asks.
tl::expected<void, std::string> read_window(Session::State& state, std::uint64_t offset,
                                            const std::optional<Sort>& sort, Result& result);

// The number of exports, since the process started, whose file DuckDB wrote beside the destination
// itself (no copy made afterwards), for the tests that tell the two ways apart.
std::uint64_t exports_written_in_place();

// The column reader on a raw connection.
tl::expected<std::vector<Column>, std::string> read_schema(duckdb_connection connection,
                                                           std::string_view table);

}  // namespace detail
}  // namespace korvelle::engine
