// BBS ads: matching against the table, deletion only of this upload's unpacked copy,
// and whole uploads whose ads go while the rest is repacked.
#include "processor/ads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/dupdb_crc.h"
#include "platform/fileops.h"
#include "processor/pipeline_fixture.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Takes the checksum and size from the given bytes, so the record matches an ad table entry only
// when those bytes are the ad's; no file on disk is read.
DupDataRecord member(const std::string& name, const std::string& bytes) {
    DupDataRecord record;
    record.name = name;
    record.crc = crc32Bytes(bytes);
    record.size = static_cast<std::int32_t>(bytes.size());
    return record;
}

const std::string kAd = "Call the Dark Tower BBS, 300-2400 baud, 24 hours!\r\n";

TEST(BbsAds, MatchedByCrcAndTheLow16BitsOfTheSize) {
    const std::uint32_t crc = crc32Bytes(kAd);
    // The first entry has the right size but the wrong checksum, and the other two share a
    // checksum but differ in size, so a lookup that ignored either value would return the wrong
    // entry.
    const std::vector<AdRecord> table = {{crc + 1, 5}, {crc, 5}, {crc, 7}};
    DupDataRecord record;
    record.crc = crc;
    struct Case {
        std::int32_t size;
        // Compared as an address inside `table`, which shows which entry matched and not merely
        // that one did.
        const AdRecord* found;
    } cases[] = {
        {5, &table[1]}, {65541, &table[1]}, {7, &table[2]}, {6, nullptr}, {65536 + 6, nullptr}};
    // 65541 is 65536 + 5, so its low 16 bits are 5 and it finds the second entry; 65536 + 6 leaves
    // 6, which no entry has.
    for (const Case& c : cases) {
        record.size = c.size;
        EXPECT_EQ(findAd(table, record), c.found) << c.size;
    }
    record.crc = crc + 2;
    record.size = 5;
    EXPECT_EQ(findAd(table, record), nullptr);
    EXPECT_EQ(findAd({}, record), nullptr);
}

// A directory standing in for the unpack directory of the level running now.
class AdRemoval : public ::testing::Test {
  protected:
    TempDir tmp;
    // The current directory belongs to the whole process, so it is kept here and restored in
    // TearDown.
    std::string before;
    pipeline::Level level;

    void SetUp() override {
        runState() = RunState{};
        runState().adTable = {{crc32Bytes(kAd), static_cast<std::uint16_t>(kAd.size())}};
        before = platform::currentDirectory();
        std::filesystem::create_directory(tmp / "unpack");
        ASSERT_EQ(chdir((tmp / "unpack").c_str()), 0);
        // Must follow the chdir: "." has to name the unpack directory when its identity is taken.
        level.inTree = platform::directoryId(".", level.unpackId);
        // The chain holds a pointer to this fixture's own member, so TearDown has to empty it
        // before the fixture is destroyed.
        pipeline::levelChain().push_back(&level);
    }
    void TearDown() override {
        pipeline::levelChain().clear();
        runState() = RunState{};
        ASSERT_EQ(chdir(before.c_str()), 0);
    }
    std::vector<std::string> left() { return treeOf(tmp / "unpack"); }
};

TEST_F(AdRemoval, AdDeletedFromTheUnpackDirectoryReadOnlyOrNot) {
    writeFile("AD.TXT", kAd);
    writeFile("KEEP.TXT", "mine");
    writeFile("SAME.TXT", kAd);
    ASSERT_TRUE(platform::setReadOnly("SAME.TXT", true));
    EXPECT_TRUE(removeIfBbsAd(member("AD.TXT", kAd), "AD.TXT"));
    EXPECT_TRUE(removeIfBbsAd(member("SAME.TXT", kAd), "SAME.TXT"));
    EXPECT_FALSE(removeIfBbsAd(member("KEEP.TXT", "mine"), "KEEP.TXT"));
    EXPECT_EQ(left(), std::vector<std::string>{"KEEP.TXT"});
}

