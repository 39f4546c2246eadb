#include "common/runlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/report.h"
#include "common/report_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "support/test_support.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::recorded;
using test::TempDir;

class RunLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless, 25, 80);
        test::resetReporting(Program::Krv2);
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        if (reportState().logStream) std::fclose(reportState().logStream);
        reportState() = ReportState{};
        stderr_ = ::testing::internal::GetCapturedStderr();
        ui::Kit::instance().stop();
    }
    std::string takeStderr() {
        std::string text = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return text;
    }
    RunLogHeader header(bool local, bool batch) {
        RunLogHeader h;
        h.date = "01-15-98";
        h.time = "12:34:56";
        h.localMode = local;
        h.nonInteractive = batch;
        return h;
    }

    TempDir dir_;
    std::string stderr_;
};

TEST_F(RunLogTest, RunLogReachesTheDiskLogWithDosLineEndsAndTheClosingLine) {
    const struct {
        Program program;
        bool local, batch;
        std::string expected;
    } cases[] = {
        {Program::Krv2, true, true,
         "KRV/2 2.27  Session: 01-15-98 12:34:56 \xC3" + std::string(24, '\xC4') +
             "\xB4 OS: Linux\r\n   Local processing enabled...\r\n   detail 7\r\n"
             "   KRV exited with errorlevel 3\r\n"},
        {Program::Krvsm2, true, true,
         "KRVSM/2 2.27  Session: 01-15-98 12:34:56 \xC3" + std::string(22, '\xC4') +
             "\xB4 OS: Linux\r\n   (Non-interactive execution)\r\n   detail 7\r\n"
             "   KRVSM exited with errorlevel 3\r\n"},
        {Program::Krvsm2, false, false,
         "KRVSM/2 2.27  Session: 01-15-98 12:34:56 \xC3" + std::string(22, '\xC4') +
             "\xB4 OS: Linux\r\n   detail 7\r\n   KRVSM exited with errorlevel 3\r\n"},
    };
    for (const auto& c : cases) {
        test::resetReporting(c.program);
        std::string disk = dir_ / "BBS.LOG";
        test::writeFile(disk, "earlier run\r\n");
        std::string runLog = dir_ / "$LOG0005";
        ASSERT_EQ(createRunLog(runLog, header(c.local, c.batch)), 0);
        logPrintf("   detail %d\n", 7);
        EXPECT_EQ(appendRunLog(disk, 3), 3);
        EXPECT_EQ(test::readFile(disk), "earlier run\r\n" + c.expected);
        EXPECT_FALSE(platform::fileExists(runLog));
        EXPECT_EQ(reportState().logStream, nullptr);
    }
}

TEST_F(RunLogTest, DebugRunLogIsOnDiskAtOnce) {
    reportState().debugLevel = 1;
    std::string runLog = dir_ / "$LOG0009";
    ASSERT_EQ(createRunLog(runLog, header(false, false)), 0);
    logPrintf("   step %d\n", 1);
    EXPECT_TRUE(test::readFile(runLog).ends_with("OS: Linux\r\n   step 1\r\n"));
    EXPECT_EQ(appendRunLog(dir_ / "BBS.LOG", 0), 0);
}

TEST_F(RunLogTest, LongLinesAreCopiedWhole) {
    std::string disk = dir_ / "BBS.LOG";
    ASSERT_EQ(createRunLog(dir_ / "$LOG0001", header(false, false)), 0);
    std::string lng(600, 'L');
    logPrintf("   %s\n", lng.c_str());
    EXPECT_EQ(appendRunLog(disk, 0), 0);
    EXPECT_NE(test::readFile(disk).find("   " + lng + "\r\n   KRV exited"), std::string::npos);
}

