// Helpers of the engine tests: engine calls on a thread with the application's 8 MiB stack, a
// scratch folder per test and small generated data files.
#pragma once

#include <pthread.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvelle::engine::testing {

// The stack size of the threads that run engine calls in the application.
inline constexpr std::size_t kEngineStack = std::size_t{8} << 20;

// Runs `body` on a new thread with an 8 MiB stack and waits for it.
void on_engine_stack(const std::function<void()>& body);

// A fresh folder under the system temporary directory, removed with everything in it.
class Scratch {
  public:
    Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Writes the bytes to the file, replacing it.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of a file.
std::string read_file(const std::filesystem::path& path);
// Runs statements in a separate, unsealed in-memory DuckDB (to write Parquet fixtures, or to read
// back exported files) and answers the first cell of the last statement's first row as text.
std::string plain_duckdb(const std::string& sql);
// Names of the entries of a folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder);

}  // namespace korvelle::engine::testing
