// Pre-verification listings: the two listing kinds, their dates, the entries that end a
// listing, and the check of a VERIFY.KRV against the database, the age limit and the
// upload directory it lies in.
#include "processor/preverify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/fileutil.h"
#include "platform/fileops.h"
#include "processor/hooks.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "tests/processor/dupcheck_fixture.h"

namespace krv {
namespace {

// Packs a date as DOS does: years since 1980 from bit 9 up, month in bits 5 to 8, day in bits 0 to
// 4. For 1997-12-31 that is 17 << 9 | 12 << 5 | 31 = 9119. Nothing is range-checked, so pass real
// dates from 1980 on.
constexpr std::uint16_t dosDate(int year, int month, int day) {
    return std::uint16_t((year - 1980) << 9 | month << 5 | day);
}

// Dates here are year first, so 05-06-07 is 7 June 2005. FILE_ID.DIZ is listed and counted in the
// footer's 41434 bytes, but the tests expect it to be left out, which leaves two members.
const char* const kArjListing =
    "ARJ 2.41a Copyright (c) 1990-93. Jul 10 1993\r\n"
    "\r\n"
    "Processing archive: TOOLS.ARJ\r\n"
    "Filename       Original Packed Ratio DateTime modified CRC-32   AttrBTPMGVX\r\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\r\n"
    "README.TXT         1234      567 0.459 97-12-31 12:00:00 1A2B3C4D A--W B 1\r\n"
    "FILE_ID.DIZ         200      100 0.500 97-12-31 12:00:00 0000ABCD A--W B 1\r\n"
    "TOOL.EXE          40000    20000 0.500 05-06-07 08:09:10 DEADBEEF A--W B 1\r\n"
    "------------ ---------- ---------- -----\r\n"
    "     3 files      41434    20667 0.498\r\n";

// Holds the same two members as the ARJ listing, written differently: month-first dates (06-07-05
// is again 7 June 2005), lower-case CRCs and a name with a directory in front. Keep the two in
// step, as tests for both expect the same values.
const char* const kPkunzipListing =
    "\r\n"
    "PKUNZIP (R)    FAST!    Extract Utility    Version 2.04g  02-01-93\r\n"
    "Searching ZIP: TOOLS.ZIP\r\n"
    "\r\n"
    " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
    " ------  ------   ----- -----   ----    ----    ------  ----  ----\r\n"
    "   1234  DeflatN    567  55%  12-31-97  12:00  1a2b3c4d --w-  DOCS/README.TXT\r\n"
    "  40000  DeflatN  20000  50%  06-07-05  08:09  deadbeef --w-  TOOL.EXE\r\n"
    " ------          ------  ---                                  -------\r\n"
    "  41234           20567  50%                                        2\r\n";

// Feeds the text to a VerifyListing line by line and collects a copy of the current member after
// each Member step, stopping at End. The kind and the malformed flag are read only after the loop,
// when the listing has seen all it is going to see.
std::vector<DupDataRecord> members(const std::string& text, int* kind = nullptr,
                                   bool* malformed = nullptr) {
    VerifyListing listing;
    std::vector<DupDataRecord> out;
    std::size_t pos = 0;
    // With <=, text that ends in a newline yields one last empty line, and empty text yields
    // exactly one. The loop still ends, because a line without a newline sets pos to size + 1.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        const VerifyListing::Step step = listing.feed(line);
        if (step == VerifyListing::Step::End) break;
        if (step == VerifyListing::Step::Member) out.push_back(listing.member());
    }
    if (kind) *kind = listing.kind();
    if (malformed) *malformed = listing.endedOnMalformedLine();
    return out;
}

// The century turns at 80: 80 to 99 are 19xx and 0 to 79 are 20xx, so no year falls before the DOS
// epoch of 1980. An impossible month or day gives -1, which no packed date can equal since those
// are never negative.
TEST(PreVerifyDates, TwoDigitYearsStayWithinTheirCentury) {
    EXPECT_EQ(verifyDosDate(97, 12, 31), dosDate(1997, 12, 31));
    EXPECT_EQ(verifyDosDate(80, 1, 1), dosDate(1980, 1, 1));
    EXPECT_EQ(verifyDosDate(0, 1, 1), dosDate(2000, 1, 1));
    EXPECT_EQ(verifyDosDate(79, 12, 31), dosDate(2079, 12, 31));
    EXPECT_EQ(verifyDosDate(97, 13, 1), -1);
    EXPECT_EQ(verifyDosDate(97, 0, 1), -1);
    EXPECT_EQ(verifyDosDate(97, 1, 32), -1);
}

TEST(PreVerifyListing, ArjListingGivesItsMembersLessTheDescriptionFiles) {
    int kind = -1;
    const std::vector<DupDataRecord> got = members(kArjListing, &kind);
    EXPECT_EQ(kind, kVerifyArj);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "README.TXT");
    EXPECT_EQ(got[0].crc, 0x1A2B3C4Du);
    EXPECT_EQ(got[0].size, 1234);
    EXPECT_EQ(got[0].date, dosDate(1997, 12, 31));
    EXPECT_EQ(got[1].name, "TOOL.EXE");
    EXPECT_EQ(got[1].date, dosDate(2005, 6, 7));
}

