// Upload directory sets behind the configuration record.
#include "common/dirsets.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/file.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Builds a set that passes directorySetValid, for tests to change one field at a time. Its limits
// 40, 60 and 24 differ from each other, so a swapped pair shows up. Only the source directory
// varies, which lets a test tell sets apart; passing an empty one gives the entry that compaction
// drops.
DirectorySet sampleSet(const std::string& source) {
    DirectorySet set;
    set.sourceDir = source;
    set.sourceList = "/BBS/UPLOAD.LST";
    set.destDir = "/BBS/FILES/";
    set.destList = "/BBS/FILES.LST";
    set.failDir = "/BBS/FAILED/";
    set.failList = "";
    set.totalDupLimit = 40;
    set.execDupLimit = 60;
    set.ageLimit = 24;
    set.conference = 7;
    return set;
}

TEST(DirectorySets, CountIgnoresAPartialRecordAndIsNeverNegative) {
    // The sets start at byte 4696 and take 206 bytes each, so the count is (length - 4696) / 206
    // rounded down. The last case has 4696 + 51500 + 100 bytes and gives 250. A length of 100 lies
    // 4596 bytes short of the start and must still give 0, since the result is unsigned.
    struct Case {
        std::int64_t length;
        std::size_t sets;
    };
    const Case cases[] = {{0, 0},
                          {100, 0},
                          {4696, 0},
                          {4696 + 205, 0},
                          {4696 + 206, 1},
                          {4696 + 412, 2},
                          {4696 + 206 * 250 + 100, 250}};
    for (const Case& c : cases) EXPECT_EQ(directorySetCount(c.length), c.sets) << c.length;
}

// Pins the stored layout: six text fields 31 bytes apart from offset 0, four 16-bit little-endian
// numbers from 186, then zeros up to byte 206. Moving any of these would make existing files
// unreadable.
TEST(DirectorySets, RecordLayoutFieldByField) {
    DirectorySet set = sampleSet("/BBS/UPLOAD/");
    // The two extreme values show which numbers carry a sign. An age limit of -2 is stored as
    // 0xFFFE and must come back as -2, while a conference of 0xFFFF must come back as 65535 and
    // not as -1.
    set.conference = 0xFFFF;
    set.ageLimit = -2;
    std::uint8_t bytes[206];
    encodeDirectorySet(set, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "/BBS/UPLOAD/");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 31)), "/BBS/UPLOAD.LST");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 62)), "/BBS/FILES/");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 93)), "/BBS/FILES.LST");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 124)), "/BBS/FAILED/");
    EXPECT_EQ(bytes[155], 0);
    EXPECT_EQ(bytes[186] | bytes[187] << 8, 40);
    EXPECT_EQ(bytes[188] | bytes[189] << 8, 60);
    EXPECT_EQ(bytes[190] | bytes[191] << 8, 0xFFFE);
    EXPECT_EQ(bytes[192] | bytes[193] << 8, 0xFFFF);
    // The array above is not initialised, so the encoder itself has to write these twelve filler
    // bytes.
    for (int i = 194; i < 206; ++i) EXPECT_EQ(bytes[i], 0);
    DirectorySet back;
    decodeDirectorySet(bytes, back);
    EXPECT_EQ(back.sourceList, set.sourceList);
    EXPECT_EQ(back.ageLimit, -2);
    EXPECT_EQ(back.conference, 0xFFFF);
}

TEST(DirectorySets, ReadsEveryWholeSetFromTheFile) {
    test::TempDir dir;
    std::vector<DirectorySet> sets = {sampleSet("/A/"), sampleSet("/B/")};
    std::vector<std::uint8_t> image = configFileImage(std::vector<std::uint8_t>(4696, 'r'), sets);
    std::string bytes(image.begin(), image.end());
    writeFile(dir / "KRV.CFG", bytes + std::string(205, 'x'));  // a partial third set
    std::vector<DirectorySet> read;
    ASSERT_EQ(loadDirectorySets(dir / "KRV.CFG", read), kDirSetsOk);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].sourceDir, "/B/");
    // The third argument caps how many sets are read. The vector still holds two sets from the
    // call before, so a size of 1 also shows that loading replaces its contents instead of
    // appending.
    ASSERT_EQ(loadDirectorySets(dir / "KRV.CFG", read, 1), kDirSetsOk);
    EXPECT_EQ(read.size(), 1u);

    // A file shorter than the configuration record counts as having no sets and is not an error;
    // only a file that cannot be opened is. The vector must be emptied here as well.
    writeFile(dir / "SHORT.CFG", "C220");
    ASSERT_EQ(loadDirectorySets(dir / "SHORT.CFG", read), kDirSetsOk);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(loadDirectorySets(dir / "NONE.CFG", read), kDirSetsCannotOpen);
}

