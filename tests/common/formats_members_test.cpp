// The member reader against archives made by the real archivers, compared with what
// the archivers' own listings report, and against hand-made archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "common/bytereader.h"
#include "common/formats.h"
#include "formats_fixtures.h"

namespace krv {
namespace {

using test::listBytes;
using test::Listed;
using test::TempDir;
using test::ZipEntry;

// Checks the member reader and the pre-screen against archives whose contents are known from
// elsewhere. In the tool tests, sample files are written to a temporary directory, an archiver
// packs them, its own listing is parsed into Expected rows, and listFile reads the same archive
// into Listed rows for expectSameListing to pair up. The hand-made archives cover what the tools
// do not readily produce, such as damaged headers, device names and sizes beyond 4 GB. A Listed
// sequence has one row more than there are members, because its last row carries the result that
// stopped the reader. Names are compared in upper case without directory, as the full reader
// delivers them, while the reduced reader keeps them as stored.
struct Expected {
    std::string name;  // upper case, no directory
    std::uint32_t size = 0;
    int year = 0, month = 0, day = 0;
    std::uint32_t crc = 0;
};

// Expects the English three-letter form with a capital. Anything else gives 0, which is no month,
// so a listing that was parsed wrongly shows up as a date mismatch.
int monthNumber(const std::string& name) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name == kMonths[i]) return i + 1;
    }
    return 0;
}

std::string upperBase(const std::string& name) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept. A directory entry such as sub/ becomes an empty name.
    std::string base = name.substr(name.find_last_of('/') + 1);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 0x7F may have.
    for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return base;
}

std::string valueAfter(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    // The key may stand anywhere in the line. A key that is not found and a key with nothing but
    // blanks behind it both give an empty string, so callers can test for a value with empty()
    // alone.
    if (at == std::string::npos) return "";
    std::string rest = line.substr(at + key.size());
    rest.erase(0, rest.find_first_not_of(' '));
    return rest;
}

// Names, sizes, DOS dates and CRCs of every entry, from zipinfo's verbose listing.
std::vector<Expected> zipinfoListing(const std::string& dir, const std::string& archive) {
    const auto run = test::runProgram({"zipinfo", "-v", archive}, dir);
    std::vector<Expected> out;
    std::istringstream in(run.out);
    std::string line;
    bool wantName = false;
    while (std::getline(in, line)) {
        // rfind with position 0 tests whether the line starts with the text. Each such line opens
        // a new row, and the lines after it fill that row until the next one.
        if (line.rfind("Central directory entry #", 0) == 0) {
            out.emplace_back();
            wantName = true;
            continue;
        }
        // The lines before the first entry describe the archive as a whole and belong to no row.
        if (out.empty()) continue;
        Expected& e = out.back();
        // Behind a data descriptor zipinfo notes the bytes between the entries first.
        if (line.rfind("  There are an extra ", 0) == 0) continue;
        // The name is on a line of its own, indented by exactly two blanks, whereas deeper
        // indented lines hold the fields. wantName limits this to the first such line of an entry,
        // so later text with the same indent cannot replace the name.
        if (wantName && line.size() > 2 && line[0] == ' ' && line[2] != ' ') {
            e.name = upperBase(line.substr(2));
            wantName = false;
        } else if (auto v = valueAfter(line, "(DOS date/time):"); !v.empty()) {
            std::istringstream d(v);
            std::string month;
            // The value begins with year, month name and day, as in 2019 May 17. The time behind
            // them is not read, since dates alone are compared.
            d >> e.year >> month >> e.day;
            e.month = monthNumber(month);
        } else if (auto v = valueAfter(line, "32-bit CRC value (hex):"); !v.empty()) {
            e.crc = static_cast<std::uint32_t>(std::stoul(v, nullptr, 16));
        } else if (auto v = valueAfter(line, "uncompressed size:"); !v.empty()) {
            // stoul stops at the first character that is no digit, so a unit behind the number
            // does no harm. The key does not match the line for the compressed size, which lacks
            // the letters un.
            e.size = static_cast<std::uint32_t>(std::stoul(v));
        }
    }
    return out;
}

// Names, sizes and dates from "arj l" (yy-mm-dd dates).
std::vector<Expected> arjListing(const std::string& dir, const std::string& archive) {
    const auto run = test::runProgram({"arj", "l", archive}, dir);
    std::vector<Expected> out;
    for (const std::string& line : test::listingRows(run.out, "------------")) {
        std::istringstream fields(line);
        Expected e;
        std::string packed, ratio, date;
        // The packed size and the ratio are read just to step over them to the date. The CRC stays
        // 0, so rows from here must be compared without it.
        fields >> e.name >> e.size >> packed >> ratio >> date;
        e.name = upperBase(e.name);
        int yy = 0;
        std::sscanf(date.c_str(), "%d-%d-%d", &yy, &e.month, &e.day);
        // DOS dates begin in 1980, so two-digit years from 80 up belong to the 1900s and the
        // others to the 2000s: 95 becomes 1995 and 04 becomes 2004.
        e.year = yy >= 80 ? 1900 + yy : 2000 + yy;
        out.push_back(e);
    }
    return out;
}

