// krvsm2 on a real terminal (tmux): form A is edited and kept, the configuration saved at
// the end of the run, and krvcfg reads back exactly the values typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2FormsTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
        dir = shortBoardDir("kf");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krvsm2"});
        ASSERT_EQ(runKrvcfg(dir + "KRV.CFG", {"init", dir + "BIN/"}, dir).exitCode, 0);
        term = std::make_unique<TmuxSession>(dir);
    }
    void TearDown() override {
        term.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string screen() { return term->screen(); }
    bool waitFor(const std::string& text) { return term->waitFor(text); }
    void keys(const std::string& key) { term->keys(key); }

    std::string dir;
    std::unique_ptr<TmuxSession> term;
};

TEST_F(Krvsm2FormsTerminal, FormAKeptSavedAndReadBackByKrvcfg) {
    ASSERT_TRUE(term->startManager("-CKRV.CFG -T0")) << screen();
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
    EXPECT_EQ(term->exitLine(), "EXIT=0\n") << screen();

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
