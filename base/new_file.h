#pragma once
// A new file written under a temporary name in the folder where it belongs, and given its name
// only once it is complete and flushed: whoever finds it there finds it whole.

#include <filesystem>

#include <tl/expected.hpp>

#include "base/fd.h"

namespace korvelle::base {

// The temporary file of one write (see `make_temporary_file`), removed when it goes unless it
// was committed: moved to its destination, after which the folder's entries are flushed so that
// the move outlives a loss of power. `notes` hears of the path before it exists and again once it
// no longer needs removing (removed, or moved into place).
//
// The sequence is: create, write through `fd()`, `flush()`, then `commit_new` or
// `commit_replacing`. A failed step leaves the file to be removed when it goes.
class NewFile {
  public:
    static tl::expected<NewFile, CreateError> create(const std::filesystem::path& folder,
                                                     CreationNotes notes = {});

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { remove(); }

    // The temporary file's path; empty once committed or removed.
    const std::filesystem::path& path() const { return path_; }
    // The descriptor open for writing; -1 once closed.
    int fd() const { return fd_.get(); }
    // Flushes the data and metadata written so far to the storage device; answers 0 or the
    // error number.
    int flush() const { return base::flush(fd_.get()); }
    // Closes the descriptor ahead of the commit, for a caller that wants to hear of a failed
    // close; the file stays. Answers 0 or the error number.
    int close() { return fd_.reset(); }

    // Moves the file to `destination`, failing when anything exists there: nothing is replaced.
    // Answers 0 or the error number; on failure the file is still this one's to remove.
    int commit_new(const std::filesystem::path& destination);
    // Renames the file to `destination`, replacing what is there in one step. Answers as above.
    int commit_replacing(const std::filesystem::path& destination);

    // Closes and removes the file now, unless it was committed (also done when it goes).
    void remove();

  private:
    NewFile(TemporaryFile file, CreationNotes notes)
        : path_(std::move(file.path)), fd_(std::move(file.fd)), notes_(notes) {}
    // What follows a move into place that answered `error`.
    int committed(int error);
    // Tells the notes that the path no longer needs removing, and lets go of it.
    void settle();

    std::filesystem::path path_;
    Fd fd_;
    CreationNotes notes_;
};

}  // namespace korvelle::base
