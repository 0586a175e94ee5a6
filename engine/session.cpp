#include "engine/session.h"
namespace korvelle::engine {
struct Session::State {
    std::map<std::string, std::filesystem::path> imported;
    std::filesystem::path temp;
    std::optional<std::vector<Column>> columns;
    Limits limits;
    bool sample = false;
    std::shared_ptr<Interrupt> interrupt = std::make_shared<Interrupt>();
};
void Interrupt::interrupt() {}
tl::expected<Session, std::string> Session::with_limits(std::uint32_t, std::uint32_t) {
    return tl::unexpected(std::string("todo"));
}
Session::Session(std::unique_ptr<State> s) : state_(std::move(s)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;
tl::expected<Preview, std::string> Session::run(std::string_view) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<std::vector<Row>, std::string> Session::page(std::uint64_t,
                                                          const std::optional<Sort>&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<void, std::string> Session::export_to(Format, const std::filesystem::path&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<void, std::string> Session::import_files(std::vector<std::pair<std::string, Source>>) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<void, std::string> Session::reload(std::string_view) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<void, std::string> Session::remove(std::string_view) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<void, std::string> Session::sample() {
    return tl::unexpected(std::string("todo"));
}
tl::expected<std::uint64_t, std::string> Session::count(std::string_view) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<std::vector<Dataset>, std::string> Session::tables() {
    return tl::unexpected(std::string("todo"));
}
const std::map<std::string, std::filesystem::path>& Session::imported() const {
    return state_->imported;
}
Limits Session::limits() const {
    return state_->limits;
}
bool Session::has_sample() const {
    return state_->sample;
}
const std::optional<std::vector<Column>>& Session::columns() const {
    return state_->columns;
}
const std::filesystem::path& Session::temp_path() const {
    return state_->temp;
}
std::shared_ptr<Interrupt> Session::interrupt_handle() const {
    return state_->interrupt;
}
}  // namespace korvelle::engine