// Names, sizes and dates from "arc l" ("dd Mon yy" dates).
std::vector<Expected> arcListing(const std::string& dir, const std::string& archive) {
    const auto run = test::runProgram({"arc", "l", archive}, dir);
    std::vector<Expected> out;
    for (const std::string& line : test::arcListingRows(run.out)) {
        std::istringstream fields(line);
        Expected e;
        std::string month;
        int yy = 0;
        // The date takes three fields here, with the month as a name between day and year. There
        // is no CRC in the row, so it stays 0 as in the arj rows.
        fields >> e.name >> e.size >> e.day >> month >> yy;
        e.name = upperBase(e.name);
        e.month = monthNumber(month);
        e.year = yy >= 80 ? 1900 + yy : 2000 + yy;
        out.push_back(e);
    }
    return out;
}

std::vector<Listed> listFile(const std::string& path, const std::string& format,
                             const std::string& ext, MemberReader kind = MemberReader::Full) {
    FILE* f = fopen(path.c_str(), "rb");
    // An empty list means that the file could not be opened. A file that was read gives at least
    // one row, even if it has no members.
    if (f == nullptr) return {};
    // The length is found by seeking to the end, so the stream must be set back to the start
    // before the reader gets it.
    fseek(f, 0, SEEK_END);
    const long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    auto out = test::listStream(f, length, format, ext, kind);
    fclose(f);
    return out;
}

// Sample files with distinct dates and contents (stored and compressed).
void makeSamples(const TempDir& dir) {
    // Twelve bytes long, which is the total that the self-extractor test expects from its
    // pre-screen.
    test::writeFile(dir / "readme.txt", "hello world\n");
    std::string big;
    // The repeated text compresses well, whereas the pseudo-random bytes of game.exe hardly do, so
    // the archivers have reason to use more than one method. The generator starts from a fixed
    // value and gives the same bytes on each run.
    for (int i = 0; i < 3000; ++i) big += std::to_string(i) + " line of text\n";
    test::writeFile(dir / "big.txt", big);
    std::string noise;
    unsigned v = 7;
    for (int i = 0; i < 3000; ++i)
        noise.push_back(static_cast<char>((v = v * 1103515245 + 12345) >> 16));
    test::writeFile(dir / "game.exe", noise);
    // The dates are set after the files are written, since writing would replace them. They
    // include a leap day and a time two seconds before the new year, where a small shift would
    // already give another day.
    test::runProgram({"touch", "-d", "2019-05-17 10:20:30", "readme.txt"}, dir.path());
    test::runProgram({"touch", "-d", "1995-12-31 23:59:58", "big.txt"}, dir.path());
    test::runProgram({"touch", "-d", "2004-02-29 12:00:00", "game.exe"}, dir.path());
}

void expectSameListing(const std::vector<Listed>& listed, const std::vector<Expected>& expected,
                       int endResult, bool compareCrc) {
    // An empty listing would let the loop below pass without comparing anything, so a tool that
    // failed or a layout that was not understood has to stop the check here.
    ASSERT_FALSE(expected.empty());
    // One row more than the members, for the final result. The sizes must agree before the loop
    // uses one index for both lists. A failed ASSERT leaves this function but not the test that
    // called it.
    ASSERT_EQ(listed.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Listed& got = listed[i];
        const Expected& want = expected[i];
        EXPECT_EQ(got.result, kMemberRead) << want.name;
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.size, want.size) << want.name;
        // The date is compared in its packed form: 2019-05-17 is 39 years after 1980, so 39 * 512
        // + 5 * 32 + 17 gives 20145, or 0x4EB1. dosDate narrows to a signed 16-bit value, so years
        // from 2044 on would be negative.
        EXPECT_EQ(got.date, test::dosDate(want.year, want.month, want.day)) << want.name;
        if (compareCrc) {
            EXPECT_EQ(got.crc, want.crc) << want.name;
        }
    }
    EXPECT_EQ(listed.back().result, endResult);
}

TEST(MembersByTools, ZipListsAsZipinfoDoes) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(test::runTool({"mkdir", "-p", "sub"}, dir.path()));
    test::writeFile(dir / "sub/Inner.Doc", "inner");
    ASSERT_TRUE(test::runTool(
        {"zip", "-q", "-r", "T.ZIP", "readme.txt", "big.txt", "game.exe", "sub"}, dir.path()));
    const auto listed = listFile(dir / "T.ZIP", "ZIP", "ZIP");
    expectSameListing(listed, zipinfoListing(dir.path(), "T.ZIP"), kMemberCentralDirectory, true);
    // The rows follow the order of the command line, so row 2 is game.exe.
    EXPECT_TRUE(listed[2].executable);
    EXPECT_FALSE(listed[0].executable);
    // Row 3 is the directory entry sub/, whose name is empty on both sides. The file inside it
    // therefore comes at 4.
    EXPECT_EQ(listed[4].name, "INNER.DOC");
}

