#include "engine/source.h"
#include <unistd.h>
namespace korvelle::engine {
tl::expected<Source, std::string> Source::open(const std::filesystem::path&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<Source, std::string> Source::reopen(const std::filesystem::path&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<Source, std::string> Source::open_canonical(const std::filesystem::path&) {
    return tl::unexpected(std::string("todo"));
}
Source::Source(Source&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    o.fd_ = -1;
}
Source& Source::operator=(Source&& o) noexcept {
    if (this != &o) {
        close();
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}
Source::~Source() {
    close();
}
std::string Source::name() const {
    return {};
}
void Source::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
}  // namespace korvelle::engine
