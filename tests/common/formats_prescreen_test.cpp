// Pre-screening: damage, encryption, device names, authenticity stamps and totals.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/formats.h"
#include "common/report.h"
#include "formats_fixtures.h"

namespace krv {
namespace {

using test::prescreenBytes;
using test::TempDir;
using test::ZipEntry;

// Archives made by the real archivers from small sample files.
struct ToolArchives {
    TempDir dir;
    // Unpacked size of both samples together: 10 lines of 7 bytes, 90 of 8 and 300 of 9 make 3490,
    // and the 4 bytes of tiny.doc make 3494.
    std::int64_t sampleTotal = 0;
    ToolArchives() {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + "\n";
        test::writeFile(dir / "text.txt", text);
        test::writeFile(dir / "tiny.doc", "tiny");
        sampleTotal = static_cast<std::int64_t>(text.size() + 4);
        // A failure prints argv[2], so a command needs at least three words. A constructor can't
        // hold a fatal assertion, so after a failed tool the others still run.
        auto run = [this](std::vector<std::string> argv) {
            EXPECT_TRUE(test::runTool(argv, dir.path())) << argv[0] << " " << argv[2];
        };
        run({"zip", "-q", "DEFL.ZIP", "text.txt", "tiny.doc"});
        run({"zip", "-q", "-0", "STORE.ZIP", "text.txt", "tiny.doc"});
        run({"zip", "-q", "-P", "secret", "LOCKED.ZIP", "text.txt", "tiny.doc"});
        run({"arj", "a", "PLAIN.ARJ", "text.txt", "tiny.doc"});
        run({"arj", "a", "-gsecret", "GARBLED.ARJ", "text.txt", "tiny.doc"});
        run({"arc", "a", "PLAIN.ARC", "text.txt", "tiny.doc"});
    }
    std::string bytes(const std::string& name) const { return test::readFile(dir / name); }
};

// The secured-archive bits live in the main header's flags, the byte at offset 8; the
// test sets them in an archive made by arj (its header CRC is not examined).
std::string withMainFlags(std::string arj, unsigned bits) {
    // The header proper starts at offset 4, behind the mark and its size, so the flags are its
    // fifth byte. Going through unsigned char keeps a byte of 0x80 or more from sign-extending,
    // and OR keeps the bits arj set itself.
    arj[8] = static_cast<char>(static_cast<unsigned char>(arj[8]) | bits);
    return arj;
}

TEST(Prescreen, ArchivesMadeByTools) {
    ToolArchives tools;
    struct Case {
        const char* file;
        const char* format;
        int expected;
        bool counts;
    } cases[] = {
        // zip writes version-needed 20 and version-made-by 30: not stamped.
        {"DEFL.ZIP", "ZIP", kPrescreenClean, true},
        {"STORE.ZIP", "ZIP", kPrescreenClean, true},
        {"LOCKED.ZIP", "ZIP", kPrescreenEncrypted, false},
        {"PLAIN.ARJ", "ARJ", kPrescreenClean, true},
        {"GARBLED.ARJ", "ARJ", kPrescreenEncrypted, false},
        {"PLAIN.ARC", "ARC", kPrescreenClean, true},
        {"PLAIN.ARC", "LZH", kPrescreenClean, false},  // no member information
    };
    for (const Case& c : cases) {
        std::int64_t total = 0;
        EXPECT_EQ(prescreenBytes(tools.bytes(c.file), c.format, c.file + 5, &total), c.expected)
            << c.file;
        if (c.counts) {
            EXPECT_EQ(total, tools.sampleTotal) << c.file;
        }
    }
}

TEST(Prescreen, AuthenticityStampedZip) {
    // After name and data come the local header's version, its flags, the version made by and the
    // attributes. Attributes 6 is bits 1 and 2 together. This entry earns a stamp, and the rows
    // below vary it a value or two at a time.
    const ZipEntry stamp{"A.TXT", "hello", 20, 0, 20, 6};
    ZipEntry second = stamp;
    second.name = "B.TXT";
    struct Case {
        // 0x31E has 30 in its low byte and 0x0B19 has 25, so neither counts as version 20;
        // attributes 1 shares no bit with 6. The last two rows keep the stamp values, so they show
        // that encryption and a device name outrank the stamp. aux.bat matches in lower case and
        // with an extension.
        const char* what;
        std::vector<ZipEntry> entries;
        int expected;
    } cases[] = {
        {"every record stamped", {stamp, second}, kPrescreenStamped},
        {"attribute bit 1 alone", {{"A.TXT", "x", 20, 0, 20, 2}}, kPrescreenStamped},
        {"attribute bit 2 alone", {{"A.TXT", "x", 20, 0, 20, 4}}, kPrescreenStamped},
        {"made by a later version", {{"A.TXT", "x", 20, 0, 0x31E, 6}}, kPrescreenClean},
        {"second record of another version",
         {stamp, {"B.TXT", "y", 20, 0, 0x0B19, 6}},
         kPrescreenClean},
        {"no stamp attributes", {{"A.TXT", "x", 20, 0, 20, 1}}, kPrescreenClean},
        {"version 10 local headers", {{"A.TXT", "x", 10, 0x2000, 20, 6}}, kPrescreenStamped},
        {"version 10 without the mark bit", {{"A.TXT", "x", 10, 0, 20, 6}}, kPrescreenStamped},
        {"encrypted member", {{"A.TXT", "x", 20, 1, 20, 6}}, kPrescreenEncrypted},
        {"device name", {stamp, {"aux.bat", "x", 20, 0, 20, 6}}, kPrescreenReservedName},
    };
    for (const Case& c : cases) {
        std::int64_t total = 0;
        EXPECT_EQ(prescreenBytes(test::buildZip(c.entries), "ZIP", "ZIP", &total), c.expected)
            << c.what;
    }
}

TEST(Prescreen, StampNeedsTheWholeDirectory) {
    const ZipEntry stamp{"A.TXT", "hello", 20, 0, 20, 6};
    ZipEntry second = stamp;
    second.name = "B.TXT";
    const std::string zip = test::buildZip({stamp, second});
    // Without this the loop below would prove nothing, since its checks also pass for an archive
    // that is never stamped.
    ASSERT_EQ(prescreenBytes(zip, "ZIP", "ZIP"), kPrescreenStamped);
    const std::size_t central = zip.find("PK\x01\x02");
    const std::size_t secondRecord = zip.find("PK\x01\x02", central + 4);
    const std::size_t end = zip.find("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    struct Case {
        const char* what;
        // Bytes kept from the start. A central record has 46 fixed bytes before its name, so
        // central + 30 stops inside them and central + 47 keeps one letter of A.TXT; end + 2 keeps
        // only the PK of the last signature.
        std::size_t length;
    } cases[] = {
        {"no central directory", central},
        {"ends right after its signature", central + 4},
        {"first record cut short", central + 30},
        {"first record's name cut short", central + 47},
        {"ends after the first record", secondRecord},
        {"second record cut short", secondRecord + 10},
        {"ends before the end record", end},
        {"end record's signature cut short", end + 2},
    };
    for (const Case& c : cases) {
        EXPECT_NE(prescreenBytes(zip.substr(0, c.length), "ZIP", "ZIP"), kPrescreenStamped)
            << c.what;
    }
    // A directory of one stamped record and its end record is whole.
    EXPECT_EQ(prescreenBytes(test::buildZip({stamp}), "ZIP", "ZIP"), kPrescreenStamped);
}

TEST(Prescreen, SecuredArj) {
    ToolArchives tools;
    const std::string plain = tools.bytes("PLAIN.ARJ");
    // Either bit is enough by itself, while the 0x04 check shows that a non-zero flags byte is
    // not.
    EXPECT_EQ(prescreenBytes(withMainFlags(plain, 0x40), "ARJ", "ARJ"), kPrescreenStamped);
    EXPECT_EQ(prescreenBytes(withMainFlags(plain, 0x02), "ARJ", "ARJ"), kPrescreenStamped);
    EXPECT_EQ(prescreenBytes(withMainFlags(plain, 0x04), "ARJ", "ARJ"), kPrescreenClean);
    // A self-extracting ARJ is never called secured and shows no members.
    std::int64_t total = 0;
    EXPECT_EQ(prescreenBytes(withMainFlags(plain, 0x40), "ARJ", "EXE", &total), kPrescreenClean);
    EXPECT_EQ(total, 0);
}

TEST(Prescreen, ArjWithoutMembersIsEmptyNotSecured) {
    ToolArchives tools;
    // The secured bit is set so that the clean results below show that having no members outranks
    // it.
    const std::string secured = withMainFlags(tools.bytes("PLAIN.ARJ"), 0x40);
    // The main header (60 EA, size, header, CRC, no extended header) and the end mark.
    const std::size_t basic =
        static_cast<unsigned char>(secured[2]) | static_cast<unsigned char>(secured[3]) << 8;
    // The 6 bytes after the header are its 4-byte CRC and the 2-byte size of an extended header; a
    // basic size of 40, say, keeps 4 + 40 + 6 = 50 bytes. The end mark is a header of size zero,
    // and its length is given because the literal holds NULs.
    const std::string empty = secured.substr(0, 4 + basic + 6) + std::string("\x60\xEA\0\0", 4);
    std::int64_t total = 0;
    EXPECT_EQ(prescreenBytes(empty, "ARJ", "ARJ", &total), kPrescreenClean);
    EXPECT_EQ(total, 0);
    // Stopping right behind the main header, with no end mark at all, is not damage either.
    EXPECT_EQ(prescreenBytes(secured.substr(0, 4 + basic + 6), "ARJ", "ARJ"), kPrescreenClean);
    EXPECT_EQ(test::listBytes(empty, "ARJ", "ARJ").front().result, kMemberEnd);
}

TEST(Prescreen, DamagedArchives) {
    ToolArchives tools;
    const std::string zip = tools.bytes("DEFL.ZIP");
    const std::string arj = tools.bytes("PLAIN.ARJ");
    const std::string arc = tools.bytes("PLAIN.ARC");
    // The cuts must fall before the end of the first member, text.txt. Its 3490 bytes hold
    // changing numbers and stay longer than these lengths even when packed.
    EXPECT_EQ(prescreenBytes(zip.substr(0, 100), "ZIP", "ZIP"), kPrescreenDamaged);
    EXPECT_EQ(prescreenBytes(arj.substr(0, 120), "ARJ", "ARJ"), kPrescreenDamaged);
    EXPECT_EQ(prescreenBytes(arc.substr(0, 60), "ARC", "ARC"), kPrescreenDamaged);
}

TEST(PrescreenFile, MarksStartAfreshForEveryArchive) {
    ToolArchives tools;
    test::writeFile(tools.dir / "SECURED.ARJ", withMainFlags(tools.bytes("PLAIN.ARJ"), 0x40));
    const FormatSettings slots = test::archiveSlots();
    std::int64_t total = 0;
    // The secured archive goes first: a mark left over from it would make PLAIN.ARJ in the next
    // call come out stamped. The second argument goes with the format, here 1 for ARJ and 0 for
    // ZIP.
    EXPECT_EQ(prescreenArchive(tools.dir / "SECURED.ARJ", 1, slots, &total), kPrescreenStamped);
    EXPECT_EQ(total, tools.sampleTotal);
    EXPECT_EQ(prescreenArchive(tools.dir / "PLAIN.ARJ", 1, slots, &total), kPrescreenClean);
    EXPECT_EQ(total, 2 * tools.sampleTotal);  // added to what the caller holds
    EXPECT_EQ(prescreenArchive(tools.dir / "DEFL.ZIP", 0, slots, &total), kPrescreenClean);
    EXPECT_EQ(prescreenArchive(tools.dir / "MISSING.ZIP", 0, slots, &total), kPrescreenDamaged);
}

TEST(PrescreenFile, DebugModeLogsTheStep) {
    ToolArchives tools;
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    // A copy of the shared state, put back right after the call. The restore has to come before
    // fclose, or later reports would go to a closed stream.
    ReportState saved = reportState();
    reportState().logStream = log;
    reportState().debugLevel = 1;
    std::int64_t total = 0;
    const int result = prescreenArchive(tools.dir / "DEFL.ZIP", 0, test::archiveSlots(), &total);
    reportState() = saved;
    EXPECT_EQ(result, kPrescreenClean);
    std::fflush(log);
    // Switching one stream from writing to reading needs a flush or a reposition in between, and
    // the text has to be read from its start.
    std::rewind(log);
    char text[200] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    EXPECT_EQ(std::string(text, got), "\nArchive pre-screening: OK");
}

TEST(PrescreenFile, ReadErrorIsReportedWithoutChangingTheResult) {
    TempDir dir;
    // A directory opens as a C stream, but every read from it fails.
    ASSERT_TRUE(test::runTool({"mkdir", "DIR.ARC"}, dir.path()));
    FILE* archive = std::fopen((dir / "DIR.ARC").c_str(), "rb");
    ASSERT_NE(archive, nullptr);
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ReportState saved = reportState();
    reportState().logStream = log;
    reportState().pauseTicks = 0;
    reportState().sleepHook = [](int) {};
    reportState().quietMode = true;
    std::int64_t total = 0;
    const int result =
        prescreenOpenArchive(archive, dir / "DIR.ARC", 2, test::archiveSlots(), &total);
    std::fclose(archive);
    reportState() = saved;
    std::fflush(log);
    std::rewind(log);
    char text[400] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    // The result alone would hide the failed read, so the log is checked as well, for a fragment
    // and not the whole text.
    EXPECT_EQ(result, kPrescreenClean);
    EXPECT_NE(std::string(text, got).find("after screen"), std::string::npos)
        << std::string(text, got);
}

}  // namespace
}  // namespace krv
