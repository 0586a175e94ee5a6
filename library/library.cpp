#include "library/library.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace korvelle::library {

namespace {
tl::unexpected<std::string> todo() {
    return tl::unexpected<std::string>("not implemented");
}
}  // namespace

std::string Tab::to_json() const {
    return {};
}
tl::expected<void, std::string> Editor::validate() const {
    return todo();
}
tl::expected<Editor, std::string> Editor::from_json(const nlohmann::json&) {
    return todo();
}
std::string Editor::to_json() const {
    return {};
}
std::string Index::to_json() const {
    return {};
}
std::string Restored::to_json() const {
    return {};
}
tl::expected<Library, std::string> Library::read(const std::filesystem::path&) {
    return todo();
}
tl::expected<void, std::string> Library::write(const std::filesystem::path&) const {
    return todo();
}
void Library::remember(const std::filesystem::path&) {}
Index Library::index() const {
    return {};
}

tl::expected<std::filesystem::path, std::string> library_path(platform::System& system) {
    auto folder = system.data_folder();
    if (!folder)
        return tl::unexpected(folder.error());
    return *folder / file_name;
}

tl::expected<void, std::string> validate_name(std::string_view) {
    return todo();
}
std::size_t utf16_length(std::string_view) {
    return 0;
}
bool is_blank(std::string_view) {
    return false;
}
bool same_path(const std::filesystem::path&, const std::filesystem::path&) {
    return false;
}
std::string display_name(const std::filesystem::path&) {
    return {};
}

}  // namespace korvelle::library
