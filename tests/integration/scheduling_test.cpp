// The scheduling examples of docs/examples/ as a sysop installs them: the systemd units
// pass systemd-analyze verify, and the service's and the cron line's commands run the
// Batch job headless with the errorlevels they treat as normal or as failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"

namespace krv::test {
namespace {

const std::string kExamples = std::string(KRV_SOURCE_DIR) + "/docs/examples/";

class Scheduling : public Krv2Fixture {
  protected:
    // An example with the sample paths replaced by this test's BBS.
    std::string localised(const std::string& name) {
        std::string text = readFile(kExamples + name);
        const std::pair<std::string, std::string> swaps[] = {
            {"/usr/local/bin/krv2", dir + "BIN/krv2"},
            {"/bbs/krv/NODE.CFG", cfg},
            {"/bbs/krv", dir.substr(0, dir.size() - 1)},
        };
        for (const auto& [from, to] : swaps) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    }
    // The values of `key=` lines in a unit file.
    static std::vector<std::string> values(const std::string& unit, const std::string& key) {
        std::vector<std::string> found;
        std::istringstream in(unit);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key + "=")) found.push_back(line.substr(key.size() + 1));
        return found;
    }
    static std::vector<std::string> words(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    }
};

TEST_F(Scheduling, UnitsPassSystemdAnalyzeVerify) {
    if (runProgram({"sh", "-c", "command -v systemd-analyze"}).exitCode != 0)
        GTEST_SKIP() << "systemd-analyze is not available";
    std::filesystem::create_directory(dir + "units");
    std::vector<std::string> argv = {"systemd-analyze", "verify", "--man=no"};
    for (const char* unit : {"krv-batch.service", "krv-batch.timer", "krv-failure@.service"}) {
        writeFile(dir + "units/" + unit, localised(unit));
        argv.push_back(dir + "units/" + unit);
    }
    const RunResult r = runProgram(argv, dir + "units");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Scheduling, TheServiceRunsTheBatchJobAndTakesOneAsANormalEnd) {
    const std::string unit = localised("krv-batch.service");
    ASSERT_EQ(values(unit, "ExecStart").size(), 1u);
    const std::vector<std::string> command = words(values(unit, "ExecStart")[0]);
    const std::vector<std::string> env = values(unit, "Environment");
    const std::string workDir = values(unit, "WorkingDirectory").at(0);
    std::vector<int> normal = {0};
    for (const std::string& v : values(unit, "SuccessExitStatus"))
        for (const std::string& w : words(v)) normal.push_back(std::stoi(w));
    auto normalEnd = [&](int code) {
        return std::find(normal.begin(), normal.end(), code) != normal.end();
    };

    addSet();
    pack("zip -q", "UP/FIRST.ZIP", someMembers("a"));
    RunResult r = runProgram(command, workDir, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"FIRST.ZIP"});
    EXPECT_EQ(r.err, "");  // headless: no screen, no boxes
    // Nothing new: errorlevel 1, which the unit counts as success.
    r = runProgram(command, workDir, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(normalEnd(1));
    // A real problem is a failure, which starts OnFailure=.
    std::filesystem::rename(cfg, cfg + ".away");
    r = runProgram(command, workDir, env);
    EXPECT_EQ(r.exitCode, 103);
    EXPECT_FALSE(normalEnd(r.exitCode));
    EXPECT_EQ(values(unit, "OnFailure"), std::vector<std::string>{"krv-failure@%n.service"});
}

TEST_F(Scheduling, TheCronLineRunsTheBatchJobAndLogsOnlyProblems) {
    std::string line;
    std::istringstream in(localised("krv.cron"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#') line = l;
    // Five time fields and the user, then the command for the shell.
    std::vector<std::string> fields = words(line);
    ASSERT_GT(fields.size(), 6u);
    EXPECT_EQ(fields[0], "*/15");
    std::size_t at = 0;
    for (int i = 0; i < 6; ++i) at = line.find_first_not_of(' ', line.find(' ', at));
    const std::string command = line.substr(at);

    // logger as cron's shell finds it: one that writes down what it was told.
    std::filesystem::create_directory(dir + "fake");
    writeFile(dir + "fake/logger", "#!/bin/sh\necho \"$@\" >>\"" + dir + "logged\"\n");
    std::filesystem::permissions(dir + "fake/logger", std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"PATH=" + dir + "fake:/usr/bin:/bin"};

    addSet();
    pack("zip -q", "UP/FIRST.ZIP", someMembers("a"));
    for (int run = 0; run < 2; ++run) {  // passed, then nothing new (1)
        const RunResult r = runProgram({"sh", "-c", command}, "/", env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"FIRST.ZIP"});
    EXPECT_EQ(readFile(dir + "logged"), "");
    std::filesystem::rename(cfg, cfg + ".away");
    runProgram({"sh", "-c", command}, "/", env);
    EXPECT_EQ(readFile(dir + "logged"),
              "-t krv -p user.err krv2 batch run ended with errorlevel 103\n");
}

}  // namespace
}  // namespace krv::test
