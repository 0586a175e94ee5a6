#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "testing/files.h"

namespace korvelle::journal {
namespace {

namespace fs = std::filesystem;

std::string note(char sign, const fs::path& path) {
    return sign + std::to_string(path.native().size()) + ' ' + path.native() + '\n';
}

TEST(Journal, StartUpRemovesWhatEndedRunsLeftAndNothingOfLiveOnes) {
    const korvelle::testing::Scratch scratch;
    const fs::path root = fs::canonical(scratch.path());
    const fs::path runs = root / "runs";
    fs::create_directories(runs);
    fs::create_directories(root / "dest");
    fs::create_directory_symlink(root / "dest", root / "via");

    auto made_file = [&](const fs::path& p) { std::ofstream(p) << "partial"; };
    const fs::path session = root / ".tmpAAAAAA";  // a session folder with spill inside
    fs::create_directories(session / "spill");
    made_file(session / "input");
    const fs::path beside = root / "dest" / ".tmpBBBBBB";  // an export cut short
    made_file(beside);
    const fs::path placed = root / "dest" / ".tmpCCCCCC";  // settled: moved into place meanwhile
    made_file(placed);
    const fs::path strange = root / "dest" / "report.csv";  // not a name the application gives
    made_file(strange);
    const fs::path odd = root / "de\nst" / ".tmpDDDDDD";  // a line break inside a path
    fs::create_directories(odd.parent_path());
    made_file(odd);
    const fs::path live = root / "dest" / ".tmpEEEEEE";  // listed by a run that still lives
    made_file(live);

    {
        std::ofstream ended(runs / "ended.run");
        ended << note('+', session) << note('+', beside) << note('+', placed) << note('-', placed)
              << note('+', strange) << note('+', odd) << "+999 cut off";
    }
    {
        std::ofstream other(runs / "live.run");
        other << note('+', live);
    }
    const int holder = ::open((runs / "live.run").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // Noted before the journal file exists: carried into it.
    const fs::path early = root / "dest" / ".tmpFFFFFF";
    creating(early);
    made_file(early);

    auto removed = open(runs);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 3u);
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(fs::exists(beside));
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(placed));
    EXPECT_TRUE(fs::exists(strange));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_FALSE(fs::exists(runs / "ended.run"));
    EXPECT_TRUE(fs::exists(runs / "live.run"));

