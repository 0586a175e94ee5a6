// The advisory lock that serialises read-modify-write sequences of the library file among
// processes.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/text.h"
#include "base/try.h"
#include "library/folder.h"
#include "library/library.h"

namespace korvelle::library {

tl::expected<UpdateLock, std::string> UpdateLock::take(const std::filesystem::path& file) {
    using Failure = tl::unexpected<std::string>;
    // Opening with `O_CREAT` makes the file but not its folder, so the folder has to exist first.
    KORVELLE_TRY(make_library_folder(file));

    std::filesystem::path lock_file = file;
    // Appends to the name without a separator. The lock needs a file of its own because
    // `Library::write` replaces the library file, and `flock` belongs to the opened file, not to
    // its path.
    lock_file += ".lock";
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Failure(fmt::format("{} at path {}", base::error_text(errno),
                                   base::json_string(lock_file.native())));
    }
    // Takes ownership before waiting, so the error return below closes the descriptor.
    UpdateLock held(fd);
    // A signal can interrupt the wait; only `EINTR` is retried.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return Failure(base::error_text(errno));
        }
    }
    return held;
}

// The source keeps -1, so its destructor closes nothing.
UpdateLock::UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    // Without this test a self-move would keep a closed descriptor number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UpdateLock::~UpdateLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

}  // namespace korvelle::library
