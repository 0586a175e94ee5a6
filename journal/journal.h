#pragma once
// The journal of what this run creates outside its process: session folders and temporary files
// beside destinations. Each path is noted before it is created and settled once it no longer
// needs removing (not created after all, removed, or moved into place).
//
// Once `open` has run, the notes also go to a file of this run in the given folder, which the run
// holds an advisory lock on for its whole life. A later run's `open` takes every such file whose
// lock is free (its run has ended, however), removes what it lists as unsettled and then the file.
// Before `open`, and when the file cannot be written, the notes are kept in memory only. Any
// thread.

#include <cstddef>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "base/fd.h"

namespace korvelle::journal {

// Notes `path` as about to be created by this run.
void creating(const std::filesystem::path& path);
// Notes that `path` no longer needs removing.
void settled(const std::filesystem::path& path);

// The notes for base's makers of temporary files and folders: each path noted before it is
// created, and settled when it was not created after all. What was made is settled by the caller.
base::CreationNotes notes();

// Settles a noted path when it goes out of scope.
class Noted {
  public:
    explicit Noted(std::filesystem::path path) : path_(std::move(path)) {}
    Noted(const Noted&) = delete;
    Noted& operator=(const Noted&) = delete;
    ~Noted() { settled(path_); }

  private:
    std::filesystem::path path_;
};

// Removes what ended runs left (see above), then starts this run's file in `folder` (created
// owner-only when missing). Answers how many leftover paths were removed; fails with the system's
// text when this run's file cannot be made, in which case the notes stay in memory.
[[nodiscard]] tl::expected<std::size_t, std::string> open(const std::filesystem::path& folder);

// A journal file of an ended run larger than this is not read. A note is a path and a few bytes,
// two for each temporary file, so a run writes this much only after thousands of files.
inline constexpr std::size_t kMaxJournalBytes = std::size_t{1} << 20;

// Removes what the files of ended runs in `folder` list as unsettled, then those files; a file a
// live run holds, and anything that is not a regular file, stays. A file that is no journal (one
// that does not parse, or too large for one) lists nothing and is removed. Answers how many
// paths were removed. `open` begins with this.
std::size_t clean(const std::filesystem::path& folder);

// Before the process exits: removes every path still unsettled (folders with all they hold).
void remove_unsettled();

// Unsettled paths, for tests.
std::size_t unsettled();

}  // namespace korvelle::journal
