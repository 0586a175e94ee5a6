#pragma once
// An owned file descriptor, and the file-system steps every folder of the back end takes the same
// way: temporary names, new files that never replace anything, flushing, whole reads and writes.
// Failures are error numbers (0 for success); the system's text for one is `error_text`.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace korvelle::base {

// An open file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor; answers the error number of the close, or 0.
    int reset();

  private:
    int fd_ = -1;
};

// The system's text for an error number.
std::string error_text(int error);

// The system's text for `error`, " at path " and the path in double quotes, as it is.
std::string error_at_path(int error, const std::filesystem::path& path);

// ".tmp" followed by six random ASCII letters or digits.
std::string temporary_name();
// Whether `name` has that form.
bool is_temporary_name(std::string_view name);

// Told of each path before it is created and of a path that was not created after all (either
// may be empty), so that a caller can keep a record of what exists for it.
struct CreationNotes {
    void (*creating)(const std::filesystem::path&) = nullptr;
    void (*settled)(const std::filesystem::path&) = nullptr;
};

// Why a new file or folder could not be made: the error number and the last path tried.
struct CreateError {
    int error = 0;
    std::filesystem::path path;
};

// A new owner-only (0600) file with a temporary name, open for writing.
struct TemporaryFile {
    std::filesystem::path path;
    Fd fd;
};

// Creates the temporary file in `folder` (exclusively, close-on-exec, mode exactly 0600 whatever
// the file-creation mask), drawing another name on a clash. The caller removes it or moves it
// into place (`NewFile` in new_file.h does either); `notes` hears of the path before it exists.
tl::expected<TemporaryFile, CreateError> make_temporary_file(const std::filesystem::path& folder,
                                                             CreationNotes notes = {});

// Creates a new owner-only (0700) folder with a temporary name inside `parent`, drawing another
// name on a clash.
tl::expected<std::filesystem::path, CreateError> make_temporary_folder(
    const std::filesystem::path& parent, CreationNotes notes = {});

// Moves `from` to `to`, failing when anything exists at `to`; answers 0 or the error number.
int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a file's data and metadata to the storage device; answers 0 or the error number.
int flush(int fd);

// Flushes a folder's entries (after a move into it); failures are ignored, since what was moved
// is in place already.
void flush_folder(const std::filesystem::path& folder);

// Reads from the current position until the end or until `limit` bytes were read, whichever comes
// first. `expected` (the file's size, when known) sizes the first buffer.
tl::expected<std::string, int> read_all(int fd, std::size_t limit, std::size_t expected = 0);

// Writes all the bytes; answers 0 or the error number.
int write_all(int fd, std::string_view bytes);

}  // namespace korvelle::base
