/*
 * Carries a temporary file from creation to its final name, or removes it. A path that is not
 * empty means the file is still this object's to remove; committing, removing and moving from the
 * object all empty it, so no file is unlinked twice.
 */
#include "base/new_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace korvelle::base {

tl::expected<NewFile, CreateError> NewFile::create(const std::filesystem::path& folder,
                                                   CreationNotes notes) {
    auto made = make_temporary_file(folder, notes);
    if (!made) {
        return tl::unexpected(std::move(made.error()));
    }
    return NewFile(std::move(*made), notes);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), notes_(other.notes_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The file held until now is removed first, or it would be left behind with nobody to
        // clean it up.
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
        notes_ = other.notes_;
    }
    return *this;
}

int NewFile::commit_new(const std::filesystem::path& destination) {
    return committed(move_no_replace(path_, destination));
}

int NewFile::commit_replacing(const std::filesystem::path& destination) {
    return committed(::rename(path_.c_str(), destination.c_str()) == 0 ? 0 : errno);
}

int NewFile::committed(int error) {
    if (error != 0) {
        // Path and descriptor stay as they were, so the caller may try another destination or let
        // the destructor remove the file.
        return error;
    }
    fd_.reset();
    // The temporary file was made in the destination's folder, which now holds the new name.
    flush_folder(path_.parent_path());
    settle();
    return 0;
}

void NewFile::remove() {
    fd_.reset();
    if (path_.empty()) {
        return;
    }
    ::unlink(path_.c_str());
    settle();
}

void NewFile::settle() {
    if (notes_.settled != nullptr) {
        // The hook must run before the path is cleared, since it receives that same path by
        // reference.
        notes_.settled(path_);
    }
    path_.clear();
}

}  // namespace korvelle::base
