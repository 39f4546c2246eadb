// The Linux conventions of every program's command line: --help and --version on
// standard output with status 0, beside the switch syntax, and a path switch whose
// value is the next argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

TEST(ProgramOptions, HelpAndVersionOnStandardOutput) {
    const struct {
        const char* program;
        const char* version;
        const char* syntaxLine;  // the usage line the help starts with
    } programs[] = {
        {"krv2", "krv2 2.27\n", "Usage: krv2 -CFILE -MMODE "},
        {"krvsm2", "krvsm2 2.27\n", "Usage: krvsm2 -CFILE "},
        {"chkbase2", "chkbase2 2.25\n", "Usage: chkbase2 -DMAIN -IINDEX -LLOG"},
        {"krvcfg", "krvcfg 2.27\n", "usage: krvcfg FILE init [HOME]"},
    };
    for (const auto& p : programs) {
        TempDir dir;
        const std::vector<std::vector<std::string>> helps = {
            {"--help"}, {"-Cx.cfg", "--help"}, {"--help", "--version"}};
        for (const auto& args : helps) {
            std::vector<std::string> argv = {binPath(p.program)};
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult r = runProgram(argv, dir.path(), {"KRV_SCREEN=none"});
            EXPECT_EQ(r.exitCode, 0) << p.program << ' ' << args[0];
            EXPECT_EQ(r.out.rfind(p.syntaxLine, 0), 0u) << p.program << ":\n" << r.out;
            EXPECT_TRUE(contains(r.out, "--help")) << p.program;
            EXPECT_TRUE(contains(r.out, "(1)")) << p.program << ": names its manual page";
            EXPECT_EQ(r.err, "") << p.program;
        }
        for (const auto& args :
             std::vector<std::vector<std::string>>{{"--version"}, {"--version", "--help"}}) {
            std::vector<std::string> argv = {binPath(p.program)};
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult r = runProgram(argv, dir.path(), {"KRV_SCREEN=none"});
            EXPECT_EQ(r.exitCode, 0) << p.program;
            EXPECT_EQ(r.out.rfind(p.version, 0), 0u) << p.program << ":\n" << r.out;
            EXPECT_EQ(r.err, "") << p.program;
        }
        // Nothing was made or touched: no log, no configuration.
        EXPECT_TRUE(runProgram({"sh", "-c", "test -z \"$(ls -A)\""}, dir.path()).exitCode == 0)
            << p.program;
    }
}

TEST(ProgramOptions, TheSwitchSyntaxStaysAsItWas) {
    // Without arguments the programs still show their own syntax text and errorlevel.
    const struct {
        const char* program;
        int errorlevel;
        const char* text;
    } programs[] = {{"krv2", 99, "\nSyntax:  KRV2 -Cd:\\path\\cfg.ext -M? "},
                    {"chkbase2", 99, "Command-line syntax:\n\nCHKBASE -Dd:"}};
    for (const auto& p : programs) {
        TempDir dir;
        const RunResult r = runProgram({binPath(p.program)}, dir.path(), {"KRV_SCREEN=none"});
        EXPECT_EQ(r.exitCode, p.errorlevel) << p.program;
        EXPECT_TRUE(contains(r.out, p.text)) << p.program << r.out;
        EXPECT_FALSE(contains(r.out, "Usage:")) << p.program;
    }
    // A long option is no switch of the original set: the usual invalid-switch end.
    TempDir dir;
    const RunResult r =
        runProgram({binPath("krv2"), "-Cx", "--helpme"}, dir.path(), {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 101);
}

class SeparatedValues : public Krv2Fixture {};

TEST_F(SeparatedValues, Krv2TakesTheConfigurationFromTheNextArgument) {
    addSet();
    pack("zip -q", "UP/GOOD.ZIP", someMembers("a"));
    const RunResult r =
        runProgram({dir + "BIN/krv2", "-C", cfg, "-MB", "-T0"}, dir, {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
    EXPECT_TRUE(contains(log(), "KRV exited with errorlevel 0"));
}

TEST(ProgramOptionsChkbase, PathsInTheNextArgument) {
    TempDir dir;
    writeFile(dir / "KRV.DB", "DB02");
    writeFile(dir / "KRV.IDX", emptyIndex());
    writeFile(dir / "KRV.LOG", "");
    // Separated and joined forms mixed; the verdict is the same as for the joined form.
    const RunResult r = runProgram({binPath("chkbase2"), "-D", dir / "KRV.DB",
                                    "-I" + (dir / "KRV.IDX"), "/l", dir / "KRV.LOG"},
                                   dir.path());
    EXPECT_TRUE(contains(r.out, "Validating database files")) << r.out;
    EXPECT_TRUE(contains(readFile(dir / "KRV.LOG"), "CHKBASE: ")) << r.out;
    const RunResult joined = runProgram({binPath("chkbase2"), "-D" + (dir / "KRV.DB"),
                                         "-I" + (dir / "KRV.IDX"), "-L" + (dir / "KRV.LOG")},
                                        dir.path());
    EXPECT_EQ(r.exitCode, joined.exitCode);
    EXPECT_EQ(r.out, joined.out);
}

}  // namespace
}  // namespace krv::test
