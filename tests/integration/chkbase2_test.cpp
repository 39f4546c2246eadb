// The real chkbase2: screen texts, the log line and every errorlevel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "support/test_support.h"

namespace krv {
namespace {

// Runs the chkbase2 program on small databases in temporary directories and compares its
// errorlevel, screen text and log with exact strings. CheckedDb writes the main file, compiles its
// index and keeps the resulting CRCs and length in built. A test then changes or holds open a
// file, starts the program through run or runDefault, and lets logLine spell the expected line
// from built and the recalculated values. Errorlevel 0 is a pass, 2 a failed validation, 1 a check
// that could not be made, and 99 and 101 are command-line errors.
const std::string kBanner =
    "\nCHKBASE2 - External KRV Database Validation Utility - Version 2.25 \n\n";
// Printed only after the main file was found and the disk buffer obtained. Errors at those two
// steps are expected without this line, index and log errors with it.
const std::string kValidating = "   Validating database files...\n";
const std::string kPassed = "   Duplication database file passed validation checks\n";
const std::string kFailed = "   ERROR: Duplication database file validation failed\n";
const std::string kSyntax =
    "Command-line syntax:\n\nCHKBASE -Dd:\\path\\database.db -Id:\\path\\database.idx -Ttype "
    "-Ld:\\path\\log.ext\n\n"
    "   -D  complete path and filename for the main database\n"
    "   -I  complete path and filename for the database index\n"
    "   -T  database index type <H>igh-performance/<N>ormal\n"
    "   -L  complete path and filename for the KRV log\n";

// Eight digits and the closing NUL fill the nine bytes exactly; a value of 0 gives "00000000".
std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A compiled database with its index and log, each instance in a directory of its own, so a test
// may damage the files freely. The paths are plain members that a test can repoint before the run.
struct CheckedDb {
    // Must stay the first member: the three paths below are initialised from it, in declaration
    // order.
    test::TempDir dir;
    std::string main = dir / "KRVDUP.DB";
    std::string index = dir / "KRVDUP.IDX";
    std::string log = dir / "KRV.LOG";
    // Filled by buildDupIndex with the CRCs and length of the compiled state. It doesn't follow
    // later changes to the files, which is why it can serve as the stored half of each logged
    // pair.
    DupIndex built;

    explicit CheckedDb(bool highPerf = false, int records = 120) {
        std::string bytes(kDupSignature);
        for (int i = 0; i < records; ++i) {
            // The multiplier keeps the first field distinct and rising: record 1 gets 0x02000063
            // and record 119 gets 0xEE000063. From 128 records on it would wrap and repeat. With a
            // four-byte signature and ten bytes a record, 120 records make the 1204 bytes the
            // tests expect.
            encodeDupRecord({static_cast<std::uint32_t>(i) * 0x02000000u + 99, i, 0x2480}, bytes);
        }
        test::writeFile(main, bytes);
        EXPECT_EQ(buildDupIndex(main, index, highPerf, &built), kBuildOk);
        // Text from before the run shows that the program appends to the log and doesn't replace
        // it.
        test::writeFile(log, "earlier run\r\n");
    }

    // Takes the arguments by value because the program's path is inserted in front of them.
    test::RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), test::binPath("chkbase2"));
        return test::runProgram(args, dir.path());
    }
    // Leaving type empty omits the switch altogether, which tests the program's default and not
    // -TN.
    test::RunResult runDefault(const std::string& type = "") const {
        std::vector<std::string> args = {"-D" + main, "-I" + index, "-L" + log};
        if (!type.empty()) args.push_back(type);
        return run(args);
    }
    // Three pairs, each the value stored at compile time followed by the one found now: main CRC,
    // index CRC, main length. With 20 bytes appended to the default database, the last pair reads
    // "1204 1224".
    std::string logLine(std::uint32_t mainCheck, std::uint32_t indexCheck, long mainLength) const {
        return "CHKBASE: " + hex8(built.mainCrc) + " " + hex8(mainCheck) + " / " +
               hex8(built.indexCrc) + " " + hex8(indexCheck) + " / " +
               std::to_string(built.compiledLength) + " " + std::to_string(mainLength) + "\r\n";
    }
};

