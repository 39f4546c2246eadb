// krv2 Batch runs over uploads that try to reach past their own work tree: a link left by
// a failed unpack, a member path longer than any path, and uploads named like the
// repack's temporary archive and aside copy. Nothing reaches the next upload or the
// outside, and every upload's file survives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krv2WorkTree : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("kw");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krv2"});
        cfg = dir + "KRV.CFG";
        for (const char* sub : {"UP", "DEST", "LISTS", "STAGE", "OUTSIDE"})
            fs::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP.BBS", "LISTS/DEST.BBS"}) writeFile(dir + list, "");
        ASSERT_EQ(krvcfg({"init", dir}).exitCode, 0);
        // Failures are kept where they are, so that every upload can be looked at; ARC
        // in slot 2 as a third unpacker.
        krvcfg({"set", "logFile=" + dir + "KRV.LOG", "dupCheckMode=0", "removeAds=0",
                "ageCheckMode=0", "verboseLog=1", "errorDisposition=2", "archiverExt[2]=ARC",
                "archiverPack[2]=arc a @ARC@", "archiverUnpack[2]=arc x @ARC@",
                "archiverTest[2]=arc t @ARC@", "archiverComment[2]=;"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "LISTS/UP.BBS",
                "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST.BBS"});
    }
    // rm copes with trees deeper than any path.
    void TearDown() override { runProgram({"rm", "-rf", dir}); }

    RunResult krvcfg(std::vector<std::string> args) {
        RunResult r = runKrvcfg(cfg, std::move(args), dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }
    RunResult batch() {
        return runProgram({dir + "BIN/krv2", "-C" + cfg, "-MB", "-T0"}, dir, {"KRV_SCREEN=none"});
    }
    void sh(const std::string& command) {
        RunResult r = runProgram({"sh", "-c", command}, dir);
        ASSERT_EQ(r.exitCode, 0) << command << r.err;
    }
    std::string log() { return readFile(dir + "KRV.LOG"); }
    std::vector<std::string> filesIn(const std::string& sub) { return test::filesIn(dir + sub); }
    std::string listing(const std::string& archive) {
        return runProgram({"unzip", "-Z1", dir + archive}).out;
    }
    // The work directory holds nothing once the run is over.
    void expectNoWorkLeft() { test::expectNoWorkLeft(dir, false); }

    std::string dir;
    std::string cfg;
};

// A ZIP whose unzip fails after it restored a dangling link, then an ARC upload with a
// file of the link's name: the ARC's unpacker never writes through the link.
TEST_F(Krv2WorkTree, LinkLeftByAFailedUnzipNeverReachesTheNextUploadOrTheOutside) {
    sh("cd STAGE && ln -s " + dir +
       "OUTSIDE/EVIL.TXT EVIL.TXT && head -c 2000 /dev/zero | tr "
       "'\\0' x > A.DAT && zip -q -y -0 ../UP/A.ZIP EVIL.TXT A.DAT && rm EVIL.TXT A.DAT");
    // Damage the stored data, so that only unzip notices, after the link is made.
    std::string bytes = readFile(dir + "UP/A.ZIP");
    const std::size_t data = bytes.find("A.DAT") + 5 + 100;
    ASSERT_LT(data, bytes.size());
    bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
    writeFile(dir + "UP/A.ZIP", bytes);
    sh("cd STAGE && echo 'written through the link' > EVIL.TXT && arc a ../UP/B.ARC EVIL.TXT "
       ">/dev/null && rm EVIL.TXT");

    const RunResult r = batch();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      FAILURE: Unpacking error")) << r.err << text;
    EXPECT_TRUE(contains(text, "      Processed successfully 'B.ARC'")) << r.err << text;
    EXPECT_EQ(filesIn("OUTSIDE"), std::vector<std::string>{});
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"B.ZIP"});
    EXPECT_EQ(listing("DEST/B.ZIP"), "EVIL.TXT\n");
    expectNoWorkLeft();
}

// A member path of 4093 characters: an unpacker makes it from its own directory, but with
// the unpack directory's name in front it is longer than any path may be. The tree still
// goes whole, and the next upload is repacked with nothing of it.
TEST_F(Krv2WorkTree, OverLongMemberPathNeverReachesTheNextUpload) {
    krvcfg({"set", "repackPrimary=1"});
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += std::string(190, 'd') + "/";
    deep += std::string(250, 'e') + "/";
    const std::string member = deep + std::string(22, 'X');
    ASSERT_EQ(member.size(), 4093u);
    sh("cd STAGE && mkdir -p " + deep + " && echo x > " + member +
       " && echo a > A.TXT && zip -q -r ../UP/A.ZIP . && cd .. && rm -rf STAGE/*");
    sh("cd STAGE && echo b > B.TXT && zip -q ../UP/B.ZIP B.TXT && rm B.TXT");

    const RunResult r = batch();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      Processed successfully 'B.ZIP'")) << r.err << text;
    // Compared whole, but not printed: a leftover would fill pages.
    EXPECT_TRUE(listing("DEST/B.ZIP") == "B.TXT\n") << "DEST/B.ZIP holds more than B.TXT";
    EXPECT_TRUE(contains(text, "         Number of files:  1  (exe: 0)")) << text;
    expectNoWorkLeft();
}

// Uploads named like the repack's temporary archive and its aside copy, beside the
// ZIPs being repacked: they stay as they were, the ZIPs pass, and no file of the
// packer's is left among the uploads.
TEST_F(Krv2WorkTree, UploadsNamedLikeTheRepacksWorkFilesSurviveAndTheZipsPass) {
    sh("cd STAGE && echo g > G.TXT && zip -q ../UP/GAME.ZIP G.TXT && echo x > X.TXT && "
       "echo inner > INNER.KRV && zip -q ../UP/X.ZIP X.TXT INNER.KRV && rm *");
    writeFile(dir + "UP/GAME.KRV", "an upload of its own");
    writeFile(dir + "UP/X.KRO", "another upload");

    const RunResult r = batch();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      Processed successfully 'GAME.ZIP'")) << r.err << text;
    EXPECT_TRUE(contains(text, "      Processed successfully 'X.ZIP'")) << r.err << text;
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"GAME.ZIP", "X.ZIP"}));
    EXPECT_TRUE(contains(listing("DEST/X.ZIP"), "INNER.KRV")) << listing("DEST/X.ZIP");
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"GAME.KRV", "X.KRO"}));
    EXPECT_EQ(readFile(dir + "UP/GAME.KRV"), "an upload of its own");
    EXPECT_EQ(readFile(dir + "UP/X.KRO"), "another upload");
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
