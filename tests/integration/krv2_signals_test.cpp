// krv2 ended from outside in the middle of a Batch run: Ctrl+C, SIGTERM, SIGHUP, a reader
// of its output that went away, kill -9; and many runs started at once on one node.
// Whatever happens, the run's log reaches the disk log, no work is left behind, no
// child program outlives the run, and the terminal is given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Krv2Signals : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("ks");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krv2"});
        for (const char* sub : {"UP", "DEST", "LISTS", "STAGE"}) fs::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP.BBS", "LISTS/DEST.BBS"}) writeFile(dir + list, "");
        // The tester holds on to B.ZIP while the SLOW file exists, as a long unpack would.
        writeFile(dir + "T.SH", "#!/bin/sh\ncase \"$1\" in *B.ZIP) [ -e " + dir +
                                    "SLOW ] && { echo $$ > " + dir +
                                    "SLOW.PID; exec sleep 30; };; esac\nexit 0\n");
        fs::permissions(dir + "T.SH", fs::perms::owner_all);
        krvcfg({"init", dir});
        // No archive comment: the published files are compared byte for byte with the
        // uploads.
        krvcfg({"set", "logFile=" + dir + "KRV.LOG", "dupCheckMode=0", "removeAds=0",
                "ageCheckMode=0", "verboseLog=1", "errorDisposition=1",
                "commentTemplate=", "testerCommand[0]=" + dir + "T.SH @ARC@", "testerRunTime[0]=3",
                "testerWindow[0]=1"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "LISTS/UP.BBS",
                "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST.BBS"});
        for (const char* name : {"A", "B", "C"}) {
            writeFile(dir + "STAGE/readme.txt", std::string("upload ") + name + "\n");
            const RunResult r =
                runProgram({"zip", "-q", dir + "UP/" + name + ".ZIP", "readme.txt"}, dir + "STAGE");
            ASSERT_EQ(r.exitCode, 0) << r.err;
            uploads.push_back(readFile(dir + "UP/" + name + ".ZIP"));
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    void krvcfg(std::vector<std::string> args) {
        const RunResult r = runKrvcfg(dir + "KRV.CFG", std::move(args), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // krv2 -MB started in the background, headless, its output in OUT and ERR; with
    // `closedOutput` its standard output is a pipe nobody reads any more.
    pid_t start(bool closedOutput = false, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {dir + "BIN/krv2", "-C" + dir + "KRV.CFG", "-MB", "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (chdir(dir.c_str()) != 0) _exit(120);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (closedOutput) {
            int broken[2];
            if (pipe(broken) != 0) _exit(121);
            close(broken[0]);
            dup2(broken[1], 1);
        } else {
            dup2(open((dir + "OUT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        }
        dup2(open((dir + "ERR").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        setenv("KRV_SCREEN", "none", 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // What a published upload holds. The repack may take a newer access time of the
    // unpacked member into the archive, so its bytes need not be the upload's.
    std::string published(const std::string& name) {
        const RunResult r =
            runProgram({"unzip", "-p", dir + "DEST/" + name + ".ZIP", "readme.txt"}, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    // The exit status of `pid`, waited for at most `ms` (then killed: -1).
    int finish(pid_t pid, int ms) {
        int status = 0;
        for (int waited = 0; waited <= ms; waited += 20) {
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            usleep(20000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    // The tester sitting on B.ZIP.
    pid_t slowTester() {
        for (int waited = 0; waited <= 20000; waited += 20) {
            const std::string text = readFile(dir + "SLOW.PID");
            if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
            usleep(20000);
        }
        return -1;
    }

    std::string log() { return readFile(dir + "KRV.LOG"); }

    // No work directory, unpack directory, run log or temporary archive anywhere.
    void expectNoWorkLeft() { test::expectNoWorkLeft(dir, true); }

    std::string dir;
    std::vector<std::string> uploads;  // A, B and C as packed
};

// Each stop signal ends the run as the sysop's abort does: what was done is recorded,
// the file in hand and those after it are left as they were, and the log says why.
TEST_F(Krv2Signals, StopSignalsEndTheRunInOrder) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        fs::remove(dir + "KRV.LOG");
        fs::remove(dir + "SLOW.PID");
        fs::remove(dir + "BIN/KRV.PDT");
        if (fs::exists(dir + "DEST/A.ZIP")) fs::rename(dir + "DEST/A.ZIP", dir + "UP/A.ZIP");
        writeFile(dir + "SLOW", "");
        const pid_t krv2 = start();
        const pid_t tester = slowTester();
        ASSERT_GT(tester, 0) << readFile(dir + "ERR");
        const auto signalled = Clock::now();
        kill(krv2, sig);
        const int status = finish(krv2, 10000);
        EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(4));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);  // A passed, as after an abort

        const std::string text = log();
        EXPECT_TRUE(contains(text, "      Processed successfully 'A.ZIP'\r\n")) << text;
        EXPECT_TRUE(contains(
            text, "      Run ended by " + name + " on file 2 of 3...left for a later run\r\n"))
            << text;
        EXPECT_TRUE(contains(text, "   Run ended from outside by " + name + "\r\n")) << text;
        EXPECT_TRUE(text.ends_with("   KRV exited with errorlevel 0\r\n")) << text;
        EXPECT_FALSE(contains(text, "Processed successfully 'B.ZIP'"));
        EXPECT_FALSE(contains(text, "*** ERROR")) << text;  // nobody is blamed
        EXPECT_EQ(published("A"), "upload A\n");
        EXPECT_EQ(readFile(dir + "UP/B.ZIP"), uploads[1]);
        EXPECT_EQ(readFile(dir + "UP/C.ZIP"), uploads[2]);
        EXPECT_TRUE(goneWithin(tester, 1000));
        expectNoWorkLeft();
    }
}

// A reader of krv2's output that went away ends nothing: the run goes on to its end.
TEST_F(Krv2Signals, AClosedOutputPipeDoesNotEndTheRun) {
    const pid_t krv2 = start(true);
    const int status = finish(krv2, 60000);
    ASSERT_TRUE(WIFEXITED(status)) << status << readFile(dir + "ERR");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = log();
    for (const char* name : {"A", "B", "C"})
        EXPECT_TRUE(contains(text, std::string("Processed successfully '") + name + ".ZIP'"))
            << text;
    EXPECT_TRUE(text.ends_with("   KRV exited with errorlevel 0\r\n")) << text;
    EXPECT_EQ(published("C"), "upload C\n");
    expectNoWorkLeft();
}

// kill -9 can be caught by nobody: the child program goes with krv2 all the same, and
// the next run finds the log left behind, adds it to the disk log as the log of an
// interrupted run and clears the dead node's work.
TEST_F(Krv2Signals, AfterKillNineTheChildIsGoneAndTheNextRunRecoversTheLog) {
    writeFile(dir + "SLOW", "");
    const pid_t krv2 = start();
    const pid_t tester = slowTester();
    ASSERT_GT(tester, 0) << readFile(dir + "ERR");
    kill(krv2, SIGKILL);
    finish(krv2, 5000);
    EXPECT_TRUE(goneWithin(tester, 2000));
    const std::string left = readFile(dir + "DATA/$LOGFFFF");
    ASSERT_TRUE(contains(left, "   Processing directory:  ")) << left;
    EXPECT_EQ(log(), "");

    fs::remove(dir + "SLOW");
    const RunResult again = runProgram({dir + "BIN/krv2", "-C" + dir + "KRV.CFG", "-MB", "-T0"},
                                       dir, {"KRV_SCREEN=none"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const std::string text = log();
    EXPECT_EQ(text.rfind("   *** Log of an interrupted run ($LOGFFFF), found by the run on node "
                         "FFFE ***\r\n" +
                             left + "   *** End of the interrupted run's log ($LOGFFFF) ***\r\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(contains(again.err,
                         "WARNING: Junk detected in work subdirectories: $LOGFFFF, an "
                         "interrupted run's log, added to the disk log"))
        << again.err;
    for (const char* name : {"A", "B", "C"})
        EXPECT_TRUE(contains(text, std::string("Processed successfully '") + name + ".ZIP'"))
            << text;
    EXPECT_EQ(published("B"), "upload B\n");
    expectNoWorkLeft();
}

// Twelve runs started at the same moment without a node (all on FFFF) each get a node of
// their own, and none of them takes another's live log for junk. The debug-mode pauses
// keep every run alive while the others start: a quarter of their two seconds is plenty.
TEST_F(Krv2Signals, TwelveRunsStartedAtOnceEachGetANodeOfTheirOwn) {
    constexpr int kRuns = 12;
    for (const char* name : {"A", "B", "C"}) fs::remove(dir + "UP/" + name + ".ZIP");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove(dir + "KRV.LOG");
        std::vector<RunResult> results(kRuns);
        std::vector<std::thread> runs;
        for (int i = 0; i < kRuns; ++i) {
            runs.emplace_back([&, i] {
                results[std::size_t(i)] =
                    runProgram({dir + "BIN/krv2", "-C" + dir + "KRV.CFG", "-MB", "-T2", "-!"}, dir,
                               {"KRV_SCREEN=none", "KRV_TEST_WAIT_DIVISOR=4"});
            });
        }
        for (std::thread& t : runs) t.join();
        std::vector<std::string> nodes;
        const std::string text = log();
        for (const RunResult& r : results) {
            EXPECT_EQ(r.exitCode, 1) << r.err;  // nothing to process: nothing passed
            EXPECT_FALSE(contains(r.err, "Junk")) << r.err;
        }
        for (std::size_t at = 0; (at = text.find("\r\nNode: ", at)) != std::string::npos; ++at)
            nodes.push_back(text.substr(at + 8, text.find('/', at) - at - 8));
        std::sort(nodes.begin(), nodes.end());
        EXPECT_EQ(nodes.size(), std::size_t(kRuns)) << text;
        EXPECT_EQ(std::unique(nodes.begin(), nodes.end()), nodes.end()) << text;
        expectNoWorkLeft();
    }
}

// On a terminal: Ctrl+C ends the run in order and the terminal is as it was before,
// cooked and echoing, off the screen krv2 drew on.
TEST_F(Krv2Signals, CtrlCOnATerminalGivesTheTerminalBack) {
    if (runProgram({"sh", "-c", "command -v tmux"}).exitCode != 0) GTEST_SKIP() << "no tmux";
    const std::string session = "krvsig" + std::to_string(getpid());
    const std::string socket = dir + "TMUX.SOCK";
    auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket});
        return runProgram(args, dir);
    };
    writeFile(dir + "SLOW", "");
    writeFile(dir + "RUN.SH", "trap '' INT; cd " + dir +
                                  "; stty -a > STTY.BEFORE; BIN/krv2 -CKRV.CFG -MB -T0; echo "
                                  "\"EXIT=$?\" > EXIT; stty -a > STTY.AFTER; sleep 30\n");
    ASSERT_EQ(
        tmux({"new-session", "-d", "-s", session, "-x", "100", "-y", "30", "sh " + dir + "RUN.SH"})
            .exitCode,
        0);
    const pid_t tester = slowTester();
    ASSERT_GT(tester, 0) << tmux({"capture-pane", "-p", "-t", session}).out;
    tmux({"send-keys", "-t", session, "C-c"});
    std::string exitLine;
    for (int waited = 0; waited < 10000 && (exitLine = readFile(dir + "EXIT")).empty();
         waited += 50)
        usleep(50000);
    usleep(300000);
    const std::string after = readFile(dir + "STTY.AFTER");
    const std::string screen = tmux({"capture-pane", "-p", "-t", session}).out;
    tmux({"kill-session", "-t", session});
    tmux({"kill-server"});
    EXPECT_EQ(exitLine, "EXIT=0\n") << screen;
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(after, readFile(dir + "STTY.BEFORE"));
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "ixon"}) {
        EXPECT_TRUE(contains(after, mode)) << mode << after;
        EXPECT_FALSE(contains(after, std::string("-") + mode + " ")) << mode << after;
    }
    EXPECT_TRUE(contains(log(), "   Run ended from outside by SIGINT\r\n")) << log();
    EXPECT_EQ(readFile(dir + "UP/B.ZIP"), uploads[1]);
    EXPECT_TRUE(goneWithin(tester, 1000));
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