TEST(DirectorySets, EffectiveLimitsFallBackToTheConfiguration) {
    ConfigRecord cfg;
    cfg.dupTotalLimit = 55;
    cfg.dupExecLimit = 80;
    cfg.defaultAgeLimit = 36;
    // A freshly constructed set has no limits of its own, so each getter has to answer with the
    // configuration's value. The three values 55, 80 and 36 differ, so a getter that reads the
    // wrong field fails.
    DirectorySet set;
    set.conference = 0;
    EXPECT_EQ(effectiveTotalDupLimit(set, cfg), 55);
    EXPECT_EQ(effectiveExecDupLimit(set, cfg), 80);
    EXPECT_EQ(effectiveAgeLimit(set, cfg), 36);
    EXPECT_EQ(set.conference, 0);  // conference 0 is a conference, only 0xFFFF is none
    set = sampleSet("/A/");
    EXPECT_EQ(effectiveTotalDupLimit(set, cfg), 40);
    EXPECT_EQ(effectiveExecDupLimit(set, cfg), 60);
    EXPECT_EQ(effectiveAgeLimit(set, cfg), 24);
}

// A null set is allowed and prints "Unconfigured" in place of the directory. The number and the
// total are printed as given, even 0 of 5.
TEST(DirectorySets, LogLine) {
    DirectorySet set = sampleSet("/BBS/UPLOAD/");
    EXPECT_EQ(directorySetLogLine(&set, 2, 5), " Directory:       /BBS/UPLOAD/  (2 of 5)\n");
    EXPECT_EQ(directorySetLogLine(nullptr, 0, 5), " Directory:       Unconfigured  (0 of 5)\n");
}

TEST(DirectorySets, InvariantsOfAStoredSet) {
    struct Case {
        const char* what;
        // Each change is applied to a fresh sample set, so a case breaks one rule only. The
        // lambdas capture nothing and therefore convert to this plain function pointer.
        void (*change)(DirectorySet&);
        bool valid;
    };
    // Limits may reach 100 inclusive. A text of 31 characters is too long because a 31-byte field
    // needs room for the terminating zero. The unchanged sample has an empty failure list, so an
    // empty list is valid.
    const Case cases[] = {
        {"as built", [](DirectorySet&) {}, true},
        {"no destination", [](DirectorySet& s) { s.destDir = s.destList = ""; }, true},
        {"empty source", [](DirectorySet& s) { s.sourceDir = ""; }, false},
        {"no slash", [](DirectorySet& s) { s.failDir = "/BBS/FAILED"; }, false},
        {"source is destination", [](DirectorySet& s) { s.destDir = s.sourceDir; }, false},
        {"source is failure", [](DirectorySet& s) { s.failDir = s.sourceDir; }, false},
        {"same list", [](DirectorySet& s) { s.failList = s.sourceList; }, false},
        {"limit 101", [](DirectorySet& s) { s.execDupLimit = 101; }, false},
        {"limit 100", [](DirectorySet& s) { s.totalDupLimit = 100; }, true},
        {"31 characters", [](DirectorySet& s) { s.destList = std::string(31, 'D'); }, false},
    };
    for (const Case& c : cases) {
        DirectorySet set = sampleSet("/BBS/UPLOAD/");
        c.change(set);
        std::string problem;
        EXPECT_EQ(directorySetValid(set, &problem), c.valid) << c.what << ": " << problem;
        // The explanation must be filled in exactly when the set is refused.
        EXPECT_EQ(problem.empty(), c.valid) << c.what;
    }
}

TEST(DirectorySets, CompactionReportsTheFirstMovedNumber) {
    std::vector<DirectorySet> sets = {sampleSet("/A/"), sampleSet(""), sampleSet("/C/")};
    // The set with the empty source is dropped and /C/ moves from third to second place, so the
    // result is 2, counted from one. A result of 0 means no remaining set changed its number.
    EXPECT_EQ(compactDirectorySets(sets), 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].sourceDir, "/C/");
    sets.push_back(sampleSet(""));  // emptying the last set moves nothing
    EXPECT_EQ(compactDirectorySets(sets), 0);
    EXPECT_EQ(sets.size(), 2u);
}

TEST(DirectorySets, ReplacingTheFileWaitsForNoReaderAndKeepsItWhole) {
    test::TempDir dir;
    const std::string path = dir / "KRV.CFG";
    writeFile(path, std::string(4696, 'o'));
    std::vector<std::uint8_t> image =
        configFileImage(std::vector<std::uint8_t>(4696, 'n'), {sampleSet("/A/")});
    // Another process holds the file for reading with deny-write sharing.
    test::OtherProcess reader(
        [&] { return platform::openFile(path, "rb", platform::Share::DenyWrite); });
    // Without this check a reader that failed to open the file would make the refusal below
    // meaningless.
    ASSERT_TRUE(reader.holding());
    // The replacement gives up at once while the reader holds the file, and the old contents must
    // stay complete.
    EXPECT_EQ(replaceConfigFile(path, image), kDirSetsCannotOpen);
    EXPECT_EQ(readFile(path), std::string(4696, 'o'));
    reader.finish();

    ASSERT_EQ(replaceConfigFile(path, image), kDirSetsOk);
    EXPECT_EQ(readFile(path), std::string(image.begin(), image.end()));
    // The temporary file beside the target must be gone after a successful replacement.
    EXPECT_FALSE(std::ifstream(path + ".$$$").good());
}

}  // namespace
}  // namespace krv
