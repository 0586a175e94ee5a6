// The query engine's session: a private, sealed, in-memory DuckDB database with one connection, its
// own temporary folder, the imported tables and the current query result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine/records.h"
#include "engine/source.h"

namespace korvelle::engine {

namespace detail {
struct Access;
}

// Interrupts the statement running on a session's connection, from any thread. Shared between the
// session and whoever wants to cancel; inert once the session has gone.
class Interrupt {
  public:
    // Makes the running statement fail with DuckDB's interruption error; no effect when nothing
    // runs or when the connection is closed.
    void interrupt();

  private:
    friend struct detail::Access;
    std::mutex lock_;
    void* connection_ = nullptr;  // the raw DuckDB connection, cleared when it is closed
};

class Session {
  public:
    // Builds a session under the given memory (megabytes, 128-8192) and thread (1-16) limits.
    static tl::expected<Session, std::string> with_limits(std::uint32_t memory,
                                                          std::uint32_t threads);

    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Closes the connection, then removes the temporary folder.
    ~Session();

    // Runs one read query into the snapshot and answers its columns, first page and row count.
    tl::expected<Preview, std::string> run(std::string_view sql);
    // A page of 100 rows of the snapshot from the given row offset, optionally sorted.
    tl::expected<std::vector<Row>, std::string> page(std::uint64_t offset,
                                                     const std::optional<Sort>& sort);
    // The JSON text of the same page (to_text of its rows), written as the rows are read.
    tl::expected<std::string, std::string> page_text(std::uint64_t offset,
                                                     const std::optional<Sort>& sort);
    // Writes the snapshot to a new file at the destination; never replaces an existing file.
    // (`export` is a keyword, hence the name.)
    tl::expected<void, std::string> export_to(Format format,
                                              const std::filesystem::path& destination);

    // Imports each (table name, source) pair as a new table, all together or none; closes every
    // source before it returns.
    tl::expected<void, std::string> import_files(std::vector<std::pair<std::string, Source>> files);
    // Reads an imported table again from its file, replacing its content.
    tl::expected<void, std::string> reload(std::string_view name);
    // Drops an imported table.
    tl::expected<void, std::string> remove(std::string_view name);
    // Creates the sample tables customers and orders.
    tl::expected<void, std::string> sample();

    // Row count of one table.
    tl::expected<std::uint64_t, std::string> count(std::string_view name);
    // Every user table with its columns, row count and kind, in name order.
    tl::expected<std::vector<Dataset>, std::string> tables();

    // Imported table names and the canonical paths of their files, ordered by name.
    const std::map<std::string, std::filesystem::path>& imported() const;
    // The limits the session was built with.
    Limits limits() const;
    // Whether the sample tables were created.
    bool has_sample() const;
    // Columns of the current result; absent when there is none.
    const std::optional<std::vector<Column>>& columns() const;
    // The session's private temporary folder (removed with the session).
    const std::filesystem::path& temp_path() const;
    // The shared interrupt handle of the connection.
    std::shared_ptr<Interrupt> interrupt_handle() const;

    struct State;

  private:
    explicit Session(std::unique_ptr<State> state);
    // Imports one source as a table inside a transaction the caller opened; leaves the source
    // open and the imported map untouched.
    tl::expected<void, std::string> import(std::string_view name, Source& source, bool replace);

    friend struct detail::Access;

    std::unique_ptr<State> state_;
};

}  // namespace korvelle::engine
