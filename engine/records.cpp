#include "engine/records.h"
namespace korvelle::engine {
nlohmann::ordered_json to_json(const Column&) {
    return {};
}
nlohmann::ordered_json to_json(const Dataset&) {
    return {};
}
nlohmann::ordered_json to_json(const Preview&) {
    return {};
}
nlohmann::ordered_json to_json(const std::vector<Row>&) {
    return {};
}
nlohmann::ordered_json to_json(const std::vector<Dataset>&) {
    return {};
}
std::string to_text(const nlohmann::ordered_json&) {
    return {};
}
tl::expected<Sort, std::string> read_sort(const nlohmann::json&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<Limits, std::string> read_limits(const nlohmann::json&) {
    return tl::unexpected(std::string("todo"));
}
tl::expected<Format, std::string> read_format(const nlohmann::json&) {
    return tl::unexpected(std::string("todo"));
}
}  // namespace korvelle::engine
