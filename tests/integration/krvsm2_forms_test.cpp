// krvsm2 on a real terminal (tmux): form A is edited and kept, the configuration saved at
// the end of the run, and krvcfg reads back exactly the values typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2FormsTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (runProgram({"sh", "-c", "command -v tmux"}).exitCode != 0) GTEST_SKIP() << "no tmux";
        dir = shortBoardDir("kf");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krvsm2"});
        socket = dir + "TMUX.SOCK";
        writeFile(dir + "TMUX.CONF", "set -g default-terminal xterm\n");
        ASSERT_EQ(runKrvcfg(dir + "KRV.CFG", {"init", dir + "BIN/"}, dir).exitCode, 0);
    }
    void TearDown() override {
        if (dir.empty()) return;
        tmux({"kill-server"});
        fs::remove_all(dir);
    }
    RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket, "-f", dir + "TMUX.CONF"});
        return runProgram(args, dir, {"LC_ALL=C.UTF-8"});
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "kf"}).out; }
    bool waitFor(const std::string& text) {
        for (int waited = 0; waited < 5000; waited += 50) {
            if (contains(screen(), text)) return true;
            usleep(50000);
        }
        return false;
    }
    void keys(const std::string& key) { tmux({"send-keys", "-t", "kf", key}); }
    std::string exitLine() {
        for (int waited = 0; waited < 5000; waited += 50) {
            const std::string line = readFile(dir + "EXIT");
            if (!line.empty()) return line;
            usleep(50000);
        }
        return "";
    }

    std::string dir, socket;
};

TEST_F(Krvsm2FormsTerminal, FormAKeptSavedAndReadBackByKrvcfg) {
    writeFile(dir + "RUN.SH",
              "cd " + dir + "; BIN/krvsm2 -CKRV.CFG -T0; echo \"EXIT=$?\" > EXIT; sleep 30\n");
    ASSERT_EQ(
        tmux({"new-session", "-d", "-s", "kf", "-x", "80", "-y", "25", "sh " + dir + "RUN.SH"})
            .exitCode,
        0);
    ASSERT_TRUE(waitFor("O - Advanced options")) << screen();
    keys("a");
    ASSERT_TRUE(waitFor("Error disposition  (Keep/Delete/Rename)")) << screen();
    // One-letter fields go on to the next field once typed into.
    keys("k");  // error disposition: Keep
    keys("d");  // virus disposition: Delete
    for (int i = 0; i < 4; ++i) keys("Down");
    keys("t");  // disk logging: Terse
    keys("DC");
    keys("DC");
    keys("1");
    keys("2");  // disk read buffer: 12 K
    keys("Down");
    keys("n");  // swapping: None
    keys("F10");
    ASSERT_TRUE(waitFor("Editing: KRV.CFG *")) << screen();
    keys("Escape");
    ASSERT_TRUE(waitFor("Do you wish to save your configuration changes (Y/N)?")) << screen();
    keys("y");
    EXPECT_EQ(exitLine(), "EXIT=0\n") << screen();

    const RunResult show =
        runKrvcfg(dir + "KRV.CFG",
                  {"show", "errorDisposition", "virusDisposition", "dupDisposition", "verboseLog",
                   "diskBufferSize", "dbRecordsPerRead", "swapMode"},
                  dir);
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(show.out,
              "errorDisposition=K\nvirusDisposition=D\ndupDisposition=R\nverboseLog=T\n"
              "diskBufferSize=12288\ndbRecordsPerRead=1024\nswapMode=N\n");
}

}  // namespace
}  // namespace krv::test
