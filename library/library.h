#pragma once
// The library store: the user's saved queries, saved workspaces and recently used data files, kept
// in one JSON file (`library-v1.json`) in the per-user data folder. Nothing is cached: each caller
// reads the whole file into a fresh `Library`, changes it, and writes it back whole. None of these
// operations takes a lock; callers serialise their read-modify-write sequences themselves, within
// the process by a mutex of their own and among processes by holding an `UpdateLock`.
//
// Errors are one line of text meant for the user, handed on unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include "base/text.h"

namespace korvelle::library {

// The library file is at most this many bytes, both when read and when written.
inline constexpr std::uint64_t kMaxFileBytes = 16'777'216;
// Saved SQL texts and tab texts: UTF-16 code units (see `utf16_length`).
inline constexpr std::size_t kMaxTextUnits = 100'000;
// Names of saved items and tab titles: UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 256;
inline constexpr std::size_t kMaxTabs = 32;
inline constexpr std::size_t kMaxRecent = 12;

inline constexpr std::string_view kFileName = "library-v1.json";

// One editor tab.
struct Tab {
    std::string title;
    std::string sql;

    // Compact JSON object {"title":…,"sql":…}, the answer of reading a SQL file.
    std::string to_json() const;

    bool operator==(const Tab&) const = default;
};

// The editor tabs of the page and the index of the shown one.
struct Editor {
    std::vector<Tab> tabs;
    std::uint64_t active = 0;

    // 1 to 32 tabs, `active` below the tab count, titles of at most 256 bytes, each tab's SQL
    // without NUL and of at most 100,000 UTF-16 code units. Else "Invalid workspace. Save at most
    // 32 tabs with up to 100,000 characters each.".
    tl::expected<void, std::string> validate() const;

    // Reads an editor sent by the page (an already decoded JSON value): object form
    // {"tabs":[…],"active":n} or array form [tabs, active], tabs likewise as objects or
    // [title, sql]; every field required, other keys ignored, arrays of exactly the field count.
    // The error is the reader's own text ("invalid type: …, expected struct Editor",
    // "missing field `active`", …) for the caller to wrap into its argument error. Only the
    // shape is checked here, not `validate`.
    static tl::expected<Editor, std::string> from_json(const nlohmann::json& value);

    // Compact JSON object {"tabs":[…],"active":n}.
    std::string to_json() const;

    bool operator==(const Editor&) const = default;
};

// A saved working state: the tabs, each imported table's source file and the sample flag.
struct Workspace {
    Editor editor;
    std::map<std::string, std::filesystem::path> sources;  // table name -> file
    bool sample = false;

    bool operator==(const Workspace&) const = default;
};

// The library's listing shown by the page: the saved names in key order and the file name of
// each recent path (entry i stands for entry i of `Library::recent`). Paths never appear here.
struct Index {
    std::vector<std::string> queries;
    std::vector<std::string> workspaces;
    std::vector<std::string> recent;

    // Compact JSON object {"queries":[…],"workspaces":[…],"recent":[…]}.
    std::string to_json() const;

    bool operator==(const Index&) const = default;
};

// The answer of restoring a workspace.
struct Restored {
    Editor editor;
    std::vector<std::string> missing;  // tables whose saved files failed to reopen
    bool sample = false;

    // Compact JSON object {"editor":{…},"missing":[…],"sample":b}.
    std::string to_json() const;

    bool operator==(const Restored&) const = default;
};

// The whole content of the library file. Map keys are ordered by their UTF-8 bytes.
struct Library {
    std::map<std::string, std::string> queries;   // name -> SQL text
    std::map<std::string, Workspace> workspaces;  // name -> workspace
    std::vector<std::filesystem::path> recent;    // most recent first

    // Reads and validates the library file. A missing file (or folder) is an empty library;
    // nothing is ever created or changed by a read.
    static tl::expected<Library, std::string> read(const std::filesystem::path& file);

    // Replaces the library file atomically with this library (creating its folder when needed).
    // On failure the file on disk is left exactly as it was and no temporary file remains.
    tl::expected<void, std::string> write(const std::filesystem::path& file) const;

    // Puts `file` at the front of `recent`, dropping every entry equal to it (compared component
    // by component) and keeping at most 12 entries.
    void remember(const std::filesystem::path& file);

    // The listing for the page.
    Index index() const;

    bool operator==(const Library&) const = default;
};

// An advisory lock (flock) on `library-v1.json.lock` beside the library file, held while the
// value lives. Holding it from before a read until after the write makes the read-modify-write
// sequences of all processes of the user follow one another, so that a second running copy of
// the application never loses this one's update. A process that dies releases it with its
// descriptors.
class UpdateLock {
  public:
    // Creates the library's folder when needed (as a write does) and waits until no other holder
    // has the lock. Fails with "Missing library folder.", the system's text, or the system's text
    // followed by " at path " and the lock file's path in double quotes when it cannot be opened.
    static tl::expected<UpdateLock, std::string> take(const std::filesystem::path& file);

    UpdateLock(UpdateLock&& other) noexcept;
    UpdateLock& operator=(UpdateLock&& other) noexcept;
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();

  private:
    explicit UpdateLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The rule for names of saved queries and workspaces: at most 256 UTF-8 bytes, not blank, no
// control character (below U+0020, or U+007F to U+009F). Else "Choose a short, non-empty name.".
tl::expected<void, std::string> validate_name(std::string_view name);

// The length of UTF-8 text in UTF-16 code units: one per character up to U+FFFF, two above.
using base::utf16_length;

// The SQL text limit of the editor, of saved queries and tabs, and of SQL files: no NUL character
// and at most kMaxTextUnits UTF-16 code units.
bool within_text_limit(std::string_view sql);

// Whether the text is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text);

// Whether two paths name the same file by their components: repeated separators, a trailing
// separator and "." components make no difference; components compare byte for byte and ".."
// is not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The last component of a path (a trailing separator ignored) as text, each invalid UTF-8
// sequence replaced by U+FFFD; empty for a root or a path ending in "..".
std::string display_name(const std::filesystem::path& file);

}  // namespace korvelle::library
