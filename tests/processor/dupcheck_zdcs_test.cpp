// Duplicate checking through ZDCS, with a script of ours in the place of the pipe program
// and the interface program: it records its arguments and the lines it was sent, and
// marks lines by the member's name (DUP... known, AD... an ad, AGE... too old).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/fileops.h"
#include "processor/dupcheck.h"
#include "processor/dupcheck_backends.h"
#include "tests/processor/dupcheck_fixture.h"

namespace krv {
namespace {

constexpr const char* kScript = R"(#!/bin/sh
echo "$@" >> "$ZDCS_TEST_DIR/calls"
[ "$3" = UPDATE ] && exit 0
cp "$2" "$ZDCS_TEST_DIR/sent"
sed -e 's/^   ,\(DUP[^,]*\),/Dup,\1,/' -e 's/^   ,\(AD[^,]*\),/Ad ,\1,/' \
    -e 's/^   ,\(AGE[^,]*\),/Age,\1,/' "$2" > "$2.new" && cat "$2.new" > "$2" && rm "$2.new"
[ -n "$ZDCS_EXTRA" ] && printf '%s\r\n' "$ZDCS_EXTRA" >> "$2"
[ -n "$ZDCS_REMOVE" ] && rm "$2"
exit ${ZDCS_EXIT:-0}
)";

constexpr std::uint16_t dosDate(int year, int month, int day) {
    return std::uint16_t((year - 1980) << 9 | month << 5 | day);
}

class Zdcs : public test::DupCheckFixture {
  protected:
    void SetUp() override {
        DupCheckFixture::SetUp();
        config().dupCheckMode = 2;
        config().zdcsDir = dir / "ZDCS/";
        mkdir((dir / "BIN").c_str(), 0755);
        mkdir((dir / "UNPACK").c_str(), 0755);
        test::writeFile(dir / "BIN/PipeDOS", kScript);
        chmod((dir / "BIN/PipeDOS").c_str(), 0755);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir / "BIN:" + oldPath_).c_str(), 1);
        setenv("ZDCS_TEST_DIR", dir.path().c_str(), 1);
        startDir_ = platform::currentDirectory();
        platform::setCurrentDirectory(dir / "UNPACK");
        entry.name = "UPLOAD";
        entry.oldExt = "EXE";
    }
    void TearDown() override {
        platform::setCurrentDirectory(startDir_);
        setenv("PATH", oldPath_.c_str(), 1);
        for (const char* name : {"ZDCS_TEST_DIR", "ZDCS_EXTRA", "ZDCS_REMOVE", "ZDCS_EXIT"})
            unsetenv(name);
        DupCheckFixture::TearDown();
    }
    // A member file in the directory the verdicts are read in, read-only as unpacked.
    void memberFile(const std::string& name) {
        test::writeFile(dir / "UNPACK/" + name, "x");
        chmod((dir / "UNPACK/" + name).c_str(), 0444);
    }

    FileEntry entry;
    std::string oldPath_, startDir_;
};

