/*
 * Runs the file helpers against the real file system, in a new folder under /tmp for each test.
 * The two hooks append to the shared list `heard`, a plus for a path about to be created and a
 * minus for one that is settled, so tests can compare the sequence of events. Moves, writes and
 * flushes answer an errno value, with 0 for success.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace korvelle::base {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> heard;

void creating(const fs::path& path) {
    // The suffix makes a late call visible: a comparison with the bare "+name" fails if the file
    // was already there.
    heard.push_back("+" + path.filename().string() + (fs::exists(path) ? " exists" : ""));
}
void settled(const fs::path& path) {
    heard.push_back("-" + path.filename().string());
}

class Files : public testing::Test {
  protected:
    void SetUp() override {
        heard.clear();
        // A writable array, because `mkdtemp` replaces the X's in place.
        char name[] = "/tmp/korvelle-base-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// Ten characters: `.tmp` and six letters or digits, as in `.tmpa1B2c3`.
bool temporary_name_shape(const std::string& name) {
    if (name.size() != 10 || !name.starts_with(".tmp")) {
        return false;
    }
    for (const char c : name.substr(4)) {
        // The cast matters: `isalnum` is undefined for a negative `char`.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

TEST_F(Files, TemporaryFileIsNewOwnerOnlyAndNotedBeforeItExists) {
    // The mask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const mode_t mask = ::umask(0077);
    auto made = make_temporary_file(folder_, {creating, settled});
    ::umask(mask);
    ASSERT_TRUE(made) << made.error().error;
    EXPECT_EQ(made->path.parent_path(), folder_);
    EXPECT_TRUE(temporary_name_shape(made->path.filename().string())) << made->path;
    struct stat status {};
    ASSERT_EQ(::fstat(made->fd.get(), &status), 0);
    // 07777 drops the file type and keeps the permission and special bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_NE(::fcntl(made->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
    // A single entry also shows that a file still held has not been settled.
    EXPECT_EQ(heard, std::vector<std::string>{"+" + made->path.filename().string()});

    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        names.insert(temporary_name());
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST_F(Files, FailedCreationIsSettledAndNamesThePath) {
    auto file = make_temporary_file(folder_ / "missing", {creating, settled});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().error, ENOENT);
    EXPECT_EQ(file.error().path.parent_path(), folder_ / "missing");
    // The path was noted before the attempt, so it has to be settled even though no file came of
    // it.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], "-" + file.error().path.filename().string());
    // The path stands between quotes as it is: a quote inside it is not escaped.
    EXPECT_EQ(error_at_path(ENOENT, "/a/b\"c"), "No such file or directory at path \"/a/b\"c\"");

    auto folder = make_temporary_folder(folder_);
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
}

TEST_F(Files, MoveNeverReplaces) {
    const fs::path from = folder_ / "from";
    const fs::path to = folder_ / "to";
    // The temporary stream closes at the end of the statement, so the text is written before the
    // move.
    std::ofstream(from) << "new";
    std::ofstream(to) << "old";
    EXPECT_EQ(move_no_replace(from, to), EEXIST);
    EXPECT_TRUE(fs::exists(from));
    EXPECT_EQ(fs::file_size(to), 3u);
    fs::remove(to);
    EXPECT_EQ(move_no_replace(from, to), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(fs::exists(to));
}

TEST_F(Files, WritesAllAndReadsUpToTheLimit) {
    auto made = make_temporary_file(folder_);
    ASSERT_TRUE(made);
    const std::string content(200'000, 'x');
    EXPECT_EQ(write_all(made->fd.get(), content), 0);
    EXPECT_EQ(flush(made->fd.get()), 0);
    // A descriptor of its own, with its own offset and opened only for reading.
    const Fd fd(::open(made->path.c_str(), O_RDONLY | O_CLOEXEC));
    // The second number is only a hint of the size. Absent, exact, too small or beyond the limit,
    // it must not change the result: 200,000 bytes in the first three rows, 150,001 in the last
    // two.
    for (const auto& [limit, expected] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1'000'000, 0},
                                                          {1'000'000, 200'000},
                                                          {1'000'000, 10},
                                                          {150'001, 0},
                                                          {150'001, 300'000}}) {
        // Each read moves the offset, so the next one has to start from the beginning again.
        ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
        auto read = read_all(fd.get(), limit, expected);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), std::min(limit, content.size())) << limit << " " << expected;
    }
    EXPECT_EQ(read_all(-1, 10).error(), EBADF);
    EXPECT_EQ(write_all(-1, "x"), EBADF);
}

}  // namespace
}  // namespace korvelle::base
