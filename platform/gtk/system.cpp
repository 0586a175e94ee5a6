// Folders, URL parsing and the default-application opener.

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "config/definition.h"
#include "platform/gtk/internal.h"

namespace korvelle::platform::gtk {
namespace fs = std::filesystem;

namespace {

// Both folder lookups return this text when no usable folder turns up, and the tests compare it
// word for word.
constexpr const char* kUnknownPath = "unknown path";

// HOME wins when it holds an absolute path; an unset, empty or relative one falls through to the
// current user's entry in the password database. The result is nullopt when neither source gives a
// path that starts with a slash.
std::optional<fs::path> home_folder() {
    // The environment is read, never changed, once the application runs.
    if (const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
        home && home[0] == '/') {
        return fs::path(home);
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry gives a zero return with `found` left null, so both are tested.
    // `pw_dir` points into `buffer`, which is why the path is built before the function returns.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

// With the variable set to /x/data the answer is /x/data plus the application id. With it unset,
// empty or relative and a home of /home/u, it is /home/u, then `under_home`, then the id. The
// folder is only named here, not created.
tl::expected<fs::path, std::string> user_folder(const char* variable, const char* under_home) {
    if (const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
        value && value[0] == '/') {
        return fs::path(value) / config::kApplicationId;
    }
    auto home = home_folder();
    if (!home) {
        return tl::unexpected(std::string(kUnknownPath));
    }
    return *home / under_home / config::kApplicationId;
}

// Takes ownership of `error` and frees it, so the message is copied first and the caller must not
// use its own pointer afterwards. A null error still yields a text.
std::string take_message(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

// The URL Standard removes leading and trailing C0 controls and spaces, and every tab and
// newline, before parsing; GLib's parser would refuse them.
std::string url_input(std::string_view text) {
    // Plain char may be signed, and then the bytes of a character such as é would be negative and
    // be trimmed as controls without the cast.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_c0_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string out;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

class GtkSystem final : public System {
  public:
    tl::expected<fs::path, std::string> data_folder() override { return user_data_folder(); }

    // An executable at /opt/k/bin/app is tried with /opt/k/share/korvelle first, and the install
    // folder compiled into the program comes second. Canonical form removes the ".." and any
    // symbolic links. Each filesystem call reports through `ec` instead of throwing, so a failed
    // step just moves on to the next candidate.
    tl::expected<fs::path, std::string> resource_folder() override {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const fs::path beside = exe.parent_path() / ".." / "share" / "korvelle";
            if (fs::is_directory(beside, ec)) {
                if (auto canonical = fs::canonical(beside, ec); !ec) {
                    return canonical;
                }
            }
        }
        const fs::path installed = KORVELLE_INSTALL_DATADIR;
        if (fs::is_directory(installed, ec)) {
            if (auto canonical = fs::canonical(installed, ec); !ec) {
                return canonical;
            }
        }
        return tl::unexpected(std::string(kUnknownPath));
    }

    tl::expected<Url, std::string> parse_url(std::string_view text) override {
        // Checked on the raw text, because url_input() would trim a NUL at either end and c_str()
        // would cut the link short at one in the middle.
        if (text.find('\0') != std::string_view::npos) {
            return tl::unexpected(std::string("invalid URL: it contains a NUL character"));
        }
        const std::string input = url_input(text);
        GError* error = nullptr;
        GUri* uri = g_uri_parse(input.c_str(), G_URI_FLAGS_HAS_PASSWORD, &error);
        if (!uri) {
            return tl::unexpected(take_message(error));
        }
        // GLib returns null for a part the link lacks, and a std::string must not be built from
        // null; an absent part becomes an empty string.
        auto text_of = [](const char* s) { return s ? std::string(s) : std::string(); };
        Url url{text_of(g_uri_get_scheme(uri)), text_of(g_uri_get_host(uri)),
                text_of(g_uri_get_user(uri)), text_of(g_uri_get_password(uri))};
        // The getters return pointers owned by `uri`, so it is released only after `url` holds its
        // copies.
        g_uri_unref(uri);
        return url;
    }

    tl::expected<void, std::string> open_url(std::string_view url) override {
        const std::string text(url);
        if (text.find('\0') != std::string::npos) {
            return tl::unexpected(std::string("invalid URL: it contains a NUL character"));
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            return tl::unexpected(take_message(error));
        }
        return {};
    }

    tl::expected<void, std::string> open_text_file(const fs::path& file) override {
        GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
        if (!editor) {
            return tl::unexpected(std::string("No default application is set for text files."));
        }
        GFile* target = g_file_new_for_path(file.c_str());
        // A one-element list on the stack is enough, as the launch call does not take over the
        // list or the file. Both objects are released before the result is looked at, so the
        // failure path leaks neither.
        GList files{target, nullptr, nullptr};
        GError* error = nullptr;
        const gboolean started = g_app_info_launch(editor, &files, nullptr, &error);
        g_object_unref(target);
        g_object_unref(editor);
        if (!started) {
            return tl::unexpected(take_message(error));
        }
        return {};
    }
};

}  // namespace

tl::expected<fs::path, std::string> user_data_folder() {
    return user_folder("XDG_DATA_HOME", ".local/share");
}

tl::expected<fs::path, std::string> user_cache_folder() {
    return user_folder("XDG_CACHE_HOME", ".cache");
}

std::unique_ptr<System> make_system() {
    return std::make_unique<GtkSystem>();
}

}  // namespace korvelle::platform::gtk
