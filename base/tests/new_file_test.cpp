/*
 * Follows a file written under a temporary name until it is moved into place, dropped or handed to
 * another owner. The program defines its own `fsync`, which notes flushed folders before doing the
 * real flush, and the hooks note creation and settling in `heard`. Both lists are global and
 * cleared before each test. The tests make files through `written`, then compare what is left in
 * the folder with those two records.
 */
#include "base/new_file.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The folders flushed in this test program, by device and inode.
std::vector<std::pair<dev_t, ino_t>> flushed_folders;

}  // namespace

// Every flush of this program passes here, so that a test sees which folders were flushed; the
// flush itself is the system's.
extern "C" int fsync(int fd) {
    struct stat status {};
    // Only folders are noted. Device and inode identify a folder whichever path or descriptor it
    // was opened by.
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        flushed_folders.emplace_back(status.st_dev, status.st_ino);
    }
    // Asks the kernel directly, since calling `fsync` here would enter this function again. The
    // result and errno are those of the system call.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace korvelle::base {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> heard;

void creating(const fs::path& path) {
    heard.push_back("+" + path.filename().string());
}
void settled(const fs::path& path) {
    heard.push_back("-" + path.filename().string());
}

// No value means the file cannot be opened, which keeps a missing file apart from an empty one and
// lets the answer be compared with `Case::existing` directly.
std::optional<std::string> content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

class NewFiles : public testing::Test {
  protected:
    void SetUp() override {
        heard.clear();
        flushed_folders.clear();
        char name[] = "/tmp/korvelle-new-file-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Looks the folder up by path and compares its device and inode with those noted by `fsync`. A
    // folder that cannot be read counts as not flushed.
    static bool flushed(const fs::path& folder) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) {
            return false;
        }
        return std::find(flushed_folders.begin(), flushed_folders.end(),
                         std::pair{status.st_dev, status.st_ino}) != flushed_folders.end();
    }

    // Answers a file with the hooks attached, its text written and flushed but not yet committed.
    static NewFile written(const fs::path& folder, std::string_view text) {
        auto file = NewFile::create(folder, {creating, settled});
        EXPECT_TRUE(file) << (file ? 0 : file.error().error);
        EXPECT_EQ(write_all(file->fd(), text), 0);
        EXPECT_EQ(file->flush(), 0);
        // `*file` is a value inside the result, so a plain return would not move it out by itself.
        return std::move(*file);
    }

    fs::path folder_;
};

TEST_F(NewFiles, CommitMovesTheWholeFileIntoPlaceOrLeavesNothing) {
    struct Case {
        const char* what;
        bool replacing;
        std::optional<std::string> existing;  // what is at the destination before
        std::string destination = "saved.txt";
        int error = 0;
    };
    // Rows that give no error expect 0. Only the commit that does not replace is refused over an
    // existing file; a missing folder stops both kinds.
    const Case cases[] = {
        {"new name", false, std::nullopt},
        {"refused over a file", false, "old", "saved.txt", EEXIST},
        {"renamed to a new name", true, std::nullopt},
        {"renamed over a file", true, "old"},
        {"into a missing folder", false, std::nullopt, "missing/saved.txt", ENOENT},
        {"renamed into a missing folder", true, std::nullopt, "missing/saved.txt", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        flushed_folders.clear();
        // Each row works in a folder named after it, so what one row leaves cannot show up in
        // another's listing.
        const fs::path folder = folder_ / c.what;
        fs::create_directory(folder);
        const fs::path destination = folder / c.destination;
        if (c.existing) {
            std::ofstream(destination) << *c.existing;
            // Gives the old file mode 0740, so that the check for 0600 below tells whether the new
            // file's own mode came through the replacement.
            fs::permissions(destination, fs::perms::owner_all | fs::perms::group_read);
        }
        std::string name;
        {
            NewFile file = written(folder, "new");
            // Taken now, because a successful commit empties the path.
            name = file.path().filename().string();
            const int error =
                c.replacing ? file.commit_replacing(destination) : file.commit_new(destination);
            EXPECT_EQ(error, c.error);
            if (error == 0) {
                // After success the object holds neither path nor descriptor, so its destructor
                // has nothing to remove. The folder is flushed as well, since the new name is an
                // entry of the folder and not part of the file's data.
                EXPECT_TRUE(file.path().empty());
                EXPECT_EQ(file.fd(), -1);
                EXPECT_TRUE(flushed(folder));
            } else {
                // Still there until it goes, to be tried again or dropped.
                EXPECT_TRUE(fs::exists(file.path()));
            }
        }
        // Noted before it existed, settled once: moved into place, or removed as it went.
        EXPECT_EQ(heard, (std::vector<std::string>{"+" + name, "-" + name}));
        if (c.error == 0) {
            EXPECT_EQ(content(destination), "new");
            EXPECT_EQ(fs::status(destination).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        } else {
            // A failed commit leaves the destination as it was: "old" where a file stood, no value
            // where the folder is missing.
            EXPECT_EQ(content(destination), c.existing);
        }
        // The listing also proves that the temporary name is gone, whether it was renamed or
        // removed.
        EXPECT_EQ(names_in(folder), c.existing || c.error == 0
                                        ? std::vector<std::string>{"saved.txt"}
                                        : std::vector<std::string>{});
    }
}

TEST_F(NewFiles, AFileNeverCommittedIsRemovedOnce) {
    // Declared outside the block so that the file outlives the object it was moved from.
    std::optional<NewFile> held;
    std::string name;
    {
        NewFile file = written(folder_, "partial");
        name = file.path().filename().string();
        held.emplace(std::move(file));
    }
    // The one moved from went and removed nothing.
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{name});
    // Still only the creation: moving the object settles nothing.
    EXPECT_EQ(heard, std::vector<std::string>{"+" + name});

    std::string other_name;
    {
        NewFile other = written(folder_, "other");
        other_name = other.path().filename().string();
        // Assignment first removes and settles the file `other` held, then takes over the one from
        // `held`. That is why the minus for `other_name` comes before the one for `name` below.
        other = std::move(*held);  // the file it held goes
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{name});
        other.remove();
        EXPECT_TRUE(names_in(folder_).empty());
    }
    // Each settled once, the second though removed again as it went.
    EXPECT_EQ(heard, (std::vector<std::string>{"+" + name, "+" + other_name, "-" + other_name,
                                               "-" + name}));
    // Removal alone does not flush the folder; only the commits above are expected to.
    EXPECT_FALSE(flushed(folder_));

    auto failed = NewFile::create(folder_ / "missing", {creating, settled});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error, ENOENT);
    EXPECT_EQ(failed.error().path.parent_path(), folder_ / "missing");
}

}  // namespace
}  // namespace korvelle::base
