// Reading and writing the library file on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/library.h"
#include "testing/files.h"

namespace korvelle::library {
namespace {

namespace fs = std::filesystem;

// Expected for content that does not parse as a library; content that parses but breaks a rule
// gets the message of that rule instead.
const std::string kUnreadable = "Cannot read the saved library. The original has been preserved.";
// The exact bytes written for an empty library, with no spaces or final newline.
constexpr const char* kEmptyLibrary = R"({"queries":{},"workspaces":{},"recent":[]})";

// Pads to four digits, so 7 gives "q0007". Every name is then five bytes long, which the size
// arithmetic in SizeLimitWhenWriting relies on. The number must lie between 0 and 9999: with five
// digits the unsigned subtraction wraps to a huge count.
std::string fmt_name(int n) {
    const std::string digits = std::to_string(n);
    return "q" + std::string(4 - digits.size(), '0') + digits;
}

// GoogleTest builds a new fixture for each test, so every test has its own Scratch and none
// depends on files left by another. The library path lies in a "data" folder that the fixture
// itself does not create, which lets tests start from a missing folder.
class Store : public ::testing::Test {
  protected:
    static void put(const fs::path& path, const std::string& content) {
        korvelle::testing::write_file(path, content);
    }

    static std::string get(const fs::path& path) { return korvelle::testing::read_file(path); }

    // The names in a folder, sorted.
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so sorting is what makes comparison with an
        // expected list possible.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A valid library of exactly `size` bytes: one saved query padded with spaces at the end.
    static std::string library_of_size(std::size_t size) {
        std::string text = R"({"queries":{"q":"select 1"},"workspaces":{},"recent":[]})";
        // The size must be at least the 56 bytes of the text above, or the unsigned subtraction
        // wraps. JSON allows trailing white space, so the padding changes the size and not the
        // content.
        text.append(size - text.size(), ' ');
        return text;
    }