TEST(Chkbase2, PassesACompiledDatabaseAndLogsBothPairs) {
    for (bool highPerf : {false, true}) {
        CheckedDb s(highPerf);
        // No switch at all has to mean a normal index, so the first round passes without -T.
        const test::RunResult r = s.runDefault(highPerf ? "-TH" : "");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kBanner + kValidating + kPassed);
        EXPECT_EQ(test::readFile(s.log), "earlier run\r\n" +
                                             s.logLine(s.built.mainCrc, s.built.indexCrc, 1204) +
                                             "   Validation passed\r\n");
    }
}

TEST(Chkbase2, LowerCaseOptionsAndAnyOtherTypeLetterMeanTheSame) {
    CheckedDb s;
    for (std::vector<std::string> args : {
             std::vector<std::string>{"-l" + s.log, "-tn", "-d" + s.main, "-i" + s.index},
             std::vector<std::string>{"-D" + s.main, "-I" + s.index, "-L" + s.log, "-Tq"},
         }) {
        const test::RunResult r = s.run(args);
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    // The high-performance choice stays once made: -TN after -th doesn't undo it. If it did, this
    // index would fail, as it does when -TN stands alone.
    CheckedDb high(true);
    const test::RunResult r =
        high.run({"-th", "-TN", "-d" + high.main, "-i" + high.index, "-l" + high.log});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

// The main CRC covers only the compiled length, so appended records leave it equal to the stored
// one and only the second length grows, from 1204 to 1224.
TEST(Chkbase2, RecordsAppendedSinceTheCompilePassAndShowInTheLength) {
    CheckedDb s;
    std::string appended;
    encodeDupRecord({5, 5, 0x2481}, appended);
    // The same values as record 0 of the compiled area: a repeated record behind it must not fail
    // the check.
    encodeDupRecord({99, 0, 0x2480}, appended);
    test::writeFile(s.main, test::readFile(s.main) + appended);
    const test::RunResult r = s.runDefault();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + kValidating + kPassed);
    EXPECT_NE(test::readFile(s.log).find(s.logLine(s.built.mainCrc, s.built.indexCrc, 1224)),
              std::string::npos);
}

TEST(Chkbase2, AMainFileNotOfWholeRecordsFails) {
    // A torn record behind the appended ones (a write cut short by a full disk).
    for (const std::size_t torn : {1u, 4u, 9u}) {
        CheckedDb s;
        std::string appended;
        encodeDupRecord({5, 5, 0x2481}, appended);
        // The compiled area is untouched and both CRC pairs still match, so the failure comes from
        // the length alone. With one torn byte the file has 1215 bytes, and the 1211 behind the
        // signature are no multiple of ten.
        test::writeFile(s.main, test::readFile(s.main) + appended + std::string(torn, 'x'));
        const test::RunResult r = s.runDefault();
        EXPECT_EQ(r.exitCode, 2) << torn;
        EXPECT_EQ(r.out, kBanner + kValidating + kFailed);
        EXPECT_EQ(test::readFile(s.log),
                  "earlier run\r\n" +
                      s.logLine(s.built.mainCrc, s.built.indexCrc, long(1214 + torn)) +
                      "   Validation failed\r\n");
    }
}

TEST(Chkbase2, OneChangedByteInTheCompiledAreaFails) {
    CheckedDb s;
    std::string bytes = test::readFile(s.main);
    // Byte 600 lies in record 59, which takes bytes 594 to 603, well inside the compiled 1204. One
    // flipped bit keeps the length, so only the CRC can tell.
    bytes[600] ^= 0x10;
    test::writeFile(s.main, bytes);
    // Nothing was appended, so the CRC of the whole file is also that of the compiled area.
    const std::uint32_t changedCrc = crc32Bytes(bytes);
    const test::RunResult r = s.runDefault();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + kValidating + kFailed);
    EXPECT_EQ(test::readFile(s.log), "earlier run\r\n" +
                                         s.logLine(changedCrc, s.built.indexCrc, 1204) +
                                         "   Validation failed\r\n");
}

TEST(Chkbase2, NormalIndexCheckedAsHighPerformanceFails) {
    CheckedDb s;
    const test::RunResult r = s.runDefault("-TH");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + kValidating + kFailed);
    // The trailer was never read, so no stored values are logged.
    EXPECT_EQ(test::readFile(s.log), "earlier run\r\n   Validation failed\r\n");

    CheckedDb high(true);
    const test::RunResult asNormal = high.runDefault("-TN");
    EXPECT_EQ(asNormal.exitCode, 2);
    EXPECT_EQ(asNormal.out, kBanner + kValidating + kFailed);
}

