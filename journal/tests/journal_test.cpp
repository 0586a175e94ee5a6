#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    const fs::path root = scratch.path();
    const fs::path runs = root / "runs";
    fs::create_directories(runs);
    fs::create_directories(root / "dest");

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
    const fs::path odd = root / "dest" / ".tmpDD\nDDD";  // a line break inside a name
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

    // This run's own file lists what is in flight; quitting removes it.
    const fs::path late = root / "dest" / ".tmpGGGGGG";
    creating(late);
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

}  // namespace
}  // namespace korvelle::journal