    // This run's own file lists what is in flight, by the path it has without the links on the
    // way (the clean-up follows none); quitting removes it.
    const fs::path late = root / "dest" / ".tmpGGGGGG";
    creating(root / "via" / late.filename());
    made_file(late);
    {
        creating(root / "dest" / ".tmpHHHHHH");
        const Noted noted(root / "dest" / ".tmpHHHHHH");
        EXPECT_EQ(unsettled(), 3u);
    }
    EXPECT_EQ(unsettled(), 2u);
    std::string own;
    for (const auto& entry : fs::directory_iterator(runs)) {
        if (entry.path().filename() != "live.run") {
            std::ifstream in(entry.path());
            own.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    EXPECT_NE(own.find(note('+', early)), std::string::npos) << own;
    EXPECT_NE(own.find(note('+', late)), std::string::npos) << own;
    remove_unsettled();
    EXPECT_FALSE(fs::exists(early));
    EXPECT_FALSE(fs::exists(late));
    EXPECT_EQ(unsettled(), 0u);

    ::close(holder);
}

// Runs the clean-up of `runs` on a thread of its own; a clean-up that does not end within the
// limit stops the test program, since it would never end.
std::size_t clean_within(const fs::path& runs,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::packaged_task<std::size_t()> task([runs] { return clean(runs); });
    auto result = task.get_future();
    std::thread thread(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the clean-up of %s did not end\n", runs.c_str());
        std::abort();
    }
    thread.join();
    return result.get();
}

struct Runs {
    korvelle::testing::Scratch scratch;
    fs::path root = fs::canonical(scratch.path());
    fs::path runs = root / "runs";
    fs::path left = root / ".tmpLEFT00";  // what the ended run left behind

    Runs() {
        fs::create_directories(runs);
        std::ofstream(left) << "partial";
    }
    void journal(const std::string& name, const std::string& content) const {
        std::ofstream(runs / name, std::ios::binary) << content;
    }
};

// A file that does not parse lists nothing, even before the point where it breaks, and never
// holds the clean-up up; it goes, since no live run holds it.
TEST(Journal, AJournalThatDoesNotParseListsNothingAndGoes) {
    const std::string huge = "18446744073709551615";  // the largest length, and one more
    const std::string cases[] = {
        "-1 a\n+-5 y\n",  // a negative length that leads back to the note before
        "+-1 y\n",
        "+" + huge + " y\n",
        "+18446744073709551616 y\n",
        "+ 1 y\n",
        "+1x y\n",
        "x1 y\n",
        "\n",
        "+3 abcd\n",  // the path is not followed by its line break
        std::string("+3 a\0b\n", 7),
    };
    for (const std::string& bad : cases) {
        const Runs r;
        r.journal("bad.run", note('+', r.left) + bad + note('+', r.root / ".tmpLATER0"));
        EXPECT_EQ(clean_within(r.runs), 0U) << bad;
        EXPECT_TRUE(fs::exists(r.left)) << bad;
        EXPECT_FALSE(fs::exists(r.runs / "bad.run")) << bad;
    }
    {  // a path holding NUL would otherwise stand for the folder before it
        const Runs r;
        fs::create_directories(r.root / "keep");
        std::ofstream(r.root / "keep" / "file") << "x";
        const std::string masked =
            (r.root / "keep").native() + std::string(1, '\0') + "/.tmpAAAAAA";
        r.journal("nul.run", note('+', masked));
        EXPECT_EQ(clean_within(r.runs), 0U);
        EXPECT_TRUE(fs::exists(r.root / "keep" / "file"));
    }
}

// A FIFO would block an open without O_NONBLOCK for ever; none of these is read or removed.
TEST(Journal, OnlyRegularFilesAreJournals) {
    const Runs r;
    ASSERT_EQ(::mkfifo((r.runs / "fifo.run").c_str(), 0600), 0);
    fs::create_directory(r.runs / "folder.run");
    const fs::path elsewhere = r.root / "elsewhere.run";
    std::ofstream(elsewhere) << note('+', r.left);
    fs::create_symlink(elsewhere, r.runs / "link.run");
    EXPECT_EQ(clean_within(r.runs), 0U);
    EXPECT_TRUE(fs::exists(r.left));
    for (const char* name : {"fifo.run", "folder.run", "link.run"}) {
        EXPECT_TRUE(fs::symlink_status(r.runs / name).type() != fs::file_type::not_found) << name;
    }
    EXPECT_TRUE(fs::exists(elsewhere));
}

// Only names of the application's own form go, only at absolute paths, and only where no
// symbolic link leads on the way: a name that merely starts like one is someone's file.
TEST(Journal, RemovesOnlyItsOwnNamesAndFollowsNoLink) {
    const Runs r;
    const fs::path real = r.root / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, r.root / "link");
    std::ofstream(real / ".tmpTHERE0") << "kept";  // reached through "link" only

    const fs::path outside = r.root / "outside";  // a link inside a listed folder points here
    fs::create_directories(outside);
    std::ofstream(outside / "file") << "kept";
    const fs::path session = r.root / ".tmpSESS01";
    fs::create_directories(session / "spill");
    std::ofstream(session / "spill" / "x") << "spilled";
    fs::create_directory_symlink(outside, session / "out");
    const fs::path linked = r.root / ".tmpLINK01";  // a link in place of a made folder
    fs::create_directory_symlink(outside, linked);

    const std::vector<std::string> kept = {
        ".tmprc",
        ".tmp_notes_2026.txt",
        ".tmp",
        ".tmpABCDEFG",
        ".tmpABCDE",
        ".tmpABC-EF",
        ".tmpABC.EF",
        ".TMPABCDEF",
        "x.tmpABCDEF",
        std::string(".tmp\xC3\x84") + "BCDE",  // a letter, but not an ASCII one
    };
    std::string content;
    for (const auto& name : kept) {
        std::ofstream(r.root / name) << "kept";
        content += note('+', r.root / name);
    }
    const std::vector<std::string> made = {".tmpAbC123", ".tmp000000", ".tmpZZzz99"};
    for (const auto& name : made) {
        std::ofstream(r.root / name) << "made";
        content += note('+', r.root / name);
    }
    content += note('+', r.root / "link" / ".tmpTHERE0") + note('+', "rel/.tmpABCDEF") +
               note('+', session) + note('+', linked);
    r.journal("ended.run", content);

    EXPECT_EQ(clean_within(r.runs), made.size() + 2);
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::exists(r.root / name)) << name;
    }
    for (const auto& name : made) {
        EXPECT_FALSE(fs::exists(r.root / name)) << name;
    }
    EXPECT_TRUE(fs::exists(real / ".tmpTHERE0"));
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(fs::symlink_status(linked).type() == fs::file_type::symlink);
    EXPECT_TRUE(fs::exists(outside / "file"));
}

// A settling note of exactly `size` bytes, for a path nothing has.
std::string filler(std::size_t size) {
    for (std::size_t length = size - 3 - std::to_string(size).size(); length > 1; --length) {
        std::string settled = note('-', "/" + std::string(length - 1, 'x'));
        if (settled.size() == size) {
            return settled;
        }
    }
    return {};
}

TEST(Journal, OnlyAJournalOfBoundedSizeIsRead) {
    for (const std::size_t size : {kMaxJournalBytes, kMaxJournalBytes + 1}) {
        const Runs r;
        std::string content = note('+', r.left);
        const std::string settled = note('-', r.root / ".tmpGONE00");
        while (size - content.size() > 2 * settled.size() + 64) {
            content += settled;
        }
        content += filler(size - content.size());
        ASSERT_EQ(content.size(), size);
        r.journal("big.run", content);
        const bool read = size <= kMaxJournalBytes;
        EXPECT_EQ(clean_within(r.runs), read ? 1U : 0U) << size;
        EXPECT_NE(fs::exists(r.left), read) << size;
        EXPECT_FALSE(fs::exists(r.runs / "big.run")) << size;
    }
}

}  // namespace
}  // namespace korvelle::journal