// A busy main file counts as a failed validation, errorlevel 2, whereas a busy index or log ends
// with 1. The log line is still written, with 0 as the main CRC found, while the index CRC and the
// length are still determined.
TEST(Chkbase2, MainFileHeldOpenByANodeFails) {
    CheckedDb s;
    FILE* held = platform::openFile(s.main, "rb+", platform::Share::DenyNone);
    ASSERT_NE(held, nullptr);
    const test::RunResult r = s.runDefault();
    // Closed only after the program has ended, since the open handle is what makes the run fail.
    std::fclose(held);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kBanner + kValidating + kFailed);
    EXPECT_NE(test::readFile(s.log).find(s.logLine(0, s.built.indexCrc, 1204)), std::string::npos);
}

// Each case gets a new CheckedDb, spoils one thing in it and expects errorlevel 1 with an
// unchanged log. Both signature cases expect an empty standard error, because there the system
// reported no failure.
TEST(Chkbase2, CheckImpossibleEndsWithOneAndTellsTheSystemsReason) {
    const std::string noMain = "   ERROR: Can't access main database file\n\n";
    const std::string noIndex = "   ERROR: Can't open/lock database index file\n";
    const std::string badFormat = "   ERROR: Invalid duplication database file format\n";
    const std::string noLog = "   ERROR: Can't open/lock log file\n";
    // The screen line stays as it is; standard error adds the path and the reason where
    // the system gave one.
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas can't capture anything and receive the database
        // as an argument.
        void (*prepare)(CheckedDb&);
        std::string screen;
        std::string (*error)(const CheckedDb&);
    } cases[] = {
        {"main file missing", [](CheckedDb& s) { std::remove(s.main.c_str()); }, noMain,
         [](const CheckedDb& s) {
             return "ERROR: Can't access '" + s.main + "': No such file or directory\n";
         }},
        {"main file is a directory",
         [](CheckedDb& s) {
             std::remove(s.main.c_str());
             // ASSERT_EQ returns from the function it stands in, here only the lambda, which must
             // return void for this to compile. The test itself goes on.
             ASSERT_EQ(platform::makeDirectory(s.main), 0);
         },
         noMain,
         [](const CheckedDb& s) {
             return "ERROR: Can't access '" + s.main + "': Is a directory\n";
         }},
        {"index missing", [](CheckedDb& s) { std::remove(s.index.c_str()); }, kValidating + noIndex,
         [](const CheckedDb& s) {
             return "ERROR: Can't open '" + s.index + "': No such file or directory\n";
         }},
        {"index signature",
         [](CheckedDb& s) {
             std::string bytes = test::readFile(s.index);
             bytes[3] = '3';
             test::writeFile(s.index, bytes);
         },
         kValidating + badFormat, [](const CheckedDb&) { return std::string(); }},
        {"index shorter than its signature", [](CheckedDb& s) { test::writeFile(s.index, "DB"); },
         kValidating + badFormat, [](const CheckedDb&) { return std::string(); }},
        {"log directory missing", [](CheckedDb& s) { s.log = s.dir / "NO/KRV.LOG"; },
         kValidating + noLog,
         [](const CheckedDb& s) {
             return "ERROR: Can't open '" + s.log + "': No such file or directory\n";
         }},
    };
    for (const Case& c : cases) {
        CheckedDb s;
        c.prepare(s);
        const std::string logBefore = test::readFile(s.log);
        const test::RunResult r = s.runDefault();
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, kBanner + c.screen) << c.name;
        // Built after prepare, because the text holds this instance's temporary path and one case
        // changes s.log.
        EXPECT_EQ(r.err, c.error(s)) << c.name;
        EXPECT_EQ(test::readFile(s.log), logBefore) << c.name;  // nothing logged
    }
}

