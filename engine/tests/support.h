// Helpers of the engine tests: a session with the default limits, engine calls on a thread with
// the application's 8 MiB stack and an unsealed DuckDB for fixtures; scratch folders and files
// come from the shared test support.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session.h"
#include "testing/files.h"

namespace korvelle::engine::testing {

// The stack size of the threads that run engine calls in the application.
inline constexpr std::size_t kEngineStack = ::korvelle::testing::worker_stack_bytes;

// Runs `body` on a new thread with an 8 MiB stack and waits for it.
void on_engine_stack(const std::function<void()>& body);

using ::korvelle::testing::read_file;
using ::korvelle::testing::Scratch;
using ::korvelle::testing::write_file;

// A session with the application's default limits (512 MB, 2 threads); throws when none can be
// made, which fails the test it runs in.
Session open_session();

// Runs statements in a separate, unsealed in-memory DuckDB (to write Parquet fixtures, or to read
// back exported files) and answers the first cell of the last statement's first row as text.
std::string plain_duckdb(const std::string& sql);
// Names of the entries of a folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder);

}  // namespace korvelle::engine::testing
