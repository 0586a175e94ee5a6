#pragma once
// Scratch folders and whole-file reads and writes for the tests of every folder.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvelle::testing {

// A fresh private folder under the system's temporary directory ("korvelle-test-" and six random
// characters), removed with everything in it when the scratch goes, even where a test took away
// the owner's permissions on it.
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

// Writes the bytes to the file, replacing it and making its parent folders; answers the path.
// Throws when the file cannot be written.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The stack size of the application's worker threads.
inline constexpr std::size_t worker_stack_bytes = std::size_t{8} << 20;

// Runs `body` on a new thread with a worker's 8 MiB stack and waits for it. Answers false when the
// thread could not be started.
bool on_worker_stack(const std::function<void()>& body);

}  // namespace korvelle::testing