TEST(MembersByTools, ArjListsAsArjDoes) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(
        test::runTool({"arj", "a", "T.ARJ", "readme.txt", "big.txt", "game.exe"}, dir.path()));
    const auto listed = listFile(dir / "T.ARJ", "ARJ", "ARJ");
    const auto expected = arjListing(dir.path(), "T.ARJ");
    expectSameListing(listed, expected, kMemberEnd, false);
    // arj shows no CRC: compare with the files themselves.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The listing was turned to upper case, but the sample files have lower-case names on
        // disk, so the name is turned back before the file is read.
        std::string name = expected[i].name;
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(listed[i].crc, test::crcOf(test::readFile(dir / name))) << name;
    }
}

TEST(MembersByTools, ArcListsAsArcDoes) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(
        test::runTool({"arc", "a", "T.ARC", "readme.txt", "big.txt", "game.exe"}, dir.path()));
    const auto listed = listFile(dir / "T.ARC", "ARC", "ARC");
    expectSameListing(listed, arcListing(dir.path(), "T.ARC"), kMemberEnd, false);
    // ARC headers have no 32-bit CRC, and the reader reports 0 for these members. The condition i
    // + 1 < size leaves out the final row.
    for (std::size_t i = 0; i + 1 < listed.size(); ++i) EXPECT_EQ(listed[i].crc, 0u);
}

TEST(MembersByTools, SelfExtractorExtensionGivesNoArjOrArcMembers) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(test::runTool({"arj", "a", "T.ARJ", "readme.txt"}, dir.path()));
    ASSERT_TRUE(test::runTool({"arc", "a", "T.ARC", "readme.txt"}, dir.path()));
    // An ARJ or ARC archive under an EXE extension, in either case of letters, ends at the first
    // read. ZIP differs: the self-extractor in ToolArchivesAreIdentified is listed under the same
    // extension.
    EXPECT_EQ(listFile(dir / "T.ARJ", "ARJ", "EXE").front().result, kMemberEnd);
    EXPECT_EQ(listFile(dir / "T.ARC", "ARC", "exe").front().result, kMemberEnd);
    // With the format LZH the reader also ends at once, so no members are listed for it.
    EXPECT_EQ(listFile(dir / "T.ARJ", "LZH", "LZH").front().result, kMemberEnd);
}

TEST(MembersByTools, ReducedReaderKeepsStoredNames) {
    TempDir dir;
    ASSERT_TRUE(test::runTool({"mkdir", "-p", "sub"}, dir.path()));
    test::writeFile(dir / "FILE_ID.DIZ", "top");
    test::writeFile(dir / "sub/FILE_ID.DIZ", "inner");
    // The full reader refuses a device name like this one, so its presence in the list shows that
    // the reduced reader does not make that check.
    test::writeFile(dir / "con.txt", "device name");
    ASSERT_TRUE(
        test::runTool({"zip", "-q", "-r", "T.ZIP", "FILE_ID.DIZ", "sub", "con.txt"}, dir.path()));
    ASSERT_TRUE(test::runTool({"arj", "a", "T.ARJ", "FILE_ID.DIZ", "sub/FILE_ID.DIZ"}, dir.path()));

    const auto zip = listFile(dir / "T.ZIP", "ZIP", "ZIP", MemberReader::Reduced);
    std::vector<std::string> names;
    for (const Listed& l : zip) names.push_back(l.name);
    // Four entries, the directory sub/ among them, and the final row. The size is checked first
    // because the names below are taken by index.
    ASSERT_EQ(zip.size(), 5u);
    EXPECT_EQ(names[0], "FILE_ID.DIZ");
    EXPECT_EQ(names[1], "sub/");
    EXPECT_EQ(names[2], "sub/FILE_ID.DIZ");
    EXPECT_EQ(names[3], "con.txt");
    EXPECT_EQ(zip.back().result, kMemberEnd);  // the central directory ends the listing

    const auto arj = listFile(dir / "T.ARJ", "ARJ", "ARJ", MemberReader::Reduced);
    std::vector<std::string> arjNames;
    for (std::size_t i = 0; i + 1 < arj.size(); ++i) arjNames.push_back(arj[i].name);
    // Sorting makes the comparison independent of the order in which arj stored the two files.
    std::sort(arjNames.begin(), arjNames.end());
    EXPECT_EQ(arjNames, (std::vector<std::string>{"FILE_ID.DIZ", "sub/FILE_ID.DIZ"}));
    EXPECT_EQ(arj.back().result, kMemberEnd);
    EXPECT_EQ(listFile(dir / "T.ZIP", "ARC", "ARC", MemberReader::Reduced).front().result,
              kMemberEnd);
}

