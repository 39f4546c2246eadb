// Failure tags and reason texts, the choice of disposition and the result lines.
#include "processor/results.h"

#include <gtest/gtest.h>

#include "common/fileutil.h"
#include "processor/results_fixture.h"

namespace krv {
namespace {

using test::ResultsFixture;

// Checks the functions that turn a FileEntry into words and decisions. failureTag and reasonText
// give texts for a result; chooseDisposition changes the row, setting one of the keep, rename and
// delete flags and on a rename the new extension, and raises a counter; writeResultLines puts the
// outcome into the run log. A failed row is meant to be judged before its lines are written, since
// the flags decide between KEPT, RENAMED and DELETED. The last two functions depend on shared
// settings, which the fixtures let each test change.
TEST(FailureTags, EveryCodeAndTheEdgesOfTheTable) {
    // Codes -1 to -14 have a tag and 0 gives three blanks. The last four rows lie outside: one
    // step past the end, two positive numbers and the smallest int, whose negation would overflow
    // if used as an index. That value is written as -2147483647 - 1 because 2147483648 does not
    // fit a 32-bit int.
    const struct {
        int code;
        const char* tag;
    } cases[] = {
        {0, "   "},   {-1, "UNK"},  {-2, "DOS"},  {-3, "ERR"},           {-4, "CHK"},
        {-5, "DUP"},  {-6, "PCK"},  {-7, "AGE"},  {-8, "ENC"},           {-9, "TCN"},
        {-10, "BAD"}, {-11, "RES"}, {-12, "GLT"}, {-13, "WRK"},          {-14, "MTY"},
        {-15, ""},    {15, ""},     {201, ""},    {-2147483647 - 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failureTag(c.code), c.tag) << c.code;
}

TEST(ReasonTexts, CarryTheirArguments) {
    // One entry holds all the arguments, and the result code picks which of them appear. So the
    // exit code 3 turns up in four texts, and the 8 colour bits become 256 colours in the
    // resolution text. Codes without a text of their own, 0 and 202 among them, show their number.
    FileEntry e;
    e.exitCode = 3;
    e.dupPercent = 100;
    e.exeDupPercent = 50;
    e.ageMonths = 27;
    e.imageWidth = 320;
    e.imageHeight = 200;
    e.colorBits = 8;
    const struct {
        int result;
        const char* text;
    } cases[] = {
        {-1, "Unknown format"},
        {-2, "DOS keyword error"},
        {-3, "Unpacking error (3)"},
        {-4, "Virus/file checking (3)"},
        {-5, "Duplication (100%/50%)"},
        {-6, "Packing error (3)"},
        {-7, "Age (27 months)"},
        {-8, "Encrypted"},
        {-9, "TCANned"},
        {-10, "GIF/JPEG checking (3)"},
        {-11, "Resolution (320x200x256)"},
        {-12, "GIFLITE detected"},
        {-13, "Work dir/space creation"},
        {-14, "Empty archive"},
        {-15, "Unknown error trap (-15)"},
        {0, "Unknown error trap (0)"},
        {202, "Unknown error trap (202)"},
    };
    for (const auto& c : cases) {
        e.result = c.result;
        EXPECT_EQ(reasonText(e), c.text) << c.result;
    }
}

TEST(ReasonTexts, ColourBitsFromAPictureNeverOverflow) {
    FileEntry e;
    e.result = kFailResolution;
    e.imageWidth = 1;
    e.imageHeight = 1;
    // The colour count is 2 to the power of the bits. A shift by a negative count or by 64 is
    // undefined for a 64-bit value, and 63 would reach the sign bit, so such counts have to give
    // 0. With 24 bits, further down, it is 16777216.
    for (int bits : {-1, 63, 64, 1000}) {
        e.colorBits = bits;
        EXPECT_EQ(reasonText(e), "Resolution (1x1x0)") << bits;
    }
    e.colorBits = 24;
    EXPECT_EQ(reasonText(e), "Resolution (1x1x16777216)");
}

class Dispositions : public ResultsFixture {};

TEST_F(Dispositions, SettingChosenByTheKindOfFailure) {
    // errorDisposition Keep, virusDisposition Delete, dupDisposition Rename: each verdict
    // shows which setting was taken.
    config().errorDisposition = 2;
    config().virusDisposition = 0;
    config().dupDisposition = 1;
    // A duplicate takes dupDisposition at 100 percent overall when the executables stand at 0 or
    // at 100. With 100 and 50, or 99 and 0, something new is in it and errorDisposition applies,
    // so ARJ stays the extension.
    const struct {
        int result;
        int dup, exeDup;
        std::uint32_t flag;
        const char* newExt;
    } cases[] = {
        {kFailDuplicate, 100, 0, kEntryRename, "DUP"},    // total duplicate, no executables
        {kFailDuplicate, 100, 100, kEntryRename, "DUP"},  // everything known
        {kFailDuplicate, 100, 50, kEntryKeep, "ARJ"},     // half the executables new
        {kFailDuplicate, 99, 0, kEntryKeep, "ARJ"},
        {kFailChecker, 100, 100, kEntryDelete, "ARJ"},
        {kFailUnpack, 0, 0, kEntryKeep, "ARJ"},
        {kFailTcan, 0, 0, kEntryKeep, "ARJ"},
    };
    for (const auto& c : cases) {
        FileEntry e;
        e.name = "FOO";
        e.oldExt = e.newExt = "ARJ";
        e.result = c.result;
        e.dupPercent = static_cast<std::uint8_t>(c.dup);
        e.exeDupPercent = static_cast<std::uint8_t>(c.exeDup);
        // Starting from 4 shows that the counter is raised by one and not set, and that a kept,
        // renamed or deleted upload counts alike.
        int counter = 4;
        chooseDisposition(e, counter);
        EXPECT_EQ(e.entryFlags & (kEntryKeep | kEntryRename | kEntryDelete), c.flag) << c.result;
        EXPECT_EQ(e.newExt, c.newExt) << c.result;
        EXPECT_EQ(counter, 5);
    }
}

TEST_F(Dispositions, RenameGivesTheTagAndUnknownValuesDelete) {
    // Settings 3 and 255 lie outside the known 0 to 2 and end in a deletion, like 0. A rename
    // alone changes newExt, to the tag of the failure: ERR for an unpacking error.
    const struct {
        std::uint8_t setting;
        std::uint32_t flag;
        const char* newExt;
    } cases[] = {{0, kEntryDelete, "ZIP"},
                 {1, kEntryRename, "ERR"},
                 {2, kEntryKeep, "ZIP"},
                 {3, kEntryDelete, "ZIP"},
                 {255, kEntryDelete, "ZIP"}};
    for (const auto& c : cases) {
        config().errorDisposition = c.setting;
        FileEntry e;
        e.oldExt = e.newExt = "ZIP";
        e.result = kFailUnpack;
        int counter = 0;
        chooseDisposition(e, counter);
        EXPECT_EQ(e.entryFlags, c.flag) << int(c.setting);
        EXPECT_EQ(e.newExt, c.newExt) << int(c.setting);
    }
}

TEST_F(Dispositions, ALaterDecisionReplacesTheEarlierOne) {
    config().errorDisposition = 1;
    FileEntry e;
    e.oldExt = e.newExt = "ZIP";
    // The row starts with an earlier keep and a flag that has nothing to do with disposition.
    // Judging must clear the first before setting rename, or both would stand, and must leave the
    // second.
    e.entryFlags = kEntryKeep | kEntrySecured;
    e.result = kFailTcan;
    int counter = 0;
    chooseDisposition(e, counter);
    EXPECT_EQ(e.entryFlags, kEntryRename | kEntrySecured);
    EXPECT_EQ(e.newExt, "TCN");
}

TEST_F(Dispositions, AnUploadKeptForALaterRunIsNeverJudged) {
    // Three settings are crossed with four results, twelve cases, and the deferral overrules them
    // all. At 100 percent even a total duplicate under setting 0 is kept under its own extension.
    for (std::uint8_t setting : {0, 1, 2}) {
        config().errorDisposition = config().virusDisposition = config().dupDisposition = setting;
        for (int result : {kFailChecker, kFailDuplicate, kFailUnpack, kResultKept}) {
            FileEntry e;
            e.oldExt = e.newExt = "ZIP";
            e.result = result;
            e.dupPercent = 100;
            e.deferred = "the database lock timed out";
            int counter = 0;
            chooseDisposition(e, counter);
            EXPECT_EQ(e.entryFlags, kEntryKeep) << int(setting) << " " << result;
            EXPECT_EQ(e.newExt, "ZIP");
            EXPECT_EQ(counter, 0);  // neither passed nor failed
        }
    }
}

class ResultLines : public ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        dateState().style = DateStyle{};
        setRunDate(2026, 12, 22, 10, 0, 0);
    }
};

TEST_F(ResultLines, TerseLogHoldsOneLinePerFile) {
    FileEntry e;
    e.name = "FOO";
    e.oldExt = "ARJ";
    e.newExt = "ZIP";
    e.result = 0;
    // The mark leaves no trace in the expected text, because its line belongs to the verbose log.
    e.marks = kMarkBbsAd;
    writeResultLines(e);
    e.result = kFailUnpack;
    e.exitCode = 2;
    const struct {
        std::uint32_t flags;
        const char* word;
    } outcomes[] = {{kEntryRename, "RENAMED"},
                    {kEntryDelete, "DELETED"},
                    {kEntryKeep, "KEPT"},
                    {0, "KEPT"},
                    {kEntryRename | kEntryDelete, "RENAMED"}};
    for (const auto& o : outcomes) {
        e.entryFlags = o.flags;
        writeResultLines(e);
    }
    EXPECT_EQ(logText(),
              "      Processed successfully 'FOO.ARJ'\n"
              "      FAILURE: Unpacking error (2) 'FOO.ARJ': RENAMED\n"
              "      FAILURE: Unpacking error (2) 'FOO.ARJ': DELETED\n"
              "      FAILURE: Unpacking error (2) 'FOO.ARJ': KEPT\n"
              "      FAILURE: Unpacking error (2) 'FOO.ARJ': KEPT\n"
              "      FAILURE: Unpacking error (2) 'FOO.ARJ': RENAMED\n");
}

TEST_F(ResultLines, VerboseLinesInTheirOrder) {
    config().verboseLog = 1;
    config().dupCheckMode = 1;
    config().insertNoDescLine = 1;
    FileEntry e;
    e.name = "FOO";
    e.oldExt = "ARJ";
    e.newExt = "ZIP";
    e.format = 0;
    e.result = 0;
    // Sets the low eight mark bits except one, so that many optional lines appear at once and
    // their order is fixed.
    e.marks = 0xFF & ~kMarkTcanDesc;
    e.entryFlags = kEntryPrivUser | kEntryPrivFile | kEntrySecured | kEntryImbeddedPath |
                   kEntryNestedArchive | kEntryNestedImage | kEntryFileIdDesc;
    e.originalSize = 1000;
    e.newSize = 900;
    e.fileCount = 20;
    e.exeCount = 2;
    e.dupCount = 3;
    e.exeDupCount = 1;
    e.totalBytes = 54321;
    // Packed as years since 1980, month and day: 1995 is 15, so the value is 7680 + 96 + 4 = 7780,
    // shown as 03-04-95.
    e.oldestDate = (15 << 9) | (3 << 5) | 4;   // 1995-03-04
    e.newestDate = (26 << 9) | (11 << 5) | 1;  // 2006-11-01
    // Printed as stored. From November 2006 to the run date would be far more than 61 months, so
    // the line is not worked out from the dates.
    e.ageMonths = 61;
    writeResultLines(e);
    EXPECT_EQ(logText(),
              "      Processed successfully 'FOO.ARJ'\n"
              "         TCANned by filename\n"
              "         TCANned by minimum size\n"
              "         TCANned by maximum size\n"
              "         Private upload to sysop\n"
              "         Privileged user upload\n"
              "         Privileged file upload\n"
              "         Authentic/secured archive detected\n"
              "         Imbedded path detected\n"
              "         BBS ad detected\n"
              "         File(s) were excluded\n"
              "         Nested archive detected\n"
              "         Nested GIF/JPEG detected\n"
              "         Can't comment archive\n"
              "         Used internal description file\n"
              "         Original size:  1000\n"
              "         New size:  900\n"
              "         Number of files:  20  (exe: 2)\n"
              "         Number of duplicates:  3  (exe: 1)\n"
              "         Number of bytes:  54321\n"
              "         Oldest file:  03-04-95  Newest file:  11-01-06  Age:  61\n");
}

TEST_F(ResultLines, VerboseLinesOfFailuresAndPictures) {
    config().verboseLog = 1;
    // With the setting off, a row with no listed description gets the line about the missing text.
    // The second entry has kEntryListedInSource and so does not.
    config().insertNoDescLine = 0;
    FileEntry e;
    e.name = "SUNSET";
    e.oldExt = e.newExt = "GIF";
    e.format = 89;
    e.result = kFailResolution;
    e.entryFlags = kEntryDelete | kEntryGifLite;
    e.originalSize = 4096;
    e.imageWidth = 64;
    e.imageHeight = 48;
    e.colorBits = 4;
    writeResultLines(e);
    EXPECT_EQ(logText(),
              "      FAILURE: Resolution (64x48x16) 'SUNSET.GIF': DELETED\n"
              "         No description available...temporary line not inserted.\n"
              "         Original size:  4096\n"
              "         Resolution:  64x48x16\n"
              "         Compressed by GIFLITE\n");

    // An age failure still shows its dates; other failures and the duplicates line
    // without duplicate checking do not.
    clearLog();
    FileEntry old;
    old.name = "OLD";
    old.oldExt = old.newExt = "ZIP";
    old.result = kFailAge;
    old.entryFlags = kEntryKeep | kEntryListedInSource;
    old.fileCount = 1;
    old.oldestDate = old.newestDate = (10 << 9) | (1 << 5) | 1;
    old.ageMonths = 203;
    writeResultLines(old);
    old.result = kFailUnpack;
    writeResultLines(old);
    // 202 counts as passed, so the new size, the byte count and the dates come back, which the
    // unpacking failure before it left out.
    old.result = 202;
    writeResultLines(old);
    EXPECT_EQ(logText(),
              "      FAILURE: Age (203 months) 'OLD.ZIP': KEPT\n"
              "         Original size:  0\n"
              "         Number of files:  1  (exe: 0)\n"
              "         Oldest file:  01-01-90  Newest file:  01-01-90  Age:  203\n"
              "      FAILURE: Unpacking error (0) 'OLD.ZIP': KEPT\n"
              "         Original size:  0\n"
              "         Number of files:  1  (exe: 0)\n"
              "      Processed successfully 'OLD.ZIP'\n"
              "         Filtered per 'files to never process' list\n"
              "         Original size:  0\n"
              "         New size:  0\n"
              "         Number of files:  1  (exe: 0)\n"
              "         Number of bytes:  0\n"
              "         Oldest file:  01-01-90  Newest file:  01-01-90  Age:  203\n");
}

TEST_F(ResultLines, KeptForALaterRunOrNotMovedSaySoAndWhy) {
    config().verboseLog = 1;  // a deferred upload gets no contents lines even so
    FileEntry e;
    e.name = "FOO";
    e.oldExt = "ARJ";
    e.newExt = "ZIP";
    e.result = kFailDuplicate;
    e.fileCount = 3;
    e.deferred = "the database lock timed out";
    writeResultLines(e);
    EXPECT_EQ(logText(), "      KEPT FOR A LATER RUN 'FOO.ARJ': the database lock timed out\n");

    config().verboseLog = 0;
    clearLog();
    // The deferral is taken back first, because it replaces the whole result line. A failed move
    // only adds its reason, behind the name of a passed upload or behind the word KEPT of a failed
    // one.
    e.deferred.clear();
    e.notMoved = "there is no directory /bbs/dest/";
    e.result = 0;
    writeResultLines(e);
    e.result = kFailAge;
    e.entryFlags = kEntryKeep;
    writeResultLines(e);
    EXPECT_EQ(logText(),
              "      Processed successfully 'FOO.ARJ', NOT MOVED (there is no directory "
              "/bbs/dest/): a later run moves it\n"
              "      FAILURE: Age (0 months) 'FOO.ARJ': KEPT, NOT MOVED (there is no directory "
              "/bbs/dest/): a later run moves it\n");
}

TEST_F(ResultLines, SizesPastTwoGigabytesAreShownInFull) {
    config().verboseLog = 1;
    FileEntry e;
    e.name = "BIG";
    e.oldExt = e.newExt = "ZIP";
    e.result = 0;
    // The first size passes the signed 32-bit limit of 2147483647, the other two pass the unsigned
    // limit of 4294967295, so a narrowing at either width would show in the text.
    e.originalSize = 3500000000LL;
    e.newSize = 5000000000LL;
    e.totalBytes = 7000000000LL;
    e.fileCount = 2;
    writeResultLines(e);
    const std::string log = logText();
    for (const char* line :
         {"         Original size:  3500000000\n", "         New size:  5000000000\n",
          "         Number of bytes:  7000000000\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    // A record field that holds a size keeps its width and takes the largest value.
    EXPECT_EQ(storedSize(3500000000LL), 2147483647);
    EXPECT_EQ(storedSize(-5), 0);
    EXPECT_EQ(storedSize(12345), 12345);
}

TEST_F(ResultLines, NothingWithoutARunLog) {
    // A failed result would give a line even in the terse log, so the null stream alone has to
    // stop the writing.
    reportState().logStream = nullptr;
    FileEntry e;
    e.result = kFailUnknown;
    writeResultLines(e);  // must not touch a stream
    SUCCEED();
}

}  // namespace
}  // namespace krv