// The one slow test: another node holds the disk log exclusively for about three
// seconds; the retries show in the log and the run log is then appended normally.
TEST_F(RunLogTest, DiskLogHeldByAnotherProcessIsRetriedThenAppended) {
    reportState().sleepHook = nullptr;  // real one-second pauses
    reportState().pauseTicks = 90;
    std::string disk = dir_ / "BBS.LOG";
    test::writeFile(disk, "");
    ASSERT_EQ(createRunLog(dir_ / "$LOG0002", header(false, false)), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        FILE* held = platform::openFile(disk, "ab", platform::Share::Exclusive);
        char ok = held ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        usleep(2800 * 1000);
        if (held) std::fclose(held);
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);

    EXPECT_EQ(appendRunLog(disk, 0), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(reportState().pauseTicks, 90);

    std::string text = test::readFile(disk);
    std::string retry1 = "   *** ERROR : Can't open '" + disk + "'...retry 1 ***\r\n";
    std::string retry2 = "   *** ERROR : Can't open '" + disk + "'...retry 2 ***\r\n";
    EXPECT_NE(text.find(retry1), std::string::npos) << text;
    EXPECT_NE(text.find(retry2), std::string::npos) << text;
    EXPECT_EQ(text.find("retry 10"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("   KRV exited with errorlevel 0\r\n")) << text;
    EXPECT_NE(takeStderr().find("ERROR: Can't open '" + disk + "'...retry 1\n"), std::string::npos);
}

// The run's record is never lost: with no disk log to append to, the run log stays
// under its name, closing line and all, and the next run adds it (recoverRunLog).
TEST_F(RunLogTest, DiskLogThatCannotBeOpenedGives111AndTheRunLogIsKept) {
    std::string runLog = dir_ / "$LOG0003";
    ASSERT_EQ(createRunLog(runLog, header(false, false)), 0);
    logPrintf("   published A.ZIP\n");
    std::string disk = dir_ / "nowhere/BBS.LOG";
    EXPECT_EQ(appendRunLog(disk, 0), kErrorlevelRunLog);
    ASSERT_TRUE(platform::fileExists(runLog));
    const std::string kept = test::readFile(runLog);
    EXPECT_NE(kept.find("   published A.ZIP\r\n"), std::string::npos) << kept;
    EXPECT_TRUE(kept.ends_with("   KRV exited with errorlevel 111\r\n")) << kept;
    // A missing directory is not retried: its reason, then the append message and the
    // warning naming where the log is, each with the normal pause.
    EXPECT_EQ(recorded().sleeps, (std::vector<int>{3000, 3000}));
    std::string err = takeStderr();
    EXPECT_EQ(err.find("retry"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("ERROR: Can't open '" + disk +
                              "': No such file or directory\n"
                              "ERROR: Can't open the run log file (append)\nWARNING: Run log "
                              "kept as '" +
                              runLog + "' for the next run\n"))
        << err;
    EXPECT_EQ(appendRunLog(disk, 5), 5);  // nothing open any more: nothing to do

    // The next run adds it to a disk log it can open, marked, and removes it.
    const std::string bbsLog = dir_ / "BBS.LOG";
    test::writeFile(bbsLog, "earlier\r\n\x1A");
    EXPECT_EQ(recoverRunLog(runLog, bbsLog, "0002"), Recovery::Appended);
    EXPECT_FALSE(platform::fileExists(runLog));
    EXPECT_EQ(test::readFile(bbsLog),
              "earlier\r\n   *** Log of an interrupted run ($LOG0003), found by the run on node "
              "0002 ***\r\n" +
                  kept + "   *** End of the interrupted run's log ($LOG0003) ***\r\n");
}

// A leftover log is added once: not while a running node holds it, and kept when the
// disk log cannot take it.
TEST_F(RunLogTest, LeftoverLogIsAddedOnlyWhenNobodyHoldsIt) {
    const std::string leftover = dir_ / "$LOG0007";
    const std::string bbsLog = dir_ / "BBS.LOG";
    test::writeFile(leftover, "KRV/2 header\r\n   half a line");
    {
        test::OtherProcess node(
            [&] { return platform::openFile(leftover, "rt+", platform::Share::Exclusive); });
        ASSERT_TRUE(node.holding());
        EXPECT_EQ(recoverRunLog(leftover, bbsLog, "0006"), Recovery::InUse);
        node.finish();
    }
    EXPECT_EQ(test::readFile(bbsLog), "");
    EXPECT_EQ(recoverRunLog(leftover, dir_ / "nowhere/BBS.LOG", "0006"), Recovery::Kept);
    EXPECT_TRUE(platform::fileExists(leftover));
    EXPECT_EQ(recoverRunLog(leftover, bbsLog, "0006"), Recovery::Appended);
    EXPECT_NE(test::readFile(bbsLog).find("KRV/2 header\r\n   half a line\r\n   *** End"),
              std::string::npos)
        << test::readFile(bbsLog);
}

TEST_F(RunLogTest, RunLogThatCannotBeCreatedGives111) {
    const std::string path = dir_ / "nowhere/$LOG0001";
    EXPECT_EQ(createRunLog(path, header(false, false)), kErrorlevelRunLog);
    EXPECT_EQ(reportState().logStream, nullptr);
    EXPECT_EQ(takeStderr(), "ERROR: Can't open '" + path +
                                "': No such file or directory\n"
                                "ERROR: Can't open the run log file (temp)\n");
}

TEST_F(RunLogTest, RunLogIsExclusiveWhileOpen) {
    std::string runLog = dir_ / "$LOG0004";
    ASSERT_EQ(createRunLog(runLog, header(false, false)), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* other = platform::openFile(runLog, "rb", platform::Share::DenyNone);
        _exit(other ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RunLogTest, MessageFileVersionTag) {
    const struct {
        const char* file;  // nullptr: no message file at all
        int result;
    } cases[] = {
        {"MSG EFFE \"H227 \"\n", 0},
        {"MSG EFFE \"H226 \"\n", 1},
        {"MSG EFFE \"H227\"\n", 1},
        {"MSG EC01 \"x %s\"\n", 1},
        {nullptr, 1},
    };
    for (const auto& c : cases) {
        std::string path = dir_ / "KRVSM.HLP";
        if (c.file) {
            test::writeFile(path, c.file);
        } else {
            path = dir_ / "MISSING.HLP";
        }
        ui::loadMessageFile(path);
        takeStderr();
        EXPECT_EQ(checkMessageFileVersion(), c.result) << (c.file ? c.file : "none");
        std::string err = takeStderr();
        EXPECT_EQ(err.rfind("WARNING: ", 0) == 0, c.result == 1) << err;
    }
    ui::loadMessageFile(dir_ / "MISSING.HLP");
}

TEST_F(RunLogTest, NodeSearchCountsDownAndPassesOverLeftovers) {
    std::string work = dir_.path();
    NodeSearch found;
    ASSERT_EQ(findFreeNode(work, 0, found), 0);
    EXPECT_EQ(found.workNode, 0xFFFF);
    EXPECT_EQ(found.runLogPath, work + "$LOGFFFF");
    EXPECT_FALSE(found.junk);

    ASSERT_EQ(findFreeNode(work, 5, found), 0);
    EXPECT_EQ(found.workNode, 5);

    // A leftover of node 5 moves the run to node 4 as junk; a read-only file is not junk.
    test::writeFile(work + "$LOG0005", "old");
    test::writeFile(work + "$LOG0004", "old");
    chmod((work + "$LOG0004").c_str(), 0444);
    ASSERT_EQ(findFreeNode(work, 5, found), 0);
    EXPECT_EQ(found.workNode, 3);
    EXPECT_TRUE(found.junk);
    ASSERT_EQ(findFreeNode(work, 4, found), 0);
    EXPECT_EQ(found.workNode, 3);
    EXPECT_FALSE(found.junk);

    // A second run with the same node while the first one's log is open goes one
    // lower, and the live log is not junk.
    ASSERT_EQ(createRunLog(work + "$LOG0003", header(false, false)), 0);
    ASSERT_EQ(findFreeNode(work, 4, found), 0);
    EXPECT_EQ(found.workNode, 2);
    EXPECT_FALSE(found.junk);

    // Nodes 1 and 0 taken wrap round to FFFF.
    test::writeFile(work + "$LOG0001", "old");
    test::writeFile(work + "$LOG0000", "old");
    ASSERT_EQ(findFreeNode(work, 1, found), 0);
    EXPECT_EQ(found.workNode, 0xFFFF);
}

// With a header the node search creates the run log as it goes: a name that exists, or
// that another run creates first, is passed over; leftovers nobody holds are listed as
// dead, a log a running node holds is not.
TEST_F(RunLogTest, NodeSearchClaimsTheNodeByCreatingItsLog) {
    const std::string work = dir_.path();
    RunLogHeader h = header(false, false);
    EXPECT_EQ(createRunLog(work + "$LOG0009", h, true), 0);
    std::fclose(reportState().logStream);
    reportState().logStream = nullptr;
    EXPECT_EQ(createRunLog(work + "$LOG0009", h, true), kRunLogExists);
    EXPECT_EQ(createRunLog(work + "$log0009", h, true), kRunLogExists);  // in any case
    EXPECT_EQ(takeStderr(), "");

    test::OtherProcess live(
        [&] { return platform::openFile(work + "$LOG0008", "wt+", platform::Share::Exclusive); });
    ASSERT_TRUE(live.holding());
    NodeSearch found;
    ASSERT_EQ(findFreeNode(work, 9, found, &h), 0);
    EXPECT_EQ(found.workNode, 7);
    EXPECT_EQ(found.deadLogs, std::vector<std::string>{work + "$LOG0009"});
    ASSERT_NE(reportState().logStream, nullptr);
    std::fflush(reportState().logStream);
    EXPECT_TRUE(test::readFile(work + "$LOG0007").starts_with("KRV/2 2.27"));
    // Held by this run now: a later search passes over it without calling it dead.
    NodeSearch again;
    ASSERT_EQ(findFreeNode(work, 7, again), 0);
    EXPECT_EQ(again.workNode, 6);
    EXPECT_TRUE(again.deadLogs.empty());
    live.finish();
}

// Runs creating the same run log at the same moment: exactly one gets it, and from the
// moment the name exists the file is held (a look at it never finds it free).
TEST_F(RunLogTest, OneOfManyRunsCreatingOneLogGetsItAndItIsNeverSeenUnheld) {
    constexpr int kRuns = 8;
    const std::string path = dir_ / "$LOGFFFF";
    for (int round = 0; round < 5; ++round) {
        std::filesystem::remove(path);
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; ++i) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int status = createRunLog(path, header(false, false), true);
                usleep(300 * 1000);
                _exit(status == 0 ? 0 : status == kRunLogExists ? 1 : 2);
            }
            runs.push_back(pid);
        }
        bool seenFree = false;
        for (int look = 0; look < 100; ++look) {
            if (platform::fileExists(path) && !platform::isOpenElsewhere(path)) seenFree = true;
            usleep(1000);
        }
        int created = 0, refused = 0;
        for (pid_t pid : runs) {
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) ++created;
            if (WEXITSTATUS(status) == 1) ++refused;
        }
        EXPECT_EQ(created, 1) << round;
        EXPECT_EQ(refused, kRuns - 1) << round;
        EXPECT_FALSE(seenFree) << round;
    }
    takeStderr();
}

TEST_F(RunLogTest, NodeSearchEndsAfterEveryCandidateWithAClearError) {
    // 65536 leftovers: in memory where the machine has it, to keep the test quick.
    std::string work = dir_.path();
    std::string shm = "/dev/shm/krvnodes.XXXXXX";
    if (access("/dev/shm", W_OK) == 0 && mkdtemp(shm.data())) work = shm + "/";
    for (unsigned node = 0; node <= 0xFFFF; ++node) {
        char name[16];
        std::snprintf(name, sizeof name, "$LOG%04X", node);
        // Read-only leftovers: each is looked at but none is opened.
        int fd = open((work + name).c_str(), O_CREAT | O_WRONLY, 0444);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    NodeSearch found;
    takeStderr();
    EXPECT_EQ(findFreeNode(work, 7, found), -1);
    EXPECT_EQ(takeStderr(), "ERROR: No free node work name in '" + work + "'\n");
    if (work != dir_.path()) std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace krv