TEST_F(Zdcs, InquireSendsTheLinesAndCountsTheVerdicts) {
    writeMembers({{"DUPA.EXE", 0xABCD, 100, dosDate(1995, 1, 2)},
                  {"DUPB.TXT", 0x1, 2, dosDate(2000, 7, 4)},
                  {"DUPNODOT", 0x2, 3, dosDate(1999, 12, 31)},
                  {"AGEY.EXE", 0x3, 4, 0},
                  {"ADX.TXT", 0x4, 5, 0},
                  {"PLAIN.COM", 0xFFFFFFFF, 2147483647, dosDate(2107, 12, 31)},
                  {"NOCRC.EXE", 0, 9, 0}});
    memberFile("ADX.TXT");
    entry.fileCount = 6;
    entry.exeCount = 3;
    ASSERT_EQ(checkDuplicates(kDupInquire, entry, dir / "UNPACK/"), 0) << logText();

    // A member whose CRC is not known is not sent: the other side would take 0 for one.
    EXPECT_EQ(test::readFile(dir / "sent"),
              "   ,DUPA.EXE,0000ABCD,100,010295,UPLOAD.EXE,\r\n"
              "   ,DUPB.TXT,00000001,2,0704100,UPLOAD.EXE,\r\n"
              "   ,DUPNODOT,00000002,3,123199,UPLOAD.EXE,\r\n"
              "   ,AGEY.EXE,00000003,4,000080,UPLOAD.EXE,\r\n"
              "   ,ADX.TXT,00000004,5,000080,UPLOAD.EXE,\r\n"
              "   ,PLAIN.COM,FFFFFFFF,2147483647,1231207,UPLOAD.EXE,\r\n");
    EXPECT_EQ(test::readFile(dir / "calls"),
              dir / "ZDCS/ZDCSKRV.EXE " + setState().dupDataPath + " INQUIRE\n");
    // DUPNODOT has no extension of its own: the archive's EXE does not make it one.
    EXPECT_EQ(entry.dupCount, 3);
    EXPECT_EQ(entry.exeDupCount, 1);
    EXPECT_EQ(entry.fileCount, 4);  // the "Age" and the "Ad" member are left out
    EXPECT_EQ(entry.exeCount, 2);
    EXPECT_EQ(entry.dupPercent, 75);
    EXPECT_EQ(entry.exeDupPercent, 50);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    EXPECT_FALSE(platform::fileExists(dir / "UNPACK/ADX.TXT"));
    // The verdicts stay open as the upload's dup data stream.
    EXPECT_NE(setState().dupDataFile, nullptr);
}

TEST_F(Zdcs, OtherAWordsLeaveMembersOutWithoutAnAdMark) {
    writeMembers({{"AGEY.EXE", 0x3, 4, 0}, {"X.TXT", 1, 1, 0}});
    entry.fileCount = 2;
    entry.exeCount = 1;
    setenv("ZDCS_EXTRA", "Archive,X.TXT,00000001,1,000080,UPLOAD.EXE,", 1);
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.fileCount, 0);
    EXPECT_EQ(entry.exeCount, 0);
    EXPECT_FALSE(entry.marks & kMarkBbsAd);
}

TEST_F(Zdcs, AnAdVerdictDeletesOnlyInsideTheUploadsOwnUnpackDirectory) {
    // At Fast speed there is no unpack directory: the directory at hand is the upload
    // directory, where other callers' uploads lie.
    test::writeFile(dir / "UNPACK/OTHER.ZIP", "someone else's upload");
    writeMembers({{"OTHER.ZIP", 0x4, 5, 0}});
    setenv("ZDCS_EXTRA", "Ad ,OTHER.ZIP,00000004,5,000080,UPLOAD.EXE,", 1);
    entry.fileCount = 1;
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    EXPECT_EQ(test::readFile(dir / "UNPACK/OTHER.ZIP"), "someone else's upload");

    // With an unpack directory, a name that is not there (only in the directory at
    // hand) is not looked for elsewhere; a subdirectory of that name stays.
    mkdir((dir / "OWN").c_str(), 0755);
    mkdir((dir / "OWN/SUBDIR.AD").c_str(), 0755);
    test::writeFile(dir / "OWN/mine.ad", "ad");  // unpacked in lower case
    unsetenv("ZDCS_EXTRA");
    writeMembers({{"ADOTHER.ZIP", 1, 1, 0}, {"ADSUB.AD", 2, 2, 0}});
    setenv("ZDCS_EXTRA",
           "Ad ,OTHER.ZIP,0,0,000000,X.Y,\r\nAd ,SUBDIR.AD,0,0,000000,X.Y,\r\n"
           "Ad ,MINE.AD,0,0,000000,X.Y,",
           1);
    ASSERT_EQ(checkDuplicates(kDupInquire, entry, dir / "OWN/"), 0);
    EXPECT_EQ(test::readFile(dir / "UNPACK/OTHER.ZIP"), "someone else's upload");
    EXPECT_TRUE(platform::isDirectory(dir / "OWN/SUBDIR.AD"));
    EXPECT_FALSE(platform::fileExists(dir / "OWN/mine.ad"));
}

