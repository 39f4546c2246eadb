// The option parser: letters, values, modes and the errorlevels of bad command lines.
#include <gtest/gtest.h>

#include "processor/startup.h"

namespace krv {
namespace {

struct Parsed {
    ParseResult result;
    RunState run;
    int debugLevel = 0;
    bool quietMode = false;
};

// Each call starts from a fresh RunState and default levels, so no case sees what an earlier
// command line set. The parser fills these through references, and only the status and message
// come back as its result.
Parsed parse(const std::vector<std::string>& args) {
    Parsed p;
    p.result = parseCommandLine(args, p.run, p.debugLevel, p.quietMode);
    return p;
}

TEST(StartupCmdline, FewerThanTwoArgumentsShowTheSyntax) {
    // The number of arguments decides here, not their content: a lone -MB is a valid switch and
    // still gets the syntax text.
    for (const auto& args : {std::vector<std::string>{}, {"-Ccfg"}, {"-MB"}}) {
        Parsed p = parse(args);
        EXPECT_EQ(p.result.status, kExitSyntax);
        EXPECT_EQ(p.result.message, syntaxText() + "\n");
    }
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(syntaxText().rfind("\nSyntax:  KRV2 -Cd:\\path\\cfg.ext -M? ", 0), 0u);
    EXPECT_NE(syntaxText().find("-!  enables debugging operation"), std::string::npos);
}

TEST(StartupCmdline, ValuesOfEveryLetter) {
    // The mixed forms are deliberate input: "/mb" has another lead character and a small letter,
    // and "x!" shows that the lead can even be a letter.
    Parsed p = parse({"-Cmy.cfg", "/mb", "-Fsome/file.zip", "-Ddesc.txt", "-P2", "-L", "-N12",
                      "-Gy", "-R", "-T7", "-Q", "-!", "x!", "-O"});
    ASSERT_EQ(p.result.status, 0);
    EXPECT_EQ(p.run.configPath, "my.cfg");  // kept as written
    EXPECT_EQ(p.run.runMode, kModeBatch);
    // The file and description values are turned to capitals, unlike the configuration path above.
    EXPECT_EQ(p.run.fileArg, "SOME/FILE.ZIP");
    EXPECT_TRUE(p.run.fileGiven);
    EXPECT_EQ(p.run.descriptionArg, "DESC.TXT");
    EXPECT_EQ(p.run.comPort, 2);
    EXPECT_TRUE(p.run.localMode);
    EXPECT_EQ(p.run.workNode, 12);
    EXPECT_EQ(p.run.graphicsSetting, 1);
    EXPECT_TRUE(p.run.retainDate);
    EXPECT_EQ(p.run.pauseSeconds, 7);
    EXPECT_TRUE(p.quietMode);
    // Two debug switches were given, "-!" and "x!", and the level ends at 2.
    EXPECT_EQ(p.debugLevel, 2);
}

TEST(StartupCmdline, DefaultsWhenLettersAreMissing) {
    Parsed p = parse({"-Cx", "-MU"});
    ASSERT_EQ(p.result.status, 0);
    EXPECT_EQ(p.run.runMode, kModeUpload);
    EXPECT_FALSE(p.run.fileGiven);
    EXPECT_EQ(p.run.comPort, kComPortUnset);
    EXPECT_EQ(p.run.graphicsSetting, kGraphicsUnset);
    EXPECT_EQ(p.run.workNode, 0);
    // Without -T the pause is 3 seconds, while a -T with no number gives 0 (see
    // NumbersReadLikeAtol).
    EXPECT_EQ(p.run.pauseSeconds, 3);
    EXPECT_EQ(p.debugLevel, 0);
    EXPECT_FALSE(p.quietMode);
    EXPECT_FALSE(p.run.localMode);
}

TEST(StartupCmdline, ModeLetters) {
    // Only the first letter after -M selects the mode, in either case, so "-MBatch" is the same as
    // "-MB".
    const struct {
        const char* arg;
        int mode;
    } cases[] = {{"-MB", kModeBatch},   {"-mo", kModeOverride}, {"-MR", kModeRetest},
                 {"-Mc", kModeConvert}, {"-MU", kModeUpload},   {"-Mt", kModeTest},
                 {"-MA", kModeAttach},  {"-MBatch", kModeBatch}};
    for (const auto& c : cases) {
        Parsed p = parse({"-Cx", c.arg});
        EXPECT_EQ(p.result.status, 0) << c.arg;
        EXPECT_EQ(p.run.runMode, c.mode) << c.arg;
    }
}

TEST(StartupCmdline, BadCommandLines) {
    // Two arguments per row get past the syntax check. A second -M is refused before its letter is
    // examined: "-MB -MX" reports too many modes, not an invalid one.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"-Cx", "-MX"}, kExitBadMode, "\nERROR: Invalid processing mode"},
        {{"-Cx", "-M"}, kExitBadMode, "\nERROR: Invalid processing mode"},
        {{"-MB", "-MU"}, kExitBadMode, "\nERROR: Too many processing modes (-M) defined"},
        {{"-MB", "-MX"}, kExitBadMode, "\nERROR: Too many processing modes (-M) defined"},
        {{"-Cx", "-Z"}, kExitBadOption, "\nERROR: Invalid command-line parameter"},
        {{"-Cx", "-"}, kExitBadOption, "\nERROR: Invalid command-line parameter"},
        {{"-Cx", ""}, kExitBadOption, "\nERROR: Invalid command-line parameter"},
        // The first bad option ends parsing: later ones are never looked at.
        {{"-Y", "-MX"}, kExitBadOption, "\nERROR: Invalid command-line parameter"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result.status, c.status) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(p.result.message, c.message);
    }
}

TEST(StartupCmdline, NumbersReadLikeAtol) {
    // The pause is held within 0 to 10: 25 becomes 10 and -4 becomes 0. Reading skips a leading
    // blank and stops at the first character that is no digit, so "3x" is 3 and "x3" is 0. A
    // number too large for a long also ends at 10.
    const struct {
        const char* arg;
        int pause;
    } delays[] = {{"-T25", 10}, {"-T10", 10}, {"-T0", 0},
                  {"-T-4", 0},  {"-T", 0},    {"-T3x", 3},
                  {"-Tx3", 0},  {"-T 5", 5},  {"-T99999999999999999999", 10}};
    for (const auto& d : delays) {
        Parsed p = parse({"-Cx", d.arg});
        EXPECT_EQ(p.run.pauseSeconds, d.pause) << d.arg;
    }
    // Only the low 16 bits are kept: 70000 - 65536 = 4464, and -1 becomes 65535.
    EXPECT_EQ(parse({"-Cx", "-N70000"}).run.workNode, 70000 & 0xFFFF);  // 16-bit node
    EXPECT_EQ(parse({"-Cx", "-N-1"}).run.workNode, 0xFFFF);
    EXPECT_EQ(parse({"-Cx", "-N7abc"}).run.workNode, 7);
    EXPECT_EQ(parse({"-Cx", "-P0"}).run.comPort, 0);
    EXPECT_EQ(parse({"-Cx", "-Pjunk"}).run.comPort, 0);
}

TEST(StartupCmdline, GraphicsToggleAndEmptyFile) {
    // The first letter decides, so "no" counts as N. A letter other than Y or N, or none, leaves
    // the setting unset.
    EXPECT_EQ(parse({"-Cx", "-GN"}).run.graphicsSetting, 0);
    EXPECT_EQ(parse({"-Cx", "-Gno"}).run.graphicsSetting, 0);
    EXPECT_EQ(parse({"-Cx", "-GX"}).run.graphicsSetting, kGraphicsUnset);
    EXPECT_EQ(parse({"-Cx", "-G"}).run.graphicsSetting, kGraphicsUnset);
    // An -F without a name names nothing to process.
    EXPECT_FALSE(parse({"-Cx", "-F"}).run.fileGiven);
}

TEST(StartupCmdline, ConfigurationInTheNextArgument) {
    // After a lone -C, "/bbs/NODE.CFG" is a path although '/' can also lead a switch. An empty
    // argument is not taken as the path and fails as a bad option. In the last row -MB must still
    // set the mode, which shows that -F did not swallow it.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string config;
        int mode;
    } cases[] = {
        {{"-C", "/bbs/NODE.CFG", "-MB"}, 0, "/bbs/NODE.CFG", kModeBatch},
        {{"-MB", "/c", "rel.cfg"}, 0, "rel.cfg", kModeBatch},  // any lead character
        {{"-c", "x.cfg", "-mu", "-Fa"}, 0, "x.cfg", kModeUpload},
        // Joined, "-C FILE" is one argument, as "-CFILE" alone is: the syntax text.
        {{"-C", "/bbs/NODE.CFG"}, kExitSyntax, "", kModeNone},
        // A switch after a lone -C is a switch: no configuration, as before.
        {{"-C", "-MB"}, 0, "", kModeBatch},
        {{"-C", "", "-MB"}, kExitBadOption, "", kModeNone},
        // Only -C takes its value from the next argument.
        {{"-Cx", "-F", "-MB"}, 0, "x", kModeBatch},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result.status, c.status) << c.args[0] << ' ' << c.args[1];
        // For a failed parse only the status is compared; the config and mode columns of such rows
        // are not read.
        if (c.status != 0) continue;
        EXPECT_EQ(p.run.configPath, c.config) << c.args[0] << ' ' << c.args[1];
        EXPECT_EQ(p.run.runMode, c.mode) << c.args[1];
    }
    // A lone -D keeps its empty value: the next argument is read as a switch.
    Parsed d = parse({"-Cx", "-D", "up.zip", "-MB"});
    EXPECT_EQ(d.run.descriptionArg, "");
}

TEST(StartupCmdline, Banner) {
    // The whole banner is compared, line breaks included, so a new version number has to be
    // entered here too.
    EXPECT_EQ(bannerText(), "\nKRV/2 - Korvane - Version 2.27  (Linux)\n");
}

}  // namespace
}  // namespace krv
