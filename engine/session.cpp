#include "engine/session.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/try.h"
#include "engine/detail/db.h"
#include "engine/detail/files.h"
#include "engine/detail/state.h"
#include "engine/rules.h"
#include "journal/journal.h"

namespace korvelle::engine {

// The lock is held during the DuckDB call, so detach, and with it the disconnect, waits until the
// call is over. Before attach and after detach the pointer is null and this does nothing.
void Interrupt::interrupt() {
    std::lock_guard guard(lock_);
    if (connection_ != nullptr) {
        duckdb_interrupt(static_cast<duckdb_connection>(connection_));
    }
}

namespace detail {

void Access::attach(Interrupt& handle, duckdb_connection connection) {
    std::lock_guard guard(handle.lock_);
    handle.connection_ = connection;
}

void Access::detach(Interrupt& handle) {
    std::lock_guard guard(handle.lock_);
    handle.connection_ = nullptr;
}

}  // namespace detail

Session::State::~State() {
    imported.clear();
    if (interrupt) {
        detail::Access::detach(*interrupt);
    }
    if (connection.connection != nullptr) {
        duckdb_disconnect(&connection.connection);
    }
    if (connection.database != nullptr) {
        duckdb_close(&connection.database);
    }
    if (!temp.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(temp, ignored);
        journal::settled(temp);
    }
    columns.reset();
}

namespace detail {

std::filesystem::path system_temp_folder() {
    // The variables the standard library's temp_directory_path() looks at, in its order. The
    // folder is not checked here: when it is missing or not a folder, creating the session's own
    // folder inside it fails with the file system's text and the path it tried.
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "/tmp";
}

// The configuration the database opens with. DuckDB starts its worker threads and its threads for
// asynchronous work (I/O read-ahead) as it opens, by default one or more per processor core; the
// session's thread limit is given here, so that no more are ever started, and its memory limit
// and the extension rules with it, so that they hold from the first moment.
tl::expected<void, std::string> open_database(Connection& connection, std::uint32_t memory,
                                              std::uint32_t threads) {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) == DuckDBError) {
        return tl::unexpected(std::string("The database configuration could not be created."));
    }
    const std::string thread_limit = std::to_string(threads);
    const std::string memory_limit = fmt::format("{}MB", memory);
    const std::pair<const char*, const char*> options[] = {
        {"duckdb_api", "capi"},
        {"threads", thread_limit.c_str()},
        {"async_threads", thread_limit.c_str()},
        {"memory_limit", memory_limit.c_str()},
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
    };
    for (const auto& [name, value] : options) {
        if (duckdb_set_config(config, name, value) == DuckDBError) {
            duckdb_destroy_config(&config);
            return tl::unexpected(std::string("The database configuration was refused."));
        }
    }
    char* error = nullptr;
    const duckdb_state opened = duckdb_open_ext(":memory:", &connection.database, config, &error);
    duckdb_destroy_config(&config);
    if (opened == DuckDBError) {
        std::string message = error != nullptr ? error : "The database could not be opened.";
        duckdb_free(error);
        connection.database = nullptr;
        return tl::unexpected(std::move(message));
    }
    if (duckdb_connect(connection.database, &connection.connection) == DuckDBError) {
        connection.connection = nullptr;
        return tl::unexpected(std::string("The database connection could not be opened."));
    }
    return {};
}

tl::expected<Session, std::string> open_session(const std::filesystem::path& parent,
                                                std::uint32_t memory, std::uint32_t threads) {
    if (memory < 128 || memory > 8192 || threads < 1 || threads > 16) {
        return tl::unexpected(std::string("Choose 128–8192 MB memory and 1–16 threads."));
    }
    auto state = std::make_unique<Session::State>();
    auto folder = KORVELLE_TRY(make_private_folder(parent));
    // From here on the state owns the folder and removes it on every failure.
    state->temp = folder;

    auto input = KORVELLE_TRY(sql_path(state->input()));
    auto output = KORVELLE_TRY(sql_path(state->output()));
    auto spill = KORVELLE_TRY(sql_path(state->spill()));

    KORVELLE_TRY(open_database(state->connection, memory, threads));

    const std::string settings = fmt::format(
        "SET autoinstall_known_extensions=false;\n"
        "SET autoload_known_extensions=false;\n"
        "LOAD json; LOAD parquet;\n"
        "SET threads={}; SET memory_limit='{}MB';\n"
        "SET temp_directory={}; SET max_temp_directory_size='4GB';\n"
        "SET allowed_paths=[{},{}];",
        threads, memory, spill, input, output);
    KORVELLE_TRY(batch(state->db(), settings));
    KORVELLE_TRY(
        batch(state->db(), "SET enable_external_access = false;\nSET lock_configuration = true;"));

    state->limits = Limits{memory, threads};
    Access::attach(*state->interrupt, state->db());
    return Access::make(std::move(state));
}

}  // namespace detail

tl::expected<Session, std::string> Session::with_limits(std::uint32_t memory,
                                                        std::uint32_t threads) {
    if (memory < 128 || memory > 8192 || threads < 1 || threads > 16) {
        return tl::unexpected(std::string("Choose 128–8192 MB memory and 1–16 threads."));
    }
    return detail::open_session(detail::system_temp_folder(), memory, threads);
}

// A moved-from Session holds a null state_, so its accessors must not be called. Move assignment
// destroys the State it replaces, which closes that database and removes its folder.
Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// The reference points into the State, so it survives a move of the Session but not its
// destruction.
const std::map<std::string, std::filesystem::path>& Session::imported() const {
    return state_->imported;
}
Limits Session::limits() const {
    return state_->limits;
}
bool Session::has_sample() const {
    return state_->sample;
}
const std::optional<std::vector<Column>>& Session::columns() const {
    return state_->columns;
}
const std::filesystem::path& Session::temp_path() const {
    return state_->temp;
}
std::shared_ptr<Interrupt> Session::interrupt_handle() const {
    return state_->interrupt;
}

}  // namespace korvelle::engine