TEST(MembersByTools, ToolArchivesAreIdentified) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(test::runTool({"zip", "-q", "T.ZIP", "readme.txt"}, dir.path()));
    ASSERT_TRUE(test::runTool({"arj", "a", "T.ARJ", "readme.txt"}, dir.path()));
    ASSERT_TRUE(test::runTool({"arc", "a", "T.ARC", "readme.txt"}, dir.path()));
    ASSERT_TRUE(test::runTool({"lha", "a", "T.LZH", "readme.txt"}, dir.path()));
    // A self-extractor: a 12,000-byte program stub with the ZIP behind it, its offsets
    // corrected by zip -A.
    test::writeFile(dir / "SETUP.EXE",
                    "MZ" + std::string(11998, '\0') + test::readFile(dir / "T.ZIP"));
    ASSERT_TRUE(test::runTool({"zip", "-q", "-A", "SETUP.EXE"}, dir.path()));
    const FormatSettings slots = test::archiveSlots();
    // The numbers are the indexes in archiveSlots: ZIP 0, ARJ 1, ARC 2 and LZH 4. The stub of 2 +
    // 11998 bytes puts the ZIP signature at offset 12000, inside a stretch that the self-extractor
    // scan examines.
    EXPECT_EQ(identifyFormat(dir / "T.ZIP", slots), 0);
    EXPECT_EQ(identifyFormat(dir / "T.ARJ", slots), 1);
    EXPECT_EQ(identifyFormat(dir / "T.ARC", slots), 2);
    EXPECT_EQ(identifyFormat(dir / "T.LZH", slots), 4);
    EXPECT_EQ(identifyFormat(dir / "SETUP.EXE", slots), 0);
    const auto listed = listFile(dir / "SETUP.EXE", "ZIP", "EXE");
    // One member and the final row. The reader passes over the 12,000 bytes of the stub to reach
    // the first header.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "README.TXT");
    EXPECT_EQ(listed[1].result, kMemberCentralDirectory);
    std::int64_t total = 0;
    EXPECT_EQ(prescreenArchive(dir / "SETUP.EXE", 0, slots, &total), kPrescreenClean);
    EXPECT_EQ(total, 12);
}

// The 7-Zip command of this system, "" when none is installed.
std::string sevenZip() {
    // The first name that the shell can find wins. command -v looks the program up without running
    // it.
    for (const char* name : {"7zz", "7z", "7za"}) {
        if (test::runProgram({"sh", "-c", std::string("command -v ") + name}).exitCode == 0) {
            return name;
        }
    }
    return "";
}

// Writes a deflated ZIP the way Python's zipfile does on a stream it cannot seek: every
// member with a data descriptor, the last one written through ZipFile.open.
constexpr const char* kPythonUnseekable = R"(
import io, sys, zipfile
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open('T.ZIP', 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ('readme.txt', 'big.txt', 'game.exe'): z.write(name)
        with z.open('later.txt', 'w') as w: w.write(b'streamed member\n' * 100)
)";

// Each archive is listed with the CRCs, sizes and dates its central directory holds, by
// both readers, and pre-screens clean with the full unpacked total.
void expectListedAsZipinfoDoes(const TempDir& dir, const std::string& what) {
    // Adds the name of the archive to each failure below, because one test calls this function for
    // several archives.
    SCOPED_TRACE(what);
    const auto expected = zipinfoListing(dir.path(), "T.ZIP");
    const auto listed = listFile(dir / "T.ZIP", "ZIP", "ZIP");
    expectSameListing(listed, expected, kMemberCentralDirectory, true);
    const auto reduced = listFile(dir / "T.ZIP", "ZIP", "ZIP", MemberReader::Reduced);
    // The reduced rows are compared by CRC and size but not by name, since they hold stored names
    // while the expected ones are in upper case without directory.
    ASSERT_EQ(reduced.size(), expected.size() + 1);
    // The sum has 64 bits, like the total of the pre-screen, so it is not bound to the 32-bit size
    // of a single member.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(reduced[i].crc, expected[i].crc) << expected[i].name;
        EXPECT_EQ(reduced[i].size, expected[i].size) << expected[i].name;
        sum += expected[i].size;
    }
    std::int64_t total = 0;
    EXPECT_EQ(prescreenArchive(dir / "T.ZIP", 0, test::archiveSlots(), &total), kPrescreenClean);
    EXPECT_EQ(total, sum);
}

