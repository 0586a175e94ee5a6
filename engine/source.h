// A data file chosen by the user, held open read-only until it is imported.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "base/fd.h"

namespace korvelle::engine {

class Source {
  public:
    // A path chosen by the user (dialog or drop): resolved to its canonical form first.
    static tl::expected<Source, std::string> open(const std::filesystem::path& path);
    // A remembered path: must be absolute and still its own canonical form.
    static tl::expected<Source, std::string> reopen(const std::filesystem::path& path);
    // A path that is already canonical.
    static tl::expected<Source, std::string> open_canonical(const std::filesystem::path& path);

    // The file name of the path (invalid UTF-8 replaced by U+FFFD); empty when there is none.
    std::string name() const;
    // The canonical path at the time the file was chosen.
    const std::filesystem::path& path() const { return path_; }
    // The open file descriptor; -1 once closed.
    int fd() const { return fd_.get(); }
    // Closes the file (also done when the source goes).
    void close() { fd_.reset(); }

  private:
    Source(std::filesystem::path path, base::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    base::Fd fd_;
};

}  // namespace korvelle::engine
