/*
 * Checks date and time text, the trimming of names, and the helpers that copy, remove, unprotect
 * and enter real files and directories. The date tests alter the shared dateState() and put it
 * back at the end. The file tests run on a fixture that starts a headless Kit and sends the log to
 * a scratch file, so a test can compare log text and recorded sleeps as well as return codes and
 * the files left behind. Several paths are given in another letter case than on disk, because the
 * helpers find names regardless of case.
 */
#include "common/fileutil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/report.h"
#include "common/report_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::recorded;
using test::TempDir;

TEST(DateText, OrdersAndSeparators) {
    // A DOS date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
    // bits 0 to 4. Order 0 is month-day-year, 1 is day-month-year and 2 is year-month-day, and the
    // year is cut to two digits, so 2001 shows as 01.
    const std::uint16_t jan15_1998 = (18 << 9) | (1 << 5) | 15;
    const std::uint16_t mar3_2001 = (21 << 9) | (3 << 5) | 3;
    const struct {
        std::uint16_t date;
        int order;
        char separator;
        const char* text;
    } cases[] = {
        {jan15_1998, 0, '-', "01-15-98"}, {jan15_1998, 1, '-', "15-01-98"},
        {jan15_1998, 2, '-', "98-01-15"}, {mar3_2001, 0, '-', "03-03-01"},
        {mar3_2001, 1, '/', "03/03/01"},  {mar3_2001, 2, '.', "01.03.03"},
    };
    // The state is shared by the whole test program, so it is copied here and restored at the end.
    // The late run year matters because a date after the run date would be shown as the run date.
    DateState saved = dateState();
    dateState().runYear = 2030;  // everything lies in the past
    for (const auto& c : cases) {
        dateState().style.order = c.order;
        dateState().style.dateSeparator = c.separator;
        std::string text;
        formatDosDate(c.date, &text);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(formatTime(9, 5, 0, ':'), "09:05:00");
    dateState() = saved;
}

TEST(DateText, AgeInMonthsAgainstTheRunDate) {
    const auto dos = [](int y, int m, int d) {
        return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    };
    // The age is the difference in months, plus one when the run day is more than 15 above the
    // member's day and minus one when it is more than 15 below. 26 - 10 = 16 adds a month and 25 -
    // 10 = 15 does not. 1 March against 20 January is 2 months and -19 days, so 1. A result below
    // zero counts as the future: the age becomes 0 and the run date is shown in place of the
    // member's.
    const struct {
        int runY, runM, runD;
        std::uint16_t member;
        int age;
        const char* text;  // the date text shown
    } cases[] = {
        {1998, 1, 26, dos(1998, 1, 10), 1, "01-10-98"},
        {1998, 1, 25, dos(1998, 1, 10), 0, "01-10-98"},
        {1998, 3, 1, dos(1998, 1, 20), 1, "01-20-98"},  // day difference -19
        {1998, 3, 1, dos(1998, 1, 16), 2, "01-16-98"},  // -15 still counts the month
        {1998, 1, 1, dos(1997, 12, 1), 1, "12-01-97"},
        {1998, 1, 15, dos(1999, 1, 15), 0, "01-15-98"},  // future: the run date
        {1998, 1, 15, dos(1998, 1, 31), 0, "01-15-98"},  // day difference -16: future
        {1998, 1, 15, dos(1998, 2, 1), 0, "01-15-98"},
    };
    DateState saved = dateState();
    dateState().style = DateStyle{};
    for (const auto& c : cases) {
        setRunDate(c.runY, c.runM, c.runD, 12, 0, 0);
        std::string text;
        EXPECT_EQ(formatDosDate(c.member, &text), c.age) << c.text;
        EXPECT_EQ(text, c.text);
        // The text is optional: without it the age must come out the same.
        EXPECT_EQ(formatDosDate(c.member), c.age);
    }
    dateState() = saved;
}

// The name is shortened in place and the part after its last dot is returned. A dot in a directory
// name does not count, so /home/.bbs/README has no extension. A trailing dot gives an empty
// extension, which is different from none.
TEST(Names, CutExtension) {
    const struct {
        const char* name;
        const char* base;
        const char* extension;  // nullptr: none
    } cases[] = {
        {"FILE.TAR.GZ", "FILE.TAR", "GZ"},
        {"README", "README", nullptr},
        {"FILE.", "FILE", ""},
        {"/home/.bbs/README", "/home/.bbs/README", nullptr},
        {"/home/.bbs/A.ZIP", "/home/.bbs/A", "ZIP"},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        auto extension = cutExtension(name);
        EXPECT_EQ(name, c.base);
        // This has to be an ASSERT: reading an empty optional below would be undefined, so the
        // test must stop first.
        ASSERT_EQ(extension.has_value(), c.extension != nullptr) << c.name;
        if (c.extension) {
            EXPECT_EQ(*extension, c.extension);
        }
    }
}

TEST(Names, TrimBlanks) {
    // The char* form cuts trailing blanks in the buffer but skips leading ones by returning a
    // pointer further in, so they stay in the buffer. The cut from the end stops at the first
    // character, which is why a text of blanks keeps one there while the result is empty.
    const struct {
        const char* text;
        const char* buffer;  // what is left in the buffer
        const char* result;
    } cases[] = {
        {"  Some text \t\n", "  Some text", "Some text"},
        {"   ", " ", ""},  // only blanks: one stays in the buffer
        {"", "", ""},
        {"\tx", "\tx", "x"},
        {"a\n\n", "a", "a"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.text);
        EXPECT_STREQ(trimBlanks(buffer), c.result) << '"' << c.text << '"';
        EXPECT_STREQ(buffer, c.buffer);
        EXPECT_EQ(trimBlanks(std::string(c.text)), c.result);
    }
}

class FileUtilTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless, 25, 80);
        test::resetReporting(Program::Krv2);
        log_ = test::openScratchLog();
        reportState().logStream = log_;
        ::testing::internal::CaptureStderr();
    }
    // The captured stderr is fetched and dropped, which ends the capture and keeps expected error
    // messages out of the test output.
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        // The state goes back to its defaults before the log is closed, so it is not left pointing
        // at a closed stream.
        reportState() = ReportState{};
        std::fclose(log_);
        ui::Kit::instance().stop();
    }
    std::string logText() { return test::scratchText(log_); }

    TempDir dir_;
    FILE* log_ = nullptr;
};