TEST(MembersByTools, TodaysZipsListAsZipinfoDoes) {
    // The leading blank lets the list be appended directly to a command. The Python case puts it
    // inside quotes and calls split, which drops the blank.
    const std::string files = " readme.txt big.txt game.exe";
    struct Case {
        const char* what;
        std::string command;
    } cases[] = {
        {"zip writing to a pipe", "zip -q -" + files + " | cat > T.ZIP"},
        {"zip reading a pipe", "cat big.txt | zip -q - - | cat > T.ZIP"},
        {"zip -fz (ZIP64)", "zip -q -fz T.ZIP" + files},
        {"zip -fz writing to a pipe", "zip -q -fz -" + files + " | cat > T.ZIP"},
        {"a streamed ZIP behind a program stub",
         "{ printf MZ; head -c 5000 /dev/zero; zip -q -" + files + " | cat; } > T.ZIP"},
        {"Python zipfile",
         "python3 -c \"import zipfile; z = zipfile.ZipFile('T.ZIP', 'w', "
         "zipfile.ZIP_DEFLATED); [z.write(n) for n in '" +
             files + "'.split()]; z.close()\""},
        {"Python zipfile on a stream it cannot seek", std::string("python3 -c \"$KRV_SCRIPT\"")},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory, because zip adds to a T.ZIP that already exists and
        // members of an earlier case would remain.
        TempDir dir;
        makeSamples(dir);
        // The longer script travels in an environment variable, so its own quotes need no escaping
        // inside the shell command.
        const auto run = test::runProgram({"sh", "-c", c.command}, dir.path(),
                                          {std::string("KRV_SCRIPT=") + kPythonUnseekable});
        // For a pipeline the shell reports the exit code of the last command. A zip that fails in
        // front of cat is noticed later, when the listing is empty or does not agree.
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        expectListedAsZipinfoDoes(dir, c.what);
    }
}