// DOCS/README.TXT must come back as README.TXT. TOOL.EXE's 06-07-05 tells the two date orders
// apart: read year first it would be 5 July 2006.
TEST(PreVerifyListing, PkunzipListingDropsDirectoriesAndReadsMonthFirstDates) {
    int kind = -1;
    const std::vector<DupDataRecord> got = members(kPkunzipListing, &kind);
    EXPECT_EQ(kind, kVerifyPkzip);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "README.TXT");
    EXPECT_EQ(got[0].crc, 0x1A2B3C4Du);
    EXPECT_EQ(got[0].date, dosDate(1997, 12, 31));
    EXPECT_EQ(got[1].size, 40000);
    EXPECT_EQ(got[1].date, dosDate(2005, 6, 7));
}

// A line that is not an entry ends the listing where it stands; the entries before it
// count.
TEST(PreVerifyListing, MalformedLinesEndTheListing) {
    // A banner, a rule and one good entry, so that each case below reaches the reader while it is
    // already taking entries.
    const std::string head =
        "ARJ 2.41a\r\n------------ ---------- ---------- -----\r\n"
        "GOOD.TXT 10 5 0.5 97-01-02 10:00:00 0000FFFF A\r\n";
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"too few fields", "BAD.TXT 10 5 0.5 97-01-02"},
        {"size not a number", "BAD.TXT ten 5 0.5 97-01-02 10:00:00 0000FFFF A"},
        {"negative size", "BAD.TXT -10 5 0.5 97-01-02 10:00:00 0000FFFF A"},
        {"size beyond any file", "BAD.TXT 9999999999999999999999 5 0.5 97-01-02 1 FF A"},
        {"CRC not hexadecimal", "BAD.TXT 10 5 0.5 97-01-02 10:00:00 XYZ A"},
        {"CRC too long", "BAD.TXT 10 5 0.5 97-01-02 10:00:00 123456789 A"},
        {"month 13", "BAD.TXT 10 5 0.5 97-13-02 10:00:00 0000FFFF A"},
        {"date of the wrong shape", "BAD.TXT 10 5 0.5 1997-01-02 10:00:00 0000FFFF A"},
        {"name only a directory", "DIR/ 10 5 0.5 97-01-02 10:00:00 0000FFFF A"},
        {"a line beyond the limit", std::string(300, 'X')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool malformed = false;
        // LATER.TXT is well formed, so a reader that merely skipped the bad line would return two
        // members. Getting one shows that reading stopped there, and the flag tells this end from
        // an ordinary closing rule.
        const std::vector<DupDataRecord> got =
            members(head + c.line + "\r\nLATER.TXT 10 5 0.5 97-01-02 10:00:00 0000FFFF A\r\n",
                    nullptr, &malformed);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, "GOOD.TXT");
        EXPECT_TRUE(malformed);
    }
}

// ARJX followed by a rule and an entry-like line shows that a banner which only begins with a
// known name is not enough.
TEST(PreVerifyListing, OtherTextIsNoListing) {
    const char* const texts[] = {"", "Just a note\r\nfrom a caller\r\n",
                                 "ARJX\r\n------------\r\nA 1 1 1 97-01-01 1 1 A\r\n",
                                 "PKZIP first\r\nsecond\r\n"};
    for (const char* text : texts) {
        int kind = -1;
        EXPECT_TRUE(members(text, &kind).empty()) << text;
        EXPECT_EQ(kind, kVerifyUnknown) << text;
    }
}

