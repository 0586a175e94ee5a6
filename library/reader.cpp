// The library file's reader. It runs on the JSON library's event interface rather than on its
// document model, because the document model silently keeps the last of two equal keys and skips
// a byte-order mark, and because building a document first would recurse as deep as the file
// nests. Here every value is checked against the record it must fill as soon as it arrives, and
// nesting is capped.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/try.h"
#include "library/format.h"

namespace korvelle::library::format {

namespace {

// What the next value must be, and where it goes.
enum class Slot : std::uint8_t {
    refuse,  // nothing may stand here
    skip,    // the value of an unknown key: any well-formed JSON
    library,
    workspace,
    editor,
    tab,
    queries,     // map of name -> text
    workspaces,  // map of name -> workspace
    sources,     // map of table -> path
    recent,      // list of paths
    tabs,        // list of tabs
    text,
    path,
    flag,
    index,
};

struct Target {
    Slot slot = Slot::skip;
    void* place = nullptr;
};

struct Field {
    std::string_view key;
    Slot slot;
};

constexpr std::array<Field, 3> kLibraryFields = {
    {{"queries", Slot::queries}, {"workspaces", Slot::workspaces}, {"recent", Slot::recent}}};
constexpr std::array<Field, 3> kWorkspaceFields = {
    {{"editor", Slot::editor}, {"sources", Slot::sources}, {"sample", Slot::flag}}};
constexpr std::array<Field, 2> kEditorFields = {{{"tabs", Slot::tabs}, {"active", Slot::index}}};
constexpr std::array<Field, 2> kTabFields = {{{"title", Slot::text}, {"sql", Slot::text}}};

std::span<const Field> fields_of(Slot record) {
    switch (record) {
        case Slot::library:
            return kLibraryFields;
        case Slot::workspace:
            return kWorkspaceFields;
        case Slot::editor:
            return kEditorFields;
        default:
            return kTabFields;
    }
}

// The place of field `i` of a record.
void* field_place(Slot record, void* place, std::size_t i) {
    switch (record) {
        case Slot::library: {
            auto* library = static_cast<Library*>(place);
            if (i == 0) {
                return &library->queries;
            }
            if (i == 1) {
                return &library->workspaces;
            }
            return &library->recent;
        }
        case Slot::workspace: {
            auto* workspace = static_cast<Workspace*>(place);
            if (i == 0) {
                return &workspace->editor;
            }
            if (i == 1) {
                return &workspace->sources;
            }
            return &workspace->sample;
        }
        case Slot::editor: {
            auto* editor = static_cast<Editor*>(place);
            if (i == 0) {
                return &editor->tabs;
            }
            return &editor->active;
        }
        default: {
            auto* tab = static_cast<Tab*>(place);
            if (i == 0) {
                return &tab->title;
            }
            return &tab->sql;
        }
    }
}

bool is_record(Slot slot) {
    return slot == Slot::library || slot == Slot::workspace || slot == Slot::editor ||
           slot == Slot::tab;
}

bool is_map(Slot slot) {
    return slot == Slot::queries || slot == Slot::workspaces || slot == Slot::sources;
}

bool is_list(Slot slot) {
    return slot == Slot::recent || slot == Slot::tabs;
}

class Reader {
  public:
    using json = nlohmann::json;

    explicit Reader(Library& library) : root_{Slot::library, &library} {}

    bool null() { return next().slot == Slot::skip; }

    bool boolean(bool value) {
        const Target target = next();
        if (target.slot == Slot::flag) {
            *static_cast<bool*>(target.place) = value;
            return true;
        }
        return target.slot == Slot::skip;
    }

    bool number_integer(json::number_integer_t /*value*/) { return next().slot == Slot::skip; }

    bool number_unsigned(json::number_unsigned_t value) {
        const Target target = next();
        if (target.slot == Slot::index) {
            *static_cast<std::uint64_t*>(target.place) = value;
            return true;
        }
        return target.slot == Slot::skip;
    }

    bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
        return next().slot == Slot::skip;
    }

    bool string(json::string_t& value) {
        const Target target = next();
        switch (target.slot) {
            case Slot::text:
                *static_cast<std::string*>(target.place) = std::move(value);
                return true;
            case Slot::path:
                *static_cast<std::filesystem::path*>(target.place) = std::move(value);
                return true;
            case Slot::skip:
                return true;
            default:
                return false;
        }
    }

    bool binary(json::binary_t& /*value*/) { return false; }

    bool start_object(std::size_t /*elements*/) {
        if (frames_.size() >= kMaxDepth) {
            return false;
        }
        const Target target = next();
        if (is_record(target.slot)) {
            frames_.emplace_back(Frame::record_object, target.slot, target.place);
        } else if (is_map(target.slot)) {
            frames_.emplace_back(Frame::map, target.slot, target.place);
        } else if (target.slot == Slot::skip) {
            frames_.emplace_back(Frame::skip, Slot::skip, nullptr);
        } else {
            return false;
        }
        return true;
    }