TEST_F(AdRemoval, OnlyTheAdItselfAndOnlyInTheUnpackDirectory) {
    // Names the removal would read as wildcards, or that differ from another only in
    // case, would take other files with them: such an ad stays, and is still an ad.
    writeFile("A?.TXT", kAd);
    // The pattern A?.TXT would match this name too, so its survival shows that nothing was
    // expanded.
    writeFile("AB.TXT", "mine");
    writeFile("ad.txt", kAd);
    writeFile("AD.TXT", "mine too");
    EXPECT_TRUE(removeIfBbsAd(member("A?.TXT", kAd), "A?.TXT"));
    // The record's name and the path on disk differ in case here; the result is still true because
    // it reports an ad, not a deletion.
    EXPECT_TRUE(removeIfBbsAd(member("AD.TXT", kAd), "ad.txt"));
    EXPECT_EQ(left(), (std::vector<std::string>{"A?.TXT", "AB.TXT", "AD.TXT", "ad.txt"}));

    // A member only listed (Fast speed) has no file to lose.
    EXPECT_TRUE(removeIfBbsAd(member("AD.TXT", kAd), ""));
    // Nor does anything go while the current directory is not the unpack directory, or
    // at Fast speed, where there is none.
    writeFile(tmp / "UPLOAD.TXT", kAd);
    // From here the relative name does reach an existing file with the ad's bytes, so only the
    // change of directory can keep it.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_TRUE(removeIfBbsAd(member("UPLOAD.TXT", kAd), "UPLOAD.TXT"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "UPLOAD.TXT"));
    // Back in the unpack directory, so that the fast flag alone differs from the case where an ad
    // is deleted.
    ASSERT_EQ(chdir((tmp / "unpack").c_str()), 0);
    level.fast = true;
    writeFile("FAST.TXT", kAd);
    EXPECT_TRUE(removeIfBbsAd(member("FAST.TXT", kAd), "FAST.TXT"));
    EXPECT_TRUE(std::filesystem::exists("FAST.TXT"));
    level.fast = false;
    // With the flag off again, the empty chain is the only thing left to prevent the deletion.
    pipeline::levelChain().clear();
    EXPECT_TRUE(removeIfBbsAd(member("FAST.TXT", kAd), "FAST.TXT"));
    EXPECT_TRUE(std::filesystem::exists("FAST.TXT"));
}

// --- whole uploads

class AdsInUploads : public PipelineRun {
  protected:
    int run(const std::string& name, int format, FileEntry& entry) {
        // A new entry for each run, so counts and marks from an earlier run of the same upload
        // cannot satisfy a later check.
        entry = entryFor(name);
        return processArchive(name, format, entry, 1);
    }
    void SetUp() override {
        PipelineRun::SetUp();
        config().removeAds = 1;
        // No member in these uploads is 9 bytes long, so the first entry never matches and the
        // search has to go past it.
        runState().adTable = {{0x12345678, 9},
                              {crc32Bytes(kAd), static_cast<std::uint16_t>(kAd.size())}};
    }
};

TEST_F(AdsInUploads, AdLeavesTheRepackedArchiveAndIsNotCounted) {
    writeFile(tmp / "OURS.TXT", "Call us instead\n");
    // Finding this file among the members afterwards shows that the archive was really rebuilt.
    config().adInsertFile = tmp / "OURS.TXT";
    makeUpload("UP.ZIP",
               {{"A.TXT", "first\n"}, {"B.EXE", "MZ"}, {"BBS.AD", kAd}, {"sub/AD2.TXT", kAd}},
               "zip -q -r ../UP.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("UP.ZIP", 1, entry), 1);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    EXPECT_EQ(entry.fileCount, 2);
    EXPECT_EQ(entry.exeCount, 1);
    // 6 bytes of A.TXT plus 2 of B.EXE; neither the two ads nor the inserted file add to it.
    EXPECT_EQ(entry.totalBytes, 8);
    const std::string members = listing("unzip -Z1 UP.ZIP");
    EXPECT_EQ(members.find("BBS.AD"), std::string::npos) << members;
    EXPECT_EQ(members.find("AD2.TXT"), std::string::npos) << members;
    EXPECT_NE(members.find("A.TXT"), std::string::npos) << members;
    EXPECT_NE(members.find("OURS.TXT"), std::string::npos) << members;
    expectNoWorkLeft();
}

TEST_F(AdsInUploads, FastSpeedListsTheAdAndLeavesTheUploadAsItWas) {
    runState().runMode = kModeUpload;
    config().onlineTestMode = kSpeedFast;
    makeUpload("UP.ZIP", {{"A.TXT", "first\n"}, {"BBS.AD", kAd}}, "zip -q -r ../UP.ZIP .");
    const std::string original = readFile(src + "UP.ZIP");
    FileEntry entry;
    EXPECT_EQ(run("UP.ZIP", 1, entry), kResultKept);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    // Only A.TXT counts, although the ad is still inside the untouched archive.
    EXPECT_EQ(entry.fileCount, 1);
    EXPECT_EQ(readFile(src + "UP.ZIP"), original);
    expectNoWorkLeft();
}

TEST_F(AdsInUploads, ArchiveOfAdsOnlyIsEmptyAndWithoutRemovalNothingGoes) {
    makeUpload("ADS.ZIP", {{"BBS.AD", kAd}, {"MORE.AD", kAd}}, "zip -q -r ../ADS.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("ADS.ZIP", 1, entry), kFailEmpty);
    EXPECT_EQ(entry.fileCount, 0);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    expectNoWorkLeft();

    config().removeAds = 0;
    // Runs on the same ADS.ZIP, so this also relies on the failed run having left the upload in
    // place with its members.
    EXPECT_EQ(run("ADS.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 2);
    EXPECT_FALSE(entry.marks & kMarkBbsAd);
    EXPECT_NE(listing("unzip -Z1 ADS.ZIP").find("MORE.AD"), std::string::npos);
}

}  // namespace
}  // namespace krv::test
