// File-system steps of the engine: private folders and temporary files noted in the run's journal,
// and streaming copies. Descriptors, flushing and moves without replacing are base's.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "base/fd.h"
#include "base/new_file.h"

namespace korvelle::engine::detail {

// Creates a new owner-only (0700) folder with a temporary name inside `parent`, drawing another
// name on a clash. Fails with the system's text, " at path " and the quoted path.
tl::expected<std::filesystem::path, std::string> make_private_folder(
    const std::filesystem::path& parent);

// Which side of a copy failed, with the system's error number.
struct CopyError {
    bool writing = false;
    int error = 0;
};

// Starts the storage device's writing of a file's data while the file is being written, a few
// megabytes at a time, for a file that is flushed when complete: the flush then has little left
// to wait for. Failures are left for that flush to report.
class Writeback {
  public:
    explicit Writeback(int fd) : fd_(fd) {}
    // Tells that the file now holds `length` bytes, written from its start.
    void advance(unsigned long long length);

  private:
    int fd_;
    unsigned long long started_ = 0;
};

// Starts the storage device's writing of a file that another writer fills, from a thread of its
// own, until stopped: every 8 MB of growth it starts the writing of what the file holds, up to its
// last megabyte, which is still being written. It only hints: whatever it misses, and whatever the
// writer changes later, the final flush writes.
class BackgroundWriteback {
  public:
    explicit BackgroundWriteback(int fd);
    BackgroundWriteback(const BackgroundWriteback&) = delete;
    BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;
    ~BackgroundWriteback() { stop(); }
    void stop();

  private:
    void follow();

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// Creates base's new file in `folder`, drawing another name on a clash, noted in the run's
// journal from before it exists until it is removed or moved into place. Fails with the system's
// text, " at path " and the quoted path.
tl::expected<base::NewFile, std::string> make_temporary_file(const std::filesystem::path& folder);

// Gives the file open as `fd` the further name `name` (a hard link to that very file, whatever
// happened to its first name meanwhile); fails when anything exists at `name`, or when the two
// are on different file systems. Answers 0 or the error number.
int link_descriptor(int fd, const std::filesystem::path& name);

// Whether `path` names the file open as `fd`.
bool same_file(int fd, const std::filesystem::path& path);

// Reserves room for the first `size` bytes of `fd` without changing its length, so that a copy
// into it finds its space allocated in one step. Only a hint: a file system that cannot do it, or
// a disk without that much room, is left to the copy, which reports a shortage itself.
void reserve(int fd, unsigned long long size);

// Copies from the current position of `from` to its end into `to` (at its current position),
// in the kernel where it can, handing `writeback` what it wrote when given one. Answers the
// number of bytes copied.
tl::expected<unsigned long long, CopyError> copy_all(int from, int to,
                                                     Writeback* writeback = nullptr);

// Fills the new, empty file `to` with the content of `from` from its current position to its end:
// a clone of the whole file where the file system can share its blocks, else a copy into room
// reserved first. Answers the number of bytes copied.
tl::expected<unsigned long long, CopyError> copy_file_into(int from, int to);

}  // namespace korvelle::engine::detail
