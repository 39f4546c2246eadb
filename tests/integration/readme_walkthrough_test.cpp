// The README's "Set up a real BBS" walk-through, run word for word: its sh blocks in
// order, with the program directory and the BBS directory of this test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

// The sh blocks of the README section `title`, one after the other.
std::string shBlocks(const std::string& readme, const std::string& title) {
    const std::size_t start = readme.find("\n## " + title + "\n");
    if (start == std::string::npos) return "";
    const std::size_t end = readme.find("\n## ", start + 1);
    std::istringstream in(readme.substr(start, end - start));
    std::string script;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (!inBlock && line == "```sh") {
            inBlock = true;
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            script += line + "\n";
        }
    }
    return script;
}

TEST(ReadmeWalkthrough, SetsUpARealBbsFromNothingToTheFirstUploadTest) {
    const std::string script =
        shBlocks(readFile(std::string(KRV_SOURCE_DIR) + "/README.md"), "Set up a real BBS");
    ASSERT_NE(script.find("krvcfg\" \"$BBS/KRV.CFG\" init"), std::string::npos) << script;

    // The programs as installed: one directory with the message file (and room for the
    // process data file); the BBS directory short enough for the path fields.
    char tmpl[] = "/tmp/kwXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string krv = root + "/krv", bbs = root + "/bbs";
    std::filesystem::create_directories(krv);
    std::filesystem::create_directories(bbs);
    for (const char* file : {"krv2", "krvsm2", "chkbase2", "krvcfg", "KRVSM.HLP"})
        std::filesystem::copy_file(binPath(file), krv + "/" + file);

    const RunResult r = runProgram({"bash", "-e", "-u", "-o", "pipefail", "-c", script}, "/",
                                   {"KRV=" + krv, "BBS=" + bbs});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Each step did what the README says.
    EXPECT_TRUE(contains(r.out, "dupCheckMode=I\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Duplication database file passed validation checks")) << r.out;
    EXPECT_TRUE(contains(r.out, "AGAIN.ZIP failed with errorlevel 5")) << r.out;
    auto names = [](const std::string& directory) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(directory))
            found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    // Batch moved the first upload; the online tests left theirs for the BBS.
    EXPECT_EQ(names(bbs + "/PUB"), std::vector<std::string>{"WELCOME.ZIP"});
    EXPECT_EQ(names(bbs + "/UP"), (std::vector<std::string>{"AGAIN.DUP", "RULES.ZIP"}));
    const std::string log = readFile(bbs + "/KRV.LOG");
    EXPECT_TRUE(contains(log, "      Processed successfully 'WELCOME.ZIP'\r\n")) << log;
    EXPECT_TRUE(contains(log, "      Processed successfully 'RULES.ZIP'\r\n")) << log;
    EXPECT_TRUE(contains(log, "FAILURE: Duplication (100%/0%) 'AGAIN.ZIP': RENAMED")) << log;
    EXPECT_TRUE(contains(readFile(bbs + "/PUB.LST"), "WELCOME.ZIP")) << readFile(bbs + "/PUB.LST");
    // Headless and without problems: no error or warning lines.
    EXPECT_FALSE(contains(r.err, "ERROR:")) << r.err;
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace krv::test
