#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::TempDir;
using krv::test::writeFile;

// Collects what a child writes, counting the pieces it arrived in.
struct Captured {
    std::string text;
    int pieces = 0;
    ChildOptions options() {
        ChildOptions o;
        o.onOutput = [this](std::string_view piece) {
            text.append(piece);
            ++pieces;
        };
        return o;
    }
};

TEST(RunDirect, DeliversAllOfALargeOutputBeforeReturning) {
    // Several MB written at once and the child ends at once: nothing may be lost.
    Captured out;
    ASSERT_EQ(runDirect({"head", "-c", "6000000", "/dev/zero"}, out.options()), 0);
    EXPECT_EQ(out.text.size(), 6000000u);
    EXPECT_EQ(out.text.find_first_not_of('\0'), std::string::npos);
    EXPECT_GT(out.pieces, 1);
}

TEST(RunThroughShell, ErrorAndOutputShareOnePipeInOrder) {
    Captured out;
    EXPECT_EQ(runThroughShell("echo one; echo two >&2; echo three", out.options()), 0);
    EXPECT_EQ(out.text, "one\ntwo\nthree\n");
    Captured big;
    EXPECT_EQ(runThroughShell("seq 1 300000; exit 4", big.options()), 4);
    std::string expected;
    for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(big.text.size(), expected.size());
    EXPECT_TRUE(big.text == expected);
}

TEST(RunThroughShell, EndsWithTheChildEvenWhenABackgroundProgramHoldsThePipe) {
    Captured out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runThroughShell("echo before; (sleep 3) & echo after; exit 2", out.options()), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(out.text, "before\nafter\n");
}

TEST(RunDirect, ArgumentsArriveAsWordsWithEmptyOnesDropped) {
    Captured out;
    EXPECT_EQ(runDirect({"printf", "[%s]\\n", "C:/WORK DIR/A.ZIP", "", "*.*", ""}, out.options()),
              0);
    EXPECT_EQ(out.text, "[C:/WORK DIR/A.ZIP]\n[*.*]\n");
}

TEST(RunDirect, ExitStatusesAndFailures) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -9 $$"}, -2},
        {{"no-such-program-krv"}, -1},
        {{"/nonexistent/dir/prog"}, -1},
        {{}, -1},
        {{"", ""}, -1},
    };
    for (const Case& c : cases) {
        Captured out;
        EXPECT_EQ(runDirect(c.argv, out.options()), c.expected)
            << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(runDirect(c.argv, ChildOptions{}), c.expected);  // output inherited
    }
}

TEST(RunDirect, InputIsEmptyUnlessAskedAndDirectoryIsHonoured) {
    TempDir dir;
    Captured out;
    EXPECT_EQ(runDirect({"cat"}, out.options()), 0);  // returns at once: stdin is /dev/null
    EXPECT_EQ(out.text, "");

    Captured where;
    ChildOptions options = where.options();
    options.directory = dir.path();
    EXPECT_EQ(runDirect({"pwd", "-P"}, options), 0);
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(where.text, std::string(real) + "\n");

    options.directory = dir / "missing";
    EXPECT_EQ(runDirect({"pwd"}, options), -1);
}

TEST(ShellQuote, HostileNamesStayInert) {
    TempDir dir;
    mkdir((dir / "x").c_str(), 0777);
    const std::string names[] = {"a'b; rm -rf x", "$(x)", "`rm -rf x`", "a b\tc\nd", "", "'",
                                 "\\\"*?;&|<>"};
    for (const std::string& name : names) {
        Captured out;
        ChildOptions options = out.options();
        options.directory = dir.path();
        EXPECT_EQ(runThroughShell("printf '%s|' " + shellQuote(name) + " ok", options), 0);
        EXPECT_EQ(out.text, name + "|ok|") << name;
    }
    struct stat st;
    EXPECT_EQ(stat((dir / "x").c_str(), &st), 0);
    EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
}

TEST(RunThroughShell, UsesComspecWhenSet) {
    TempDir dir;
    std::string shell = dir / "myshell";
    writeFile(shell, "#!/bin/sh\necho \"custom $1 $2\"\n");
    chmod(shell.c_str(), 0755);
    const char* saved = std::getenv("COMSPEC");
    std::string savedValue = saved ? saved : "";
    setenv("COMSPEC", shell.c_str(), 1);
    Captured out;
    EXPECT_EQ(runThroughShell("the line", out.options()), 0);
    EXPECT_EQ(out.text, "custom -c the line\n");
    setenv("COMSPEC", (dir / "missing").c_str(), 1);
    EXPECT_EQ(runThroughShell("true", ChildOptions{}), -1);
    if (saved) {
        setenv("COMSPEC", savedValue.c_str(), 1);
    } else {
        unsetenv("COMSPEC");
    }
}

// A program named without a directory is started from the first directory of the search
// path that has it, also after it has gone from where an earlier start found it, or
// when the search path changes; a relative directory in the search path counts from
// where the child starts.
TEST(RunDirect, SearchPathFollowsProgramsThatMoveOrAppear) {
    TempDir dir;
    mkdir((dir / "first").c_str(), 0777);
    mkdir((dir / "second").c_str(), 0777);
    mkdir((dir / "work").c_str(), 0777);
    mkdir((dir / "work/rel").c_str(), 0777);
    auto program = [&](const std::string& path, const std::string& says) {
        writeFile(path, "#!/bin/sh\necho " + says + "\n");
        chmod(path.c_str(), 0755);
    };
    program(dir / "first/krvprog", "first");
    program(dir / "second/krvprog", "second");
    program(dir / "work/rel/krvprog", "relative");
    const char* saved = std::getenv("PATH");
    const std::string savedValue = saved ? saved : "";
    const std::string both = dir / "first:" + dir / "second:/bin:/usr/bin";

    struct Step {
        std::string searchPath;
        std::string removeFirst;  // removed before the start
        std::string expected;
    };
    const Step steps[] = {
        {both, "", "first\n"},
        {both, "", "first\n"},
        {both, dir / "first/krvprog", "second\n"},
        {dir / "second:/bin:/usr/bin", dir / "second/krvprog", ""},
        {"rel:/bin:/usr/bin", "", "relative\n"},
    };
    for (const Step& step : steps) {
        setenv("PATH", step.searchPath.c_str(), 1);
        if (!step.removeFirst.empty()) unlink(step.removeFirst.c_str());
        Captured out;
        ChildOptions options = out.options();
        options.directory = dir / "work";
        const int status = runDirect({"krvprog"}, options);
        EXPECT_EQ(status, step.expected.empty() ? -1 : 0) << step.searchPath;
        EXPECT_EQ(out.text, step.expected) << step.searchPath;
    }
    if (saved) {
        setenv("PATH", savedValue.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

}  // namespace
}  // namespace krv::platform
