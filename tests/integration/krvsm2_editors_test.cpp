// The directory sets editor end to end: a set added in krvsm2 on a real terminal is
// written to the configuration at once, and the next krv2 Batch run processes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krv2_fixture.h"
#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2Editors : public Krv2Fixture {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
        Krv2Fixture::SetUp();
        fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
    }
};

TEST_F(Krvsm2Editors, ASetAddedOnTheScreenIsProcessedByTheNextBatchRun) {
    pack("zip -q", "UP/NEW.ZIP", someMembers("new"));
    const std::string before = readFile(cfg);
    ASSERT_EQ(before.size(), 4696u);  // no set yet
    {
        TmuxSession term(dir);
        ASSERT_TRUE(term.startManager("-C" + cfg + " -T0")) << term.screen();
        term.keys("b");
        ASSERT_TRUE(term.waitFor("  1 - Unused")) << term.screen();
        term.keys("Enter");
        ASSERT_TRUE(term.waitFor(" Directory 1 ")) << term.screen();
        // Typed in lower case: the fields store upper case, which the board's paths
        // are found by.
        const std::vector<std::string> fields = {dir + "up", dir + "lists/up.bbs", dir + "dest",
                                                 dir + "lists/dest.bbs"};
        for (const std::string& field : fields) {
            term.text(field);
            term.keys("Enter");
        }
        ASSERT_TRUE(term.waitFor(upper(dir) + "LISTS/DEST.BBS")) << term.screen();
        term.keys("F10");
        // Written at once, back in the menu, before the program ends. The form's window
        // closes before the checks and the write, so the file is waited for.
        ASSERT_TRUE(term.waitGone(" Directory 1 ")) << term.screen();
        ASSERT_TRUE(term.waitFor("O - Advanced options")) << term.screen();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (readFile(cfg).size() != 4696u + 206u && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(readFile(cfg).size(), 4696u + 206u);
        term.keys("Escape");
        ASSERT_TRUE(term.waitFor("Do you wish to save your configuration changes (Y/N)?"))
            << term.screen();
        term.keys("n");
        EXPECT_EQ(term.exitLine(), "EXIT=0\n") << term.screen();
        term.end();
    }
    // The record stands as it was; the set follows it.
    const std::string after = readFile(cfg);
    ASSERT_EQ(after.size(), 4696u + 206u);
    EXPECT_EQ(after.substr(0, 4696), before);
    RunResult list = krvcfg({"dirset", "list"});
    EXPECT_TRUE(contains(list.out, "1 sourceDir=" + upper(dir) + "UP/ sourceList=" + upper(dir) +
                                       "LISTS/UP.BBS destDir=" + upper(dir) +
                                       "DEST/ destList=" + upper(dir) + "LISTS/DEST.BBS"))
        << list.out;
    EXPECT_TRUE(contains(log(), "Directory sets written: 1")) << log();

    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"NEW.ZIP"});
    EXPECT_TRUE(filesIn("UP").empty());
    EXPECT_TRUE(contains(log(), "Processing directory:  " + upper(dir) + "UP/")) << log();
}

}  // namespace
}  // namespace krv::test