TEST_F(FileUtilTest, CopyKeepsContentAndDateAndLogsInDebugMode) {
    // 10007 bytes are not a multiple of this buffer size, so the copy must also handle a last
    // block of 7 bytes.
    ASSERT_EQ(allocateDiskBuffer(1000), 0);
    std::string content;
    // The pattern runs through all 256 byte values, zero included, and repeats every 256 bytes. A
    // block of 1000 is not a multiple of that, so a lost or repeated block changes the content.
    for (int i = 0; i < 10007; ++i) content.push_back(static_cast<char>(i * 7));
    std::string from = dir_ / "SOURCE.ZIP", to = dir_ / "TARGET.ZIP";
    test::writeFile(from, content);
    // The stamp lies far in the past, so a target that merely got the time of the copy would not
    // match it.
    const std::int64_t stamp = 983620800;  // 3 March 2001
    ASSERT_TRUE(platform::setFileTime(from, stamp));
    test::writeFile(to, "an older, longer target that must be replaced entirely");
    reportState().debugLevel = 1;
    // The value is a marker: the copy must leave pauseTicks as it found it.
    reportState().pauseTicks = 90;

    EXPECT_EQ(copyFile(from, to), 0);
    EXPECT_EQ(test::readFile(to), content);
    std::int64_t copied = 0;
    ASSERT_TRUE(platform::getFileTime(to, copied));
    EXPECT_EQ(copied, stamp);
    EXPECT_EQ(reportState().pauseTicks, 90);
    EXPECT_EQ(logText(), "\nCopying '" + from + "' to '" + to + "'...OK\n");
    allocateDiskBuffer(0);
}