TEST(MembersByTools, SevenZipZipListsAsZipinfoDoes) {
    const std::string tool = sevenZip();
    if (tool.empty()) GTEST_SKIP() << "7-Zip is not installed (scripts/setup.sh installs it)";
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(test::runTool({"mkdir", "-p", "sub"}, dir.path()));
    test::writeFile(dir / "sub/inner.doc", "inner");
    const std::string files = " readme.txt big.txt game.exe sub";
    const std::string commands[] = {
        tool + " a -tzip -bd T.ZIP" + files,
        tool + " a -tzip -bd -mx=0 T.ZIP" + files,
        // Written to a pipe, every member has a data descriptor.
        tool + " a -tzip -bd -so OUT.ZIP" + files + " | cat > T.ZIP",
    };
    for (const std::string& command : commands) {
        // The commands share one directory, so the old archive is removed first, as 7-Zip would
        // otherwise add to it. The outer redirection silences the tool, while the third command
        // sends its archive to T.ZIP inside the braces and is not affected.
        const auto run = test::runProgram(
            {"sh", "-c", "rm -f T.ZIP && { " + command + "; } >/dev/null"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << command << run.err;
        expectListedAsZipinfoDoes(dir, command);
    }
}

TEST(MembersByTools, ArjDirectoryEntriesAreNoMembers) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(test::runTool({"mkdir", "-p", "sub/empty"}, dir.path()));
    test::writeFile(dir / "sub/inner.doc", "inner");
    ASSERT_TRUE(test::runTool({"arj", "a", "-r", "-a1", "T.ARJ", "readme.txt", "sub"}, dir.path()));
    // Confirms that the directory really is in the archive. Without it the row count below would
    // prove nothing about leaving directories out.
    ASSERT_NE(test::runProgram({"arj", "l", "T.ARJ"}, dir.path()).out.find("empty"),
              std::string::npos);  // arj keeps the directory
    for (MemberReader kind : {MemberReader::Full, MemberReader::Reduced}) {
        const auto listed = listFile(dir / "T.ARJ", "ARJ", "ARJ", kind);
        // Two files and the final row, so neither sub nor sub/empty was counted.
        ASSERT_EQ(listed.size(), 3u);
        // upperBase is applied because the reduced reader keeps directory and case. This way one
        // expectation serves both readers.
        EXPECT_EQ(upperBase(listed[0].name), "README.TXT");
        EXPECT_EQ(upperBase(listed[1].name), "INNER.DOC");
        EXPECT_EQ(listed[1].crc, test::crcOf("inner"));
        EXPECT_EQ(listed[2].result, kMemberEnd);
    }
}

// Where the end mark of an ARC archive lies: after the last member's data.
std::size_t arcEndMark(const std::string& arc) {
    const ByteReader r(reinterpret_cast<const std::uint8_t*>(arc.data()), arc.size());
    // Steps from header to header: each takes 29 bytes, and the packed size at its offset 15 gives
    // the length of the data behind it. A first member with 12 packed bytes leads to 0 + 29 + 12 =
    // 41. The walk stops at type 0, at a byte other than 1A or when no full header is left.
    std::size_t at = 0;
    while (r.u8(at) == 0x1A && r.u8(at + 1) != 0 && r.has(at, 29)) at += 29 + r.u32(at + 15);
    return at;
}

// The installed arc leaves what its buffer held behind the end mark when it stores a
// large incompressible file and squeezes the next one.
TEST(MembersByTools, ArcLeavesBytesAfterItsEndMark) {
    TempDir dir;
    makeSamples(dir);
    std::string noise;
    unsigned v = 5;
    for (int i = 0; i < 100000; ++i)
        noise.push_back(static_cast<char>((v = v * 1103515245 + 12345) >> 16));
    test::writeFile(dir / "noise.bin", noise);
    ASSERT_TRUE(test::runTool({"arc", "a", "T.ARC", "noise.bin", "big.txt"}, dir.path()));
    const std::string arc = test::readFile(dir / "T.ARC");
    const std::size_t end = arcEndMark(arc);
    // arcEndMark returns the place where its walk stopped for whatever reason, so the two bytes
    // there are checked before the test relies on them. The explicit length 2 keeps the NUL in the
    // text compared.
    ASSERT_TRUE(arc.compare(end, 2, std::string("\x1A\x00", 2)) == 0);
    if (end + 2 == arc.size()) GTEST_SKIP() << "this arc wrote no bytes after its end mark";
    const auto expected = arcListing(dir.path(), "T.ARC");
    expectSameListing(listFile(dir / "T.ARC", "ARC", "ARC"), expected, kMemberEnd, false);
    std::int64_t total = 0;
    EXPECT_EQ(prescreenArchive(dir / "T.ARC", 2, test::archiveSlots(), &total), kPrescreenClean);
    // The total must be the sizes of the two files alone, so none of the bytes behind the end mark
    // was counted as a member.
    EXPECT_EQ(total,
              static_cast<std::int64_t>(noise.size() + test::readFile(dir / "big.txt").size()));
}

TEST(MembersByTools, ArcEndMarkEndsTheArchive) {
    TempDir dir;
    makeSamples(dir);
    ASSERT_TRUE(
        test::runTool({"arc", "a", "T.ARC", "readme.txt", "big.txt", "game.exe"}, dir.path()));
    const std::string arc = test::readFile(dir / "T.ARC");
    const auto expected = arcListing(dir.path(), "T.ARC");
    // The archive has to end exactly with its mark, so that the tails added below start directly
    // behind it.
    ASSERT_EQ(arc.substr(arc.size() - 2), std::string("\x1A\x00", 2));
    std::string noise;
    unsigned v = 99;
    for (int i = 0; i < 300; ++i) noise.push_back(static_cast<char>((v = v * 69069 + 1) >> 24));
    // Each tail holds bytes that begin like an ARC header. A reader that went on behind the end
    // mark would report damage or further members: the header-like tail, for instance, states a
    // packed size far beyond the end of the file.
    struct Case {
        const char* what;
        std::string tail;
    } cases[] = {
        {"transfer padding", std::string(126, '\x1A')},
        {"a header-like tail",
         std::string("\x1A\x08JUNK.TXT\0\0\0\0\0\xFF\xFF\xFF\x7F", 17) + std::string(40, 'j')},
        {"noise with header bytes", "\x1A\x05" + noise + "\x1A\x03" + noise},
    };
    for (const Case& c : cases) {
        test::writeFile(dir / "TAIL.ARC", arc + c.tail);
        const auto listed = listFile(dir / "TAIL.ARC", "ARC", "ARC");
        expectSameListing(listed, expected, kMemberEnd, false);
        std::int64_t total = 0;
        EXPECT_EQ(prescreenArchive(dir / "TAIL.ARC", 2, test::archiveSlots(), &total),
                  kPrescreenClean)
            << c.what;
        // The total equals that of the untouched archive, so the pre-screen stops at the same mark
        // as the reader.
        EXPECT_EQ(total,
                  static_cast<std::int64_t>(expected[0].size + expected[1].size + expected[2].size))
            << c.what;
    }
}

TEST(MembersByHand, DeviceNamesAreRefused) {
    // The directory is dropped at a slash or a backslash, then the name before the dot is compared
    // without regard to case. That is why dir/aux.c is refused and con/readme is not. The whole
    // name must match, so CONSOLE and XCON pass. COM4 is refused but COM5 passes, and so does a
    // name with two dots.
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"CON.TXT", kMemberReservedName},
        {"prn", kMemberReservedName},
        {"Clock$", kMemberReservedName},
        {"dir/aux.c", kMemberReservedName},
        {"dir\\Lpt3.DOC", kMemberReservedName},
        {"nul.", kMemberReservedName},
        {"COM4.EXE", kMemberReservedName},
        {"CONSOLE.TXT", kMemberRead},
        {"COM5", kMemberRead},
        {"con/readme", kMemberRead},
        {"CON.TAR.GZ", kMemberRead},
        {"XCON", kMemberRead},
    };
    for (const Case& c : cases) {
        const auto listed = listBytes(test::buildZip({{c.name, "x"}}), "ZIP");
        EXPECT_EQ(listed.front().result, c.expected) << c.name;
    }
}

TEST(MembersByHand, ExecutableFlagFollowsEachMember) {
    const auto listed = listBytes(
        test::buildZip({{"GAME.EXE", "x"}, {"README", "y"}, {"lib.dll", "z"}, {"A.TXT", "w"}}),
        "ZIP");
    // The non-programs stand behind programs on purpose. listStream reuses one MemberRecord for
    // the whole listing, so a flag that was not cleared would show up in README or A.TXT.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_TRUE(listed[0].executable);
    EXPECT_FALSE(listed[1].executable);
    EXPECT_TRUE(listed[2].executable);
    EXPECT_EQ(listed[2].name, "LIB.DLL");
    EXPECT_FALSE(listed[3].executable);
}