    bool key(json::string_t& key) {
        Frame& frame = frames_.back();
        if (frame.kind == Frame::record_object) {
            const auto fields = fields_of(frame.record);
            frame.field = kUnknown;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) {
                    continue;
                }
                const auto bit = 1u << i;
                if ((frame.seen & bit) != 0) {
                    return false;  // a field given twice
                }
                frame.seen |= bit;
                frame.field = i;
                break;
            }
        } else if (frame.kind == Frame::map) {
            frame.key = std::move(key);
        }
        return true;
    }

    bool end_object() {
        const Frame& frame = frames_.back();
        if (frame.kind == Frame::record_object) {
            const auto all = (1u << fields_of(frame.record).size()) - 1;
            if (frame.seen != all) {
                return false;  // a missing field
            }
        }
        frames_.pop_back();
        return true;
    }

    bool start_array(std::size_t /*elements*/) {
        if (frames_.size() >= kMaxDepth) {
            return false;
        }
        const Target target = next();
        if (is_record(target.slot)) {
            frames_.emplace_back(Frame::record_array, target.slot, target.place);
        } else if (is_list(target.slot)) {
            frames_.emplace_back(Frame::list, target.slot, target.place);
        } else if (target.slot == Slot::skip) {
            frames_.emplace_back(Frame::skip, Slot::skip, nullptr);
        } else {
            return false;
        }
        return true;
    }

    bool end_array() {
        const Frame& frame = frames_.back();
        if (frame.kind == Frame::record_array && frame.count != fields_of(frame.record).size()) {
            return false;  // too few elements
        }
        frames_.pop_back();
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;
    }

  private:
    static constexpr std::size_t kUnknown = SIZE_MAX;

    struct Frame {
        enum Kind : std::uint8_t { record_object, record_array, map, list, skip };
        Frame(Kind kind_, Slot record_, void* place_)
            : kind(kind_), record(record_), place(place_) {}
        Kind kind;
        Slot record;  // the record, map or list being filled
        void* place;
        std::size_t field = kUnknown;  // record in object form: the field of the next value
        std::uint32_t seen = 0;        // record in object form: the fields given so far
        std::size_t count = 0;         // record in array form: the elements given so far
        std::string key;               // map: the key of the next value
    };

    // Claims the place of the value that starts now.
    Target next() {
        if (frames_.empty()) {
            const Target target = root_;
            root_ = {Slot::refuse, nullptr};  // only one top-level value
            return target;
        }
        Frame& frame = frames_.back();
        switch (frame.kind) {
            case Frame::skip:
                return {Slot::skip, nullptr};
            case Frame::record_object: {
                if (frame.field == kUnknown) {
                    return {Slot::skip, nullptr};
                }
                const std::size_t i = frame.field;
                frame.field = kUnknown;
                return {fields_of(frame.record)[i].slot, field_place(frame.record, frame.place, i)};
            }
            case Frame::record_array: {
                const auto fields = fields_of(frame.record);
                if (frame.count >= fields.size()) {
                    return {Slot::refuse, nullptr};  // too many
                }
                const std::size_t i = frame.count++;
                return {fields[i].slot, field_place(frame.record, frame.place, i)};
            }
            case Frame::map:
                return map_value(frame);
            case Frame::list:
                return list_value(frame);
        }
        return {Slot::refuse, nullptr};
    }

    static Target map_value(Frame& frame) {
        switch (frame.record) {
            case Slot::queries: {
                auto& map = *static_cast<std::map<std::string, std::string>*>(frame.place);
                return {Slot::text, &map[frame.key]};
            }
            case Slot::workspaces: {
                auto& map = *static_cast<std::map<std::string, Workspace>*>(frame.place);
                Workspace& workspace = map[frame.key];
                workspace = Workspace{};  // a repeated name keeps the value given last
                return {Slot::workspace, &workspace};
            }
            default: {
                auto& map =
                    *static_cast<std::map<std::string, std::filesystem::path>*>(frame.place);
                return {Slot::path, &map[frame.key]};
            }
        }
    }

    static Target list_value(Frame& frame) {
        if (frame.record == Slot::recent) {
            auto& list = *static_cast<std::vector<std::filesystem::path>*>(frame.place);
            return {Slot::path, &list.emplace_back()};
        }
        auto& list = *static_cast<std::vector<Tab>*>(frame.place);
        return {Slot::tab, &list.emplace_back()};
    }

    Target root_;
    std::vector<Frame> frames_;
};

}  // namespace

std::optional<Library> parse(std::string_view content) {
    // The JSON library would skip a byte-order mark, and it takes a NUL byte for the end of the
    // input, so that anything after one would go unseen. Neither belongs in the file (a NUL can
    // only stand escaped, inside a string).
    if (content.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    if (content.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Library library;
    Reader reader(library);
    bool accepted = false;
    try {
        accepted = nlohmann::json::sax_parse(content.begin(), content.end(), &reader,
                                             nlohmann::json::input_format_t::json, true, false);
    } catch (...) {
        accepted = false;
    }
    if (!accepted) {
        return std::nullopt;
    }
    return library;
}

tl::expected<void, std::string> validate(const Library& library) {
    for (const auto& [name, sql] : library.queries) {
        KORVELLE_TRY(validate_name(name));
        if (!within_text_limit(sql)) {
            return tl::unexpected<std::string>("Invalid saved SQL.");
        }
    }
    for (const auto& [name, workspace] : library.workspaces) {
        KORVELLE_TRY(validate_name(name));
        KORVELLE_TRY(workspace.editor.validate());
    }
    return {};
}

}  // namespace korvelle::library::format
