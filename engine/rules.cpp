#include "engine/rules.h"
#include "engine/session.h"
namespace korvelle::engine {
tl::expected<void, std::string> validate(std::string_view) {
    return tl::unexpected(std::string("todo"));
}
std::string extension(const std::filesystem::path&) {
    return {};
}
tl::expected<std::vector<Column>, std::string> schema(Session&, std::string_view) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<std::string, std::string> sql_path(const std::filesystem::path&) {
    return tl::unexpected(std::string("todo"));
}
}  // namespace korvelle::engine