    // Must stay the first of the three members: they are initialised in order of declaration, and
    // root_ reads scratch_ while file_ reads root_.
    korvelle::testing::Scratch scratch_;
    fs::path root_ = scratch_.path();
    fs::path file_ = root_ / "data" / "library-v1.json";
};

// A missing file is not an error, and reading must leave the disk as it was, so the folder must
// still be absent afterwards.
TEST_F(Store, MissingFileAndFolderReadAsEmptyAndCreateNothing) {
    const auto library = Library::read(file_);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(*library, Library{});
    EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(Store, FirstWriteCreatesTheFolderAndTheFile) {
    Library library;
    library.queries["q"] = "select 1";
    ASSERT_TRUE(library.write(file_));
    EXPECT_EQ(get(file_), R"({"queries":{"q":"select 1"},"workspaces":{},"recent":[]})");
    // The listing would also show a temporary file left behind by the write.
    EXPECT_EQ(listing(file_.parent_path()), std::vector<std::string>{"library-v1.json"});
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const auto again = Library::read(file_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, library);
}

TEST_F(Store, WriteReplacesTheWholeFileAndItsPermissions) {
    // The old file is much longer than the new one, so writing over it without truncating would
    // leave trailing spaces and fail the exact comparison below. The unknown key must not stop the
    // read.
    put(file_, std::string(R"({"queries":{"old":"1"},"workspaces":{},"recent":[],"extra":1})") +
                   std::string(1000, ' '));
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    auto library = Library::read(file_);
    ASSERT_TRUE(library) << library.error();
    library->queries.erase("old");
    ASSERT_TRUE(library->write(file_));
    EXPECT_EQ(get(file_), kEmptyLibrary);  // the unknown key is gone too
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The limit of 16 × 1024 × 1024 bytes is inclusive and applies to the file, padding included: one
// more space is enough for a refusal.
TEST_F(Store, SizeLimitWhenReading) {
    put(file_, library_of_size(16'777'216));
    const auto at_limit = Library::read(file_);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->queries.at("q"), "select 1");

    put(file_, library_of_size(16'777'217));
    EXPECT_EQ(Library::read(file_).error(), "Saved library exceeds 16 MiB.");
}

TEST_F(Store, SizeLimitWhenWriting) {
    // Saved queries of 100,000 characters under five-letter names, the last one cut so that the
    // file is exactly 16,777,216 bytes: 42 bytes of frame, each entry its name and text plus five
    // bytes of quotes and colon, a comma between entries.
    Library library;
    std::size_t size = 42;
    int n = 0;
    const std::size_t entry = 5 + 5 + 100'000;
    // Adds full entries while one more and its comma still fit. Each takes 100,011 bytes with its
    // comma, so the loop stops after 167 entries at 16,701,878 bytes.
    while (size + 1 + entry <= 16'777'216) {
        library.queries[fmt_name(n++)] = std::string(100'000, 'x');
        // n has already been incremented here, so the first entry, with n at 1, adds no comma.
        size += entry + (n > 1 ? 1 : 0);
    }
    const std::string last = fmt_name(n);
    // Subtracts one byte for the comma and ten for the name, quotes and colon. That leaves 75,327
    // characters, below the limit for one query, so only the file size is at its edge.
    library.queries[last] = std::string(16'777'216 - size - 1 - 10, 'x');
    ASSERT_TRUE(library.write(file_));
    EXPECT_EQ(fs::file_size(file_), 16'777'216u);
    const auto read_back = Library::read(file_);
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, library);

    const std::string before = get(file_);
    // One more character makes the file 16,777,217 bytes. The write must be refused with the old
    // file intact and no temporary file left.
    library.queries[last].push_back('x');
    EXPECT_EQ(library.write(file_).error(), "Library full. Remove unused saved items first.");
    EXPECT_EQ(get(file_), before);
    EXPECT_EQ(listing(file_.parent_path()), std::vector<std::string>{"library-v1.json"});
}

TEST_F(Store, NotARegularFile) {
    // Creates a folder under the library file's own name, and with it the parent folder that the
    // later steps need.
    fs::create_directories(file_);
    EXPECT_EQ(Library::read(file_).error(), "Expected a regular library file.");
    fs::remove(file_);

    // The link points to a valid library, so the refusal can come only from the link itself and
    // not from what it leads to.
    put(root_ / "real.json", kEmptyLibrary);
    fs::create_symlink(root_ / "real.json", file_);
    EXPECT_EQ(Library::read(file_).error(), "Expected a regular library file.");
    fs::remove(file_);

    // A pipe must not block the reader.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // Nothing opens the other end of the pipe, so an ordinary blocking open for reading would wait
    // forever and hang the test.
    EXPECT_EQ(Library::read(file_).error(), "Expected a regular library file.");
}

TEST_F(Store, LookupFailuresPassTheSystemText) {
    put(root_ / "plain", "");
    // A file stands where a folder is expected. This must be reported, not treated like a missing
    // file, which reads as an empty library.
    EXPECT_EQ(Library::read(root_ / "plain" / "library-v1.json").error(), "Not a directory");
}

// An existing but empty file is refused, unlike a missing one. So are an object without the three
// keys and a valid library behind a byte order mark. The bytes must survive, so that the user's
// data is not lost.
TEST_F(Store, RefusedContentIsReportedAndLeftAlone) {
    for (const std::string content :
         {"", "  \n", "{}", "\xEF\xBB\xBF{\"queries\":{},\"workspaces\":{},\"recent\":[]}"}) {
        put(file_, content);
        EXPECT_EQ(Library::read(file_).error(), kUnreadable) << content;
        EXPECT_EQ(get(file_), content);
    }
}

TEST_F(Store, ValidationTextsAfterParsing) {
    put(file_,
        R"({"queries":{")" + std::string(257, 'a') + R"(":"x"},"workspaces":{},"recent":[]})");
    EXPECT_EQ(Library::read(file_).error(), "Choose a short, non-empty name.");

    put(file_, R"({"queries":{"q":"a\u0000"},"workspaces":{},"recent":[]})");
    EXPECT_EQ(Library::read(file_).error(), "Invalid saved SQL.");

    // A workspace is stored as an array by position, with the editor first as its tabs and active
    // index. This one has no tabs.
    put(file_, R"({"queries":{},"workspaces":{"w":[[[],0],{},false]},"recent":[]})");
    EXPECT_EQ(Library::read(file_).error(),
              "Invalid workspace. Save at most 32 tabs with up to 100,000 characters each.");
}

// A bare file name is refused too, instead of being written to the current directory.
TEST_F(Store, MissingLibraryFolder) {
    for (const char* path : {"", "/", "library-v1.json"}) {
        EXPECT_EQ(Library{}.write(path).error(), "Missing library folder.") << path;
    }
}

// The parent folder cannot be created below a plain file, and the system's text is passed on as it
// is when reading.
TEST_F(Store, FolderThatCannotBeCreated) {
    put(root_ / "plain", "");
    const auto written = Library{}.write(root_ / "plain" / "sub" / "library-v1.json");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory");
}

TEST_F(Store, UnwritableFolder) {
    // As the owner of a read-only folder; a privileged user writes anywhere, so take a folder of
    // the kernel's instead.
    fs::path folder = root_ / "locked";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    // Checks the actual access rather than the mode bits, because a privileged user can write here
    // despite mode 0500.
    if (::access(folder.c_str(), W_OK) == 0) {
        folder = "/sys";
    }
    if (::access(folder.c_str(), F_OK) != 0) {
        GTEST_SKIP() << "no unwritable folder";
    }
    const auto written = Library{}.write(folder / "library-v1.json");
    ASSERT_FALSE(written);
    // The name of the temporary file varies, so the message is compared only up to ".tmp"; rfind
    // with position 0 matches at the start alone.
    EXPECT_EQ(written.error().rfind("Permission denied at path \"" + folder.string() + "/.tmp", 0),
              0u)
        << written.error();
    // After the folder come a slash, a ten-character file name and the closing quote, so six
    // characters follow ".tmp".
    EXPECT_EQ(written.error().size(), std::string("Permission denied at path \"").size() +
                                          folder.string().size() + 1 + 10 + 1);
}

TEST_F(Store, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    Library old;
    old.queries["keep"] = "select 1";
    ASSERT_TRUE(old.write(file_));
    const std::string before = get(file_);

    Library bad = old;
    // JSON text must be UTF-8, so this path cannot be written, and the failure must come before
    // the old file is replaced.
    bad.recent = {"/data/\xFF.csv"};
    EXPECT_EQ(bad.write(file_).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(get(file_), before);
    EXPECT_EQ(listing(file_.parent_path()), std::vector<std::string>{"library-v1.json"});

    // The rename fails when the library's name is taken by a folder that is not empty.
    const fs::path taken = root_ / "taken" / "library-v1.json";
    fs::create_directories(taken / "inside");
    const auto renamed = old.write(taken);
    ASSERT_FALSE(renamed);
    // Only the presence of a message is checked, since the system may word this failure in
    // different ways.
    EXPECT_FALSE(renamed.error().empty());
    // The folder in the way is the only entry left, so the temporary file was removed after the
    // failed rename.
    EXPECT_EQ(listing(taken.parent_path()), std::vector<std::string>{"library-v1.json"});
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
}

TEST_F(Store, ReadersSeeTheOldOrTheNewFileWhole) {
    Library small;
    small.queries["q"] = "select 1";
    // About a million bytes against a few dozen, so a half-written file would either not parse or
    // equal neither library.
    Library large;
    for (int i = 0; i < 200; ++i) {
        large.queries[fmt_name(i)] = std::string(5000, 'y');
    }
    // Written before the thread starts, as a missing file would read as an empty library, which
    // equals neither of the two.
    ASSERT_TRUE(small.write(file_));

    std::thread writer([&] {
        for (int i = 0; i < 30; ++i) {
            // Alternates between the two, starting with the large one, so each write really
            // changes the content under the reader.
            ASSERT_TRUE((i % 2 == 0 ? large : small).write(file_));
        }
    });
    for (int i = 0; i < 200; ++i) {
        const auto seen = Library::read(file_);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_TRUE(*seen == small || *seen == large);
    }
    writer.join();
}

}  // namespace
}  // namespace korvelle::library