TEST(MembersByHand, LongNamesAreCutSafely) {
    // The names have 300, 298 and 690 bytes, the directory included. Each is longer than
    // kMemberNameMax, which the expected results below put at 285 or less.
    const std::string longName(300, 'N');
    const std::string hidden = std::string(290, 'd') + "/con.txt";
    const std::string deep = std::string(400, 'p') + "/" + std::string(285, 'q') + ".EXE";
    const auto listed =
        listBytes(test::buildZip({{longName, "abc"}, {"NEXT.TXT", "def"}, {deep, "g"}}), "ZIP");
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].name, std::string(kMemberNameMax, 'N'));
    EXPECT_EQ(listed[0].size, 3u);
    EXPECT_EQ(listed[1].name, "NEXT.TXT");  // the reader kept its place
    // The directory of 400 bytes is dropped first and the cut comes after it, so the name consists
    // of Q alone and the .EXE is lost.
    EXPECT_EQ(listed[2].name, std::string(kMemberNameMax, 'Q'));
    EXPECT_EQ(listed.back().result, kMemberCentralDirectory);
    // The directory is dropped before the cut, so the device name is still seen.
    EXPECT_EQ(listBytes(test::buildZip({{hidden, "x"}}), "ZIP").front().result,
              kMemberReservedName);
    const auto reduced =
        listBytes(test::buildZip({{longName, "x"}}), "ZIP", "ZIP", MemberReader::Reduced);
    // The reduced reader keeps the stored form of a name but is bound by the same maximum length.
    EXPECT_EQ(reduced.front().name.size(), kMemberNameMax);
}

TEST(MembersByHand, ZipHeaderChecks) {
    // The archive has 113 bytes in all. In the local header the flags are at offset 6, the packed
    // size at 18, the name length at 26 and the extra length at 28, and the cases below patch
    // these fields.
    const std::string good = test::buildZip({{"A.TXT", "hello"}});
    struct Case {
        const char* what;
        std::size_t offset;
        std::string patch;
        int expected;
    } cases[] = {
        {"encrypted", 6, std::string("\x01\x00", 2), kMemberEncrypted},
        {"negative name length", 26, std::string("\x00\x80", 2), kMemberDamaged},
        {"negative extra length", 28, std::string("\x00\x80", 2), kMemberDamaged},
        {"negative packed size", 18, std::string("\x00\x00\x00\x80", 4), kMemberDamaged},
        {"packed size past the end", 18, std::string("\xFF\x00\x00\x00", 4), kMemberDamaged},
        {"name past the end", 26, std::string("\xF0\x7F", 2), kMemberDamaged},
        {"extra field past the end", 28, std::string("\xF0\x7F", 2), kMemberDamaged},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        // Each patch replaces as many bytes as it brings, so one field changes and the rest stays
        // in place. 0x8000 is negative as a signed 16-bit length, 0x7FF0 is positive but far past
        // the end, and a packed size of 255 exceeds the whole file.
        bytes.replace(c.offset, c.patch.size(), c.patch);
        EXPECT_EQ(listBytes(bytes, "ZIP").front().result, c.expected) << c.what;
    }
    // A header that ends with the file.
    EXPECT_EQ(listBytes(good.substr(0, 20), "ZIP").front().result, kMemberDamaged);
    // Bytes before the first header are scanned over, as in a self-extractor.
    const auto listed = listBytes("MZ PPK junk P" + good, "ZIP", "EXE");
    // The junk contains PPK, and its last P stands directly before the real signature. A scan that
    // gave up the second P after a failed match would miss the header.
    EXPECT_EQ(listed.front().result, kMemberRead);
    EXPECT_EQ(listed.front().name, "A.TXT");
    EXPECT_EQ(listed.front().crc, test::crcOf("hello"));
}