// A missing file stays missing: no retries, the reason in the log.
TEST_F(FileUtilTest, MissingSourceIsNotRetriedAndLeavesTheTargetAlone) {
    std::string to = dir_ / "TARGET.ZIP";
    test::writeFile(to, "keep me");
    // The target keeps its text only if the source is opened first, since opening the target for
    // writing would empty it.
    EXPECT_EQ(copyFile(dir_ / "NONE.ZIP", to), kCopyOpenFailed);
    EXPECT_EQ(test::readFile(to), "keep me");
    EXPECT_EQ(recorded().sleeps, std::vector<int>{});
    std::string log = logText();
    EXPECT_NE(log.find("Can't open '" + dir_ / "NONE.ZIP" + "': No such file or directory"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("retry"), std::string::npos);
}

// Held by another program, the source is retried ten times about a second apart.
TEST_F(FileUtilTest, HeldSourceIsRetriedTenTimes) {
    std::string from = dir_ / "HELD.ZIP";
    test::writeFile(from, "held");
    test::OtherProcess holder(
        [&] { return platform::openFile(from, "rb", platform::Share::Exclusive); });
    // If the holder did not have the file, the copy would simply succeed and no retry would be
    // seen.
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(copyFile(from, dir_ / "COPY.ZIP"), kCopyOpenFailed);
    holder.finish();
    EXPECT_EQ(recorded().sleeps, std::vector<int>(10, 1000));  // 27 ticks each
    std::string log = logText();
    EXPECT_NE(log.find("Can't open '" + from + "' (copy src)...retry 10 ***"), std::string::npos)
        << log;
    // Together with the ten sleeps and the "retry 10" line, this fixes the limit from both sides.
    EXPECT_EQ(log.find("retry 11"), std::string::npos);
    EXPECT_NE(log.find("Can't open '" + from + "': in use by another program"), std::string::npos);
}

TEST_F(FileUtilTest, CopyOntoItselfFailsWithoutTruncatingTheSource) {
    std::string file = dir_ / "SAME.ZIP";
    test::writeFile(file, "precious");
    // The names differ in case alone and lead to the same file. If the target were opened for
    // writing, the source would be emptied before it was read.
    EXPECT_EQ(copyFile(file, dir_ / "same.zip"), kCopyOpenFailed);
    EXPECT_EQ(test::readFile(file), "precious");
}

TEST_F(FileUtilTest, UnwritableTargetIsReportedWithItsReason) {
    std::string from = dir_ / "A.TXT";
    test::writeFile(from, "x");
    // The source is readable, so the reason in the log has to be the target's.
    EXPECT_EQ(copyFile(from, dir_ / "NO/SUCH/DIR.TXT"), kCopyOpenFailed);
    EXPECT_NE(
        logText().find("Can't open '" + dir_ / "NO/SUCH/DIR.TXT" + "': No such file or directory"),
        std::string::npos)
        << logText();
}

TEST_F(FileUtilTest, WriteErrorDeletesTheTarget) {
    std::string from = dir_ / "BIG.ZIP", to = dir_ / "COPY.ZIP";
    test::writeFile(from, std::string(200000, 'b'));
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot be raised again without privileges.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit stands in for a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 8192 bytes fails with an error and does not kill the
        // process. The source has 200000 bytes, so the copy is sure to reach the limit.
        rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The child inherits the parent's log stream; without it the child's messages stay out of
        // the parent's scratch file.
        reportState().logStream = nullptr;
        // An exit status carries 8 bits, so the negative error code is negated to fit. _exit
        // leaves without flushing inherited stream buffers or running the parent's exit handlers a
        // second time.
        _exit(-copyFile(from, to));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), -kCopyWriteFailed);
    EXPECT_FALSE(platform::fileExists(to));
}

// A work directory as an unpacked upload leaves it: nested directories, read-only files,
// a hidden file and a link that points out of the tree.
void buildWorkTree(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "WORK/SUB/DEEP");
    fs::create_directories(dir / "OUTSIDE");
    test::writeFile(dir / "OUTSIDE/PRECIOUS.DAT", "keep");
    test::writeFile(dir / "WORK/A.TXT", "a");
    test::writeFile(dir / "WORK/.hidden", "h");
    test::writeFile(dir / "WORK/SUB/B.EXE", "b");
    test::writeFile(dir / "WORK/SUB/DEEP/C.DOC", "c");
    chmod((dir / "WORK/SUB/B.EXE").c_str(), 0444);
    chmod((dir / "WORK/SUB/DEEP/C.DOC").c_str(), 0444);
    // The link leads to a directory that holds a file, so a walk that entered it would delete
    // PRECIOUS.DAT, and the tests would see that.
    fs::create_directory_symlink(dir / "OUTSIDE", dir / "WORK/SUB/LINK");
}

TEST_F(FileUtilTest, RecursiveRemoveEmptiesTheTreeWithoutFollowingLinks) {
    buildWorkTree(dir_);
    reportState().debugLevel = 1;
    EXPECT_EQ(removeTree(dir_ / "WORK/*.*", true), 0);
    // The pattern *.* also takes names without a dot, such as SUB, and the hidden file. WORK
    // itself has to remain, since is_empty throws for a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "WORK"));
    EXPECT_EQ(test::readFile(dir_ / "OUTSIDE/PRECIOUS.DAT"), "keep");
    EXPECT_EQ(logText(), "\nRemoving '" + dir_ / "WORK/*.*" + "' recursively...OK\n");
}