TEST(Chkbase2, NoMemoryForTheDiskBufferEndsWithOne) {
    // An interposed allocator refuses the 8192-byte read buffer and nothing else.
    CheckedDb s;
    const std::string source = s.dir / "nomem.cpp";
    const std::string library = s.dir / "nomem.so";
    test::writeFile(source,
                    "#include <cstdlib>\n#include <new>\n"
                    "void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {\n"
                    "  return n == 8192 ? nullptr : std::malloc(n ? n : 1);\n}\n");
    // The shim is compiled when the test runs, so a machine without a working c++ command skips
    // the test and doesn't fail it.
    const test::RunResult compiled =
        test::runProgram({"c++", "-shared", "-fPIC", "-o", library, source});
    if (compiled.exitCode != 0) GTEST_SKIP() << "no compiler for the allocator shim";
    const std::string logBefore = test::readFile(s.log);
    // LD_PRELOAD goes only into the environment of this one run, so the test program keeps its own
    // allocator.
    const test::RunResult r =
        test::runProgram({test::binPath("chkbase2"), "-D" + s.main, "-I" + s.index, "-L" + s.log},
                         s.dir.path(), {"LD_PRELOAD=" + library});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + "   ERROR: Insufficient memory for disk buffer\n");
    EXPECT_EQ(test::readFile(s.log), logBefore);
}

TEST(Chkbase2, IndexOrLogOpenElsewhereEndsWithOne) {
    CheckedDb s;
    const std::string logBefore = test::readFile(s.log);
    FILE* index = platform::openFile(s.index, "rb", platform::Share::DenyNone);
    ASSERT_NE(index, nullptr);
    test::RunResult r = s.runDefault();
    // The index has to be released before the second half, or that run would stop at the index
    // again and not reach the log.
    std::fclose(index);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + kValidating + "   ERROR: Can't open/lock database index file\n");
    EXPECT_EQ(r.err, "ERROR: Can't open '" + s.index + "': in use by another program\n");

    FILE* log = platform::openFile(s.log, "rt", platform::Share::DenyNone);
    ASSERT_NE(log, nullptr);
    r = s.runDefault();
    std::fclose(log);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner + kValidating + "   ERROR: Can't open/lock log file\n");
    EXPECT_EQ(r.err, "ERROR: Can't open '" + s.log + "': in use by another program\n");
    EXPECT_EQ(test::readFile(s.log), logBefore);
}

// Errorlevel 99 has two causes here: fewer than three arguments, or three of them with one path
// missing because -T takes its place. The type is optional, but main file, index and log are all
// required.
TEST(Chkbase2, SyntaxForTooFewArgumentsOrAMissingPath) {
    CheckedDb s;
    for (std::vector<std::string> args : {
             std::vector<std::string>{},
             std::vector<std::string>{"-D" + s.main, "-I" + s.index},  // both valid options
             std::vector<std::string>{"-D" + s.main, "-I" + s.index, "-TH"},
             std::vector<std::string>{"-D" + s.main, "-TN", "-L" + s.log},
             std::vector<std::string>{"-TN", "-I" + s.index, "-L" + s.log},
         }) {
        const test::RunResult r = s.run(args);
        EXPECT_EQ(r.exitCode, 99) << args.size();
        EXPECT_EQ(r.out, kBanner + kSyntax);
    }
    EXPECT_EQ(test::readFile(s.log), "earlier run\r\n");
}

// The paths under /none would lead to errorlevel 1 if they were tried, so 101 shows that the
// options are judged first. The last list also lacks a log path, yet its bare "D" gives 101 and
// not 99.
TEST(Chkbase2, UnknownOptionEndsWithOneHundredAndOneBeforeAnyFile) {
    test::TempDir dir;
    const std::string log = dir / "KRV.LOG";
    for (std::vector<std::string> args : {
             std::vector<std::string>{"-Xfoo", "-D/none", "-I/none", "-L" + log},
             std::vector<std::string>{"-D/none", "-I/none", "-L" + log, "-x"},
             std::vector<std::string>{"-D/none", "-I/none", "D"},
         }) {
        args.insert(args.begin(), test::binPath("chkbase2"));
        const test::RunResult r = test::runProgram(args, dir.path());
        EXPECT_EQ(r.exitCode, 101);
        EXPECT_EQ(r.out, kBanner + "\n\nERROR: Invalid command-line parameter\n");
    }
    // Two of the lists name a valid log path, one of them before the bad option, and even then no
    // log is created.
    EXPECT_FALSE(platform::fileExists(log));
}

}  // namespace
}  // namespace krv
