// Build tool: compresses a built page (index.html and its one script under assets/) with brotli
// into a C++ source that defines the table of embedded page files.
//
//   korvelle_embed_page --function NAME --output FILE.cpp [--dist DIR] [--placeholder TEXT]
//
// Without --dist the table is empty. The folder must hold exactly index.html and one
// assets/<name>.js; with --placeholder, index.html must contain that text exactly once.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "config/page_file.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string function;
    fs::path output;
    std::optional<fs::path> dist;
    std::optional<std::string> placeholder;
};

using korvelle::config::PageFile;

// A file of the built page as read: its request path and its content.
using Entry = std::pair<std::string, std::string>;

std::string_view media_type(std::string_view path) {
    return path.ends_with(".html") ? "text/html" : "text/javascript";
}

[[noreturn]] void fail(const std::string& message) {
    (void)std::fprintf(stderr, "korvelle_embed_page: %s\n", message.c_str());
    std::_Exit(1);
}

bool valid_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) {
        return false;
    }
    for (char c : s) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Script names become request paths and C++ string literals: keep them to a plain file name.
bool valid_script_name(std::string_view s) {
    if (s.size() < 4 || s.substr(s.size() - 3) != ".js" || s[0] == '.') {
        return false;
    }
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Entry> collect(const fs::path& dist, const std::optional<std::string>& placeholder) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        fail(dist.string() + " is not a folder: build the page first");
    }
    std::vector<Entry> entries;
    std::optional<std::string> script;
    bool have_index = false;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(dist);
        const std::string name = rel.generic_string();
        if (it->is_directory() && name == "assets") {
            continue;
        }
        if (!it->is_regular_file()) {
            fail("unexpected entry in the built page: " + name);
        }
        if (name == "index.html") {
            have_index = true;
        } else if (rel.has_parent_path() && rel.parent_path() == "assets" &&
                   valid_script_name(rel.filename().string()) && !script) {
            script = rel.filename().string();
        } else {
            fail("unexpected file in the built page: " + name +
                 " (expected exactly index.html and one assets/<name>.js)");
        }
    }
    if (ec) {
        fail("cannot list " + dist.string() + ": " + ec.message());
    }
    if (!have_index || !script) {
        fail("the built page needs index.html and one assets/<name>.js");
    }

    Entry index{"/index.html", read_file(dist / "index.html")};
    if (placeholder) {
        const auto first = index.second.find(*placeholder);
        if (first == std::string::npos ||
            index.second.find(*placeholder, first + 1) != std::string::npos) {
            fail("index.html must contain the style nonce placeholder " + *placeholder +
                 " exactly once");
        }
    }
    entries.push_back(std::move(index));
    entries.emplace_back("/assets/" + *script, read_file(dist / "assets" / *script));
    return entries;
}

std::vector<std::uint8_t> compress(const std::string& content) {
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    if (size == 0) {
        size = content.size() + 1024;
    }
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(
            BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, content.size(),
            reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data())) {
        fail("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string generate(const Options& options, const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << "// Generated by korvelle_embed_page. Do not edit.\n"
           "#include <cstdint>\n#include <span>\n\n#include \"config/page_file.h\"\n\n"
           "namespace korvelle::config {\n";
    if (entries.empty()) {
        out << "std::span<const PageFile> " << options.function << "() { return {}; }\n";
    } else {
        // The table is built as the type it is read as, then written out field by field.
        std::vector<std::vector<std::uint8_t>> bytes;
        bytes.reserve(entries.size());  // the table views into it
        std::vector<PageFile> files;
        files.reserve(entries.size());
        for (const auto& [path, content] : entries) {
            files.push_back(
                {path, media_type(path), bytes.emplace_back(compress(content)), content.size()});
        }
        out << "namespace {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << "const std::uint8_t file" << i << "[" << files[i].compressed.size() << "] = {";
            for (std::size_t k = 0; k < files[i].compressed.size(); ++k) {
                out << (k % 20 == 0 ? "\n    " : "")
                    << static_cast<unsigned>(files[i].compressed[k]) << ',';
            }
            out << "\n};\n";
        }
        out << "const PageFile files[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << "    {\"" << files[i].path << "\", \"" << files[i].media_type << "\", file" << i
                << ", " << files[i].size << "u},\n";
        }
        out << "};\n}  // namespace\n\n";
        out << "std::span<const PageFile> " << options.function << "() { return files; }\n";
    }
    out << "}  // namespace korvelle::config\n";
    return out.str();
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            fail("missing value after " + std::string(arg));
        }
        const std::string value = argv[++i];
        if (arg == "--function") {
            o.function = value;
        } else if (arg == "--output") {
            o.output = value;
        } else if (arg == "--dist") {
            o.dist = value;
        } else if (arg == "--placeholder") {
            o.placeholder = value;
        } else {
            fail("unknown option " + std::string(arg));
        }
    }
    if (!valid_identifier(o.function) || o.output.empty()) {
        fail(
            "usage: korvelle_embed_page --function NAME --output FILE.cpp [--dist DIR] "
            "[--placeholder TEXT]");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const std::vector<Entry> entries =
        options.dist ? collect(*options.dist, options.placeholder) : std::vector<Entry>{};
    const std::string source = generate(options, entries);

    // Written beside the target and renamed, so an interrupted run leaves no half source behind.
    const fs::path tmp = options.output.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            fail("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, options.output, ec);
    if (ec) {
        fail("cannot write " + options.output.string() + ": " + ec.message());
    }
    return 0;
}