// What an unpacker may leave besides files: a dangling link, a FIFO, a directory without
// access. All of it goes, and a tree that cannot be emptied is not reported as removed.
TEST_F(FileUtilTest, RecursiveRemoveTakesEveryKindOfEntryAndSaysWhenSomethingRemains) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "WORK/CLOSED");
    // The target of the link does not exist, so a check that follows links would call the entry
    // missing although it is still in the directory.
    fs::create_symlink(dir_ / "OUTSIDE/NEW.TXT", dir_ / "WORK/DANGLING");
    ASSERT_EQ(mkfifo((dir_ / "WORK/CLOSED/PIPE").c_str(), 0600), 0);
    test::writeFile(dir_ / "WORK/CLOSED/F.TXT", "f");
    // Access is taken away last, because nothing could be created inside afterwards by an ordinary
    // user. The removal has to open the directory up itself, and it must not open the FIFO, where
    // a read would wait for a writer.
    chmod((dir_ / "WORK/CLOSED").c_str(), 0);
    EXPECT_EQ(removeTree(dir_ / "WORK/*.*", true), 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "WORK"));
    EXPECT_FALSE(fs::exists(dir_ / "OUTSIDE"));

    fs::create_directories(dir_ / "WORK/SUB");
    test::writeFile(dir_ / "WORK/SUB/STUCK", "s");
    // Setting the flag needs privileges and a file system that supports it. An immutable file
    // cannot be deleted even by root, which makes it a sure way to leave something over.
    if (std::system(("chattr +i '" + dir_ / "WORK/SUB/STUCK" + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    EXPECT_EQ(removeTree(dir_ / "WORK/*.*", true), kTreeLeftOver);
    // The flag is taken off again so that the temporary directory can be deleted.
    std::system(("chattr -i '" + dir_ / "WORK/SUB/STUCK" + "'").c_str());
}

TEST_F(FileUtilTest, NonRecursiveRemoveTakesOnlyMatchingFiles) {
    buildWorkTree(dir_);
    reportState().debugLevel = 1;
    // The pattern is in lower case while the names on disk are in upper case, and B.EXE is
    // read-only; neither may keep it from being removed. C.DOC, one level down, and A.TXT, one
    // level up, lie outside the pattern.
    EXPECT_EQ(removeTree(dir_ / "work/sub/*.exe", false), 0);
    EXPECT_FALSE(platform::fileExists(dir_ / "WORK/SUB/B.EXE"));
    EXPECT_TRUE(platform::fileExists(dir_ / "WORK/SUB/DEEP/C.DOC"));
    EXPECT_TRUE(platform::fileExists(dir_ / "WORK/A.TXT"));
    EXPECT_NE(logText().find("' non-recursively...OK\n"), std::string::npos);
    // A directory that does not exist has its own code, so a caller can tell it from a tree that
    // was already empty.
    EXPECT_EQ(removeTree(dir_ / "NOWHERE/*.*", true), kTreeCantEnter);
}

TEST_F(FileUtilTest, MakeWritableClearsReadOnlyOnMatchingFilesOnly) {
    test::writeFile(dir_ / "A.TXT", "a");
    test::writeFile(dir_ / "B.DAT", "b");
    chmod((dir_ / "A.TXT").c_str(), 0444);
    chmod((dir_ / "B.DAT").c_str(), 0444);
    // *.txt must find A.TXT in spite of the case. B.DAT has the same mode and shows that the
    // pattern is respected.
    EXPECT_EQ(makeWritable(dir_ / "*.txt"), 0);
    EXPECT_FALSE(platform::isReadOnly(dir_ / "A.TXT"));
    EXPECT_TRUE(platform::isReadOnly(dir_ / "B.DAT"));
}

TEST_F(FileUtilTest, ChangeDirectoryAndFreeSpace) {
    // The current directory belongs to the whole process, so it is remembered here and restored
    // before the temporary directory goes away.
    std::string start = platform::currentDirectory();
    // An empty path counts as success and changes nothing.
    EXPECT_EQ(changeDirectory(""), 0);
    EXPECT_EQ(platform::currentDirectory(), start);
    std::filesystem::create_directory(dir_ / "SUB");
    // Both the lower case and the trailing slash have to be accepted; the check after it compares
    // with the name as it is on disk.
    EXPECT_EQ(changeDirectory(dir_ / "sub/"), 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_ / "SUB"));
    EXPECT_EQ(changeDirectory(dir_ / "NOWHERE"), -1);
    EXPECT_EQ(changeDirectory(start), 0);
    EXPECT_GT(freeSpace(dir_.path()), 0u);
    // A path that cannot be queried gives 0, the same value as a full disk.
    EXPECT_EQ(freeSpace(dir_ / "NOWHERE/X"), 0u);
}

}  // namespace
}  // namespace krv
