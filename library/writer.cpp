/*
 * Turns library records into JSON in two ways. format::serialize runs a strict Writer over a whole
 * Library and returns either the finished text or the first failure message, while the to_json
 * methods build answers for single records and have no way to report a failure. Both append to one
 * string in a fixed key order. The editor's shape is spelled out once for each way, in
 * Writer::editor and in append_editor with Tab::to_json, so a change to it concerns both.
 */
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "library/format.h"
#include "library/library.h"

namespace korvelle::library {

namespace {

// Both are views of string literals, so data() ends in a NUL and stays valid for the whole run;
// Writer keeps that pointer as its failure.
constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";
constexpr std::string_view kBadText = "text contains invalid UTF-8 characters";

// Writes records into one string; the first invalid text ends the writing.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    const char* failure() const { return failure_; }

    // Appends without looking at failure_, so punctuation, numbers and flags still pile up after a
    // failure; out_ is then not whole JSON, and serialize drops it.
    void raw(std::string_view bytes) { out_.append(bytes); }

    void text(std::string_view value) {
        // The null test makes the first failure stick: later texts and paths are skipped, so a bad
        // path after a bad text still reports kBadText.
        if (failure_ == nullptr && !base::append_json_string_strict(out_, value)) {
            failure_ = kBadText.data();
        }
    }

    void path(const std::filesystem::path& value) {
        // native() gives the path as the file system holds it, and on Linux those bytes need not
        // be UTF-8.
        if (failure_ == nullptr && !base::append_json_string_strict(out_, value.native())) {
            failure_ = kBadPath.data();
        }
    }

    void number(std::uint64_t value) { fmt::format_to(std::back_inserter(out_), "{}", value); }

    void flag(bool value) { out_.append(value ? "true" : "false"); }

    void editor(const Editor& editor) {
        raw("{\"tabs\":[");
        bool first = true;
        for (const Tab& tab : editor.tabs) {
            if (!first) {
                raw(",");
            }
            first = false;
            raw("{\"title\":");
            text(tab.title);
            raw(",\"sql\":");
            text(tab.sql);
            raw("}");
        }
        raw("],\"active\":");
        number(editor.active);
        raw("}");
    }

    void workspace(const Workspace& workspace) {
        raw("{\"editor\":");
        editor(workspace.editor);
        raw(",\"sources\":{");
        bool first = true;
        for (const auto& [table, file] : workspace.sources) {
            if (!first) {
                raw(",");
            }
            first = false;
            text(table);
            raw(":");
            path(file);
        }
        raw("},\"sample\":");
        flag(workspace.sample);
        raw("}");
    }

    void library(const Library& library) {
        raw("{\"queries\":{");
        bool first = true;
        for (const auto& [name, sql] : library.queries) {
            if (!first) {
                raw(",");
            }
            first = false;
            text(name);
            raw(":");
            text(sql);
        }
        raw("},\"workspaces\":{");
        // Set back to true for the new object; otherwise its first entry would follow a stray
        // comma.
        first = true;
        for (const auto& [name, saved] : library.workspaces) {
            if (!first) {
                raw(",");
            }
            first = false;
            text(name);
            raw(":");
            workspace(saved);
        }
        raw("},\"recent\":[");
        first = true;
        for (const auto& file : library.recent) {
            if (!first) {
                raw(",");
            }
            first = false;
            path(file);
        }
        raw("]}");
    }

  private:
    std::string& out_;
    const char* failure_ = nullptr;
};

// Puts commas only between items: an empty list gives [], two items give ["a","b"].
void append_list(std::string& out, const std::vector<std::string>& items) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        base::append_json_string(out, item);
    }
    out.push_back(']');
}

void append_editor(std::string& out, const Editor& editor) {
    out.append("{\"tabs\":[");
    bool first = true;
    for (const Tab& tab : editor.tabs) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out.append(tab.to_json());
    }
    // In the format string {} takes the number and }} writes one brace, so an active of 2 ends the
    // text with ],"active":2}.
    fmt::format_to(std::back_inserter(out), "],\"active\":{}}}", editor.active);
}

}  // namespace

tl::expected<std::string, std::string> format::serialize(const Library& library) {
    std::string out;
    // The writer holds out by reference, so out is declared first and outlives it.
    Writer writer(out);
    writer.library(library);
    if (writer.failure() != nullptr) {
        return tl::unexpected<std::string>(writer.failure());
    }
    return out;
}

// The answers to the page replace invalid UTF-8 instead of failing: their texts come from the
// page or from a validated file, and a file name is shown, never used.

std::string Tab::to_json() const {
    std::string out = "{\"title\":";
    base::append_json_string(out, title);
    out.append(",\"sql\":");
    base::append_json_string(out, sql);
    out.push_back('}');
    return out;
}

std::string Editor::to_json() const {
    std::string out;
    append_editor(out, *this);
    return out;
}

std::string Index::to_json() const {
    std::string out = "{\"queries\":";
    append_list(out, queries);
    out.append(",\"workspaces\":");
    append_list(out, workspaces);
    out.append(",\"recent\":");
    append_list(out, recent);
    out.push_back('}');
    return out;
}

// Shares append_editor with Editor::to_json, so the nested editor has the same shape here as it
// has alone.
std::string Restored::to_json() const {
    std::string out = "{\"editor\":";
    append_editor(out, editor);
    out.append(",\"missing\":");
    append_list(out, missing);
    out.append(",\"sample\":");
    out.append(sample ? "true" : "false");
    out.push_back('}');
    return out;
}

}  // namespace korvelle::library