// The check of a VERIFY.KRV in the upload directory, against a real database.
class PreVerifyRun : public test::DupCheckFixture {
  protected:
    // The test moves into the upload directory because the entry carries the bare name VERIFY.KRV.
    // OTHER.ZIP is a bystander that TearDown checks after every test.
    void SetUp() override {
        DupCheckFixture::SetUp();
        runState().runMode = kModeUpload;
        before = platform::currentDirectory();
        ASSERT_EQ(chdir(upload.path().c_str()), 0);
        test::writeFile(upload / "OTHER.ZIP", "another caller's upload");
        setState().activeTotalLimit = 50;
        setState().activeExecLimit = 50;
        setState().activeAgeLimit = 24;
    }
    // Goes back to the starting directory before the base class cleans up, so the process does not
    // stay in a temporary directory that is about to go.
    void TearDown() override {
        EXPECT_EQ(test::readFile(upload / "OTHER.ZIP"), "another caller's upload");
        ASSERT_EQ(chdir(before.c_str()), 0);
        DupCheckFixture::TearDown();
    }
    // Writes the listing afresh on each call, since preVerify removes it, and starts from a blank
    // entry. The entry stays in the fixture so that a test can look at what preVerify filled in.
    int check(const std::string& listing) {
        test::writeFile(upload / "VERIFY.KRV", listing);
        writeMembers({});
        entry = FileEntry{};
        entry.name = "VERIFY.KRV";
        const int result = preVerify(entry);
        closeMembers();
        return result;
    }
    test::TempDir upload;
    std::string before;
    FileEntry entry;
};

// Both database records match a member by CRC and size. FILE_ID.DIZ is not counted, so 2 of 2
// members are known, giving 100 percent against limits of 50.
TEST_F(PreVerifyRun, KnownMembersFailAsDuplicatesAndTheListingGoes) {
    makeDatabase({{0x1A2B3C4Du, 1234, 0}, {0xDEADBEEFu, 40000, 0}}, {});
    EXPECT_EQ(check(kArjListing), kFailDuplicate);
    EXPECT_FALSE(platform::fileExists(upload / "VERIFY.KRV"));
    EXPECT_EQ(entry.fileCount, 2);
    EXPECT_EQ(entry.exeCount, 1);
    EXPECT_EQ(entry.dupPercent, 100);
    EXPECT_EQ(entry.format, kVerifyArj);
    EXPECT_EQ(entry.name, "VERIFY");
    EXPECT_NE(entry.entryFlags & kEntryPreVerify, 0u);
}

// Age checking is off so that only the duplicate check could fail this listing. The total is 1234
// + 40000 = 41234 bytes.
TEST_F(PreVerifyRun, UnknownMembersPassAndTheListingStillGoes) {
    makeDatabase({{0x11111111u, 5, 0}}, {});
    config().ageCheckMode = 0;
    EXPECT_EQ(check(kPkunzipListing), 0);
    EXPECT_FALSE(platform::fileExists(upload / "VERIFY.KRV"));
    EXPECT_EQ(entry.totalBytes, 41234);
}

// The first listing is valid but holds only a description file, which leaves no members; the
// second is no listing at all. With the duplicate check off, neither result can come from the
// database.
TEST_F(PreVerifyRun, EmptyListingsFailAsTheCheckerWould) {
    config().dupCheckMode = 0;
    EXPECT_EQ(check("ARJ 2.41a\r\n------------\r\n"
                    "FILE_ID.DIZ 200 100 0.5 97-12-31 12:00:00 0000ABCD A\r\n------------\r\n"),
              kFailChecker);
    EXPECT_EQ(check("Please let me upload\r\n"), kFailChecker);
    EXPECT_FALSE(platform::fileExists(upload / "VERIFY.KRV"));
}

// The run date is fixed so that the ages do not depend on the day the test runs. README.TXT's 102
// months alone bring the average of two members to at least 51, well above the limit of 24.
TEST_F(PreVerifyRun, AgeAboveTheLimitFails) {
    config().dupCheckMode = 0;
    config().ageCheckMode = 1;  // average
    setRunDate(2006, 6, 7, 12, 0, 0);  // 102 and 0 months after the members' dates
    EXPECT_EQ(check(kArjListing), kFailAge);
    EXPECT_GT(entry.ageMonths, 24);
    // A privileged caller's listing is not held to the limit.
    test::writeFile(upload / "VERIFY.KRV", kArjListing);
    // check() cannot be used here: it blanks the entry just before calling preVerify, which would
    // lose the privilege flag.
    entry = FileEntry{};
    entry.name = "VERIFY.KRV";
    entry.entryFlags = kEntryPrivUser;
    EXPECT_EQ(preVerify(entry), 0);
}

// Having members is enough once both checks are off; the same setting with an empty listing would
// not pass.
TEST_F(PreVerifyRun, ChecksOffPassAnyListingWithMembers) {
    config().dupCheckMode = 0;
    config().ageCheckMode = 0;
    EXPECT_EQ(check(kArjListing), 0);
}

// The entry is filled in by hand because check() would create the file. The error must also be
// reported on stderr, and TearDown confirms that the other upload is untouched.
TEST_F(PreVerifyRun, MissingListingFailsWithoutTouchingTheDirectory) {
    entry.name = "VERIFY.KRV";
    testing::internal::CaptureStderr();
    EXPECT_EQ(preVerify(entry), kFailUnknown);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pre-verification file"),
              std::string::npos);
}

}  // namespace
}  // namespace krv