TEST_F(Zdcs, PreVerifiedUploadGetsTheAdMarkButNothingIsDeleted) {
    writeMembers({{"ADX.TXT", 0x4, 5, 0}});
    memberFile("ADX.TXT");
    entry.fileCount = 1;
    entry.entryFlags = kEntryPreVerify;
    ASSERT_EQ(checkDuplicates(kDupInquire, entry, dir / "UNPACK/"), 0);
    EXPECT_TRUE(entry.marks & kMarkBbsAd);
    EXPECT_TRUE(platform::fileExists(dir / "UNPACK/ADX.TXT"));
}

TEST_F(Zdcs, HostileNamesAndVerdictsReachNothingOutside) {
    test::writeFile(dir / "VICTIM.TXT", "keep me");
    // A name that would add a line of its own and shift the fields.
    writeMembers({{"EVIL,\r\nDup,X.EXE", 0x5, 6, 0}});
    entry.fileCount = 1;
    for (const std::string& extra : {std::string("Ad ,../VICTIM.TXT,0,0,000000,X.Y,"),
                                     "Ad ," + dir / "VICTIM.TXT" + ",0,0,000000,X.Y,"}) {
        setenv("ZDCS_EXTRA", extra.c_str(), 1);
        writeMembers({{"EVIL,\r\nDup,X.EXE", 0x5, 6, 0}});
        ASSERT_EQ(checkDuplicates(kDupInquire, entry, dir / "UNPACK/"), 0);
        EXPECT_EQ(test::readFile(dir / "VICTIM.TXT"), "keep me") << extra;
    }
    EXPECT_EQ(test::readFile(dir / "sent"),
              "   ,EVIL___Dup_X.EXE,00000005,6,000080,UPLOAD.EXE,\r\n");
    EXPECT_EQ(entry.dupCount, 0);
}

TEST_F(Zdcs, FailuresOfTheProgramAndTheExchangeFile) {
    writeMembers({{"DUPA.EXE", 1, 1, 0}});
    setenv("ZDCS_EXIT", "3", 1);
    EXPECT_EQ(checkDuplicates(kDupInquire, entry), kZdcsProgramFailed);
    EXPECT_NE(logText().find("ZDCS interface program error (mode 1)"), std::string::npos);
    // An inquiry that could not be made judges nothing: the upload waits.
    EXPECT_EQ(entry.deferred, "the ZDCS inquiry could not be made");
    unsetenv("ZDCS_EXIT");
    entry.deferred.clear();

    // The program took the exchange file away: no verdicts, and the check fails.
    writeMembers({{"DUPA.EXE", 1, 1, 0}});
    setenv("ZDCS_REMOVE", "1", 1);
    EXPECT_EQ(checkDuplicates(kDupInquire, entry), kZdcsExchangeFile);
    EXPECT_EQ(setState().dupDataFile, nullptr);
    EXPECT_EQ(entry.dupCount, 0);
    EXPECT_FALSE(entry.deferred.empty());
    entry.deferred.clear();

    EXPECT_EQ(checkDuplicates(7, entry), kZdcsBadMode);
    EXPECT_NE(logText().find("Invalid ZDCS mode (7)"), std::string::npos);
}

TEST_F(Zdcs, UpdateHandsTheFileOverUnchanged) {
    writeMembers({{"DUPA.EXE", 1, 1, 0}});
    closeMembers();
    const std::string before = test::readFile(setState().dupDataPath);
    EXPECT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    EXPECT_EQ(test::readFile(dir / "calls"),
              dir / "ZDCS/ZDCSKRV.EXE " + setState().dupDataPath + " UPDATE\n");
    EXPECT_EQ(test::readFile(setState().dupDataPath), before);
}

}  // namespace
}  // namespace krv