// A stored ZIP64 member by hand: its local and central sizes marked 0xFFFFFFFF, the
// values in the ZIP64 extra field, an unpacked size beyond 4 GB.
TEST(MembersByHand, Zip64SizesComeFromTheExtraField) {
    const std::string data = "packed bytes";
    // 5 GB is 0x140000000, so the low word is 0x40000000 and the high word 1. Both halves are
    // needed to get the size right.
    const std::uint64_t unpacked = 5ull << 30;
    // Builds the field with id 1: the unpacked size comes first, then the packed size, each with 8
    // bytes. The central record adds 8 bytes for the offset of the local header, which makes 24
    // instead of 16.
    auto zip64Extra = [&](bool withOffset) {
        test::Bytes e;
        e.u16(1).u16(withOffset ? 24 : 16).u32(static_cast<std::uint32_t>(unpacked));
        e.u32(static_cast<std::uint32_t>(unpacked >> 32)).u32(data.size()).u32(0);
        if (withOffset) e.u32(0).u32(0);
        return e.data;
    };
    test::Bytes z;
    const std::string localExtra = zip64Extra(false);
    // The CRC is invented and the data is plain text under method 8, so the results expected below
    // have to come from the headers, without unpacking.
    z.text("PK\x03\x04").u16(45).u16(0).u16(8).u16(0).u16(0x4EB1).u32(0x12345678);
    z.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(7).u16(localExtra.size()).text("BIG.DAT");
    z.text(localExtra).text(data);
    const std::size_t central = z.data.size();
    const std::string centralExtra = zip64Extra(true);
    z.text("PK\x01\x02").u16(45).u16(45).u16(0).u16(8).u16(0).u16(0x4EB1).u32(0x12345678);
    z.u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(7).u16(centralExtra.size()).u16(0).u16(0).u16(0);
    // The header offset is marked as well, so its real value, 0, must be taken from the third
    // value of the extra field.
    z.u32(0).u32(0xFFFFFFFF).text("BIG.DAT").text(centralExtra);
    const std::size_t centralSize = z.data.size() - central;
    z.text("PK\x05\x06").u16(0).u16(0).u16(1).u16(1).u32(centralSize).u32(central).u16(0);

    for (MemberReader kind : {MemberReader::Full, MemberReader::Reduced}) {
        const auto listed = listBytes(z.data, "ZIP", "ZIP", kind);
        ASSERT_GE(listed.size(), 2u);
        EXPECT_EQ(listed[0].result, kMemberRead);
        EXPECT_EQ(listed[0].name, "BIG.DAT");
        EXPECT_EQ(listed[0].crc, 0x12345678u);
        EXPECT_EQ(listed[0].size, 0xFFFFFFFFu);  // the 32-bit field cannot hold it
    }
    std::int64_t total = 0;
    EXPECT_EQ(test::prescreenBytes(z.data, "ZIP", "ZIP", &total), kPrescreenClean);
    // The total has 64 bits and shows the full 5 GB, where the size of the member stopped at
    // 0xFFFFFFFF.
    EXPECT_EQ(total, static_cast<std::int64_t>(unpacked));
    // A marked size with no ZIP64 field anywhere is damage, as before.
    std::string bare = z.data;
    bare[28] = 0;  // local extra length 0: the extra field becomes packed data
    // Cutting at the central directory removes the second copy of the extra field, so nothing is
    // left that could explain the marked sizes. Clearing one byte was enough, because the local
    // extra length is 20 and its high byte is already 0.
    EXPECT_EQ(listBytes(bare.substr(0, central), "ZIP").front().result, kMemberDamaged);
}

// A PAK archive by hand: two members of type 10 and 11 after the ARC layout (name of
// 13 bytes, packed size, date, time, CRC-16, size), the end mark 1A 00 and the FE 00
// that the PAK archiver writes at the end.
std::string buildPak() {
    test::Bytes b;
    auto member = [&b](int type, const std::string& name, const std::string& data, int date,
                       std::uint32_t size) {
        // The name field has a fixed 13 bytes, so short names are filled with NULs and all later
        // fields keep their offsets. A longer name would be cut here and have no closing NUL.
        std::string padded = name;
        padded.resize(13, '\0');
        b.u8(0x1A).u8(type).text(padded).u32(data.size()).u16(date).u16(0x5000).u16(0x1234);
        b.u32(size).text(data);
    };
    // The unpacked size of 500 differs from the 11 bytes of data, so a reader that took the wrong
    // size field would be noticed.
    member(10, "first.txt", "packed data", test::dosDate(1993, 7, 4), 500);
    // The data itself begins like a member header, 1A 02. A reader has to step over it by the
    // packed size and must not take it for a third member.
    member(11, "SECOND.COM", std::string("\x1A\x02xx", 4), test::dosDate(1994, 1, 2), 64);
    b.u8(0x1A).u8(0).u8(0xFE).u8(0);
    return b.data;
}

TEST(MembersByHand, PakMembers) {
    const std::string pak = buildPak();
    // The FE two bytes before the end makes this a PAK, slot 3, although its members follow the
    // ARC layout.
    EXPECT_EQ(test::identifyBytes(pak, "X.PAK", test::archiveSlots()), 3);
    const auto listed = listBytes(pak, "PAK", "PAK");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "FIRST.TXT");
    EXPECT_EQ(listed[0].size, 500u);
    EXPECT_EQ(listed[0].date, test::dosDate(1993, 7, 4));
    EXPECT_EQ(listed[1].name, "SECOND.COM");
    EXPECT_TRUE(listed[1].executable);
    EXPECT_EQ(listed[1].size, 64u);
    EXPECT_EQ(listed[2].result, kMemberEnd);
    // Packed data that runs past the end is damage.
    std::string cut = pak;
    // Offset 15 is the low byte of the first packed size, which grows from 11 to 112. The data
    // would then end at 29 + 112 = 141, while the file has 77 bytes.
    cut[15] = '\x70';
    EXPECT_EQ(listBytes(cut, "PAK", "PAK").front().result, kMemberDamaged);
}

}  // namespace
}  // namespace krv
