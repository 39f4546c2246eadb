// Building the default configuration: the home limit and the sample files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config.h"
#include "common/config_test_util.h"
#include "platform/fileops.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Checks what building the default configuration returns, puts in the record and leaves on disk,
// with and without a message file and with a home path that is too long. An interactive manager
// falls back to this build when its configuration file is missing, so a failed build shows up in
// loading as a wrong signature. The message file is state shared between tests, and those that
// unload or replace it load the source messages again at their end.
TEST(BuildDefaults, HomeTooLongLeavesTheRecordEmptySoLoadingFails) {
    QuietReports quiet;
    loadSourceMessages();
    ConfigRecord cfg;
    // Followed by a twelve-character name such as PRIVUSER.LST this makes 31 characters, one more
    // than a 31-byte text field holds beside its terminator.
    const std::string longHome = "/a/home/too/long19/";  // 19 characters
    EXPECT_EQ(buildDefaultConfig(cfg, longHome, "/x/KRV.CFG"), kConfigHomeTooLong);
    EXPECT_EQ(cfg.signature, "");
    EXPECT_EQ(cfg.logFile, "");

    test::TempDir dir;
    LoadOptions manager;
    manager.reader = ConfigReader::Manager;
    manager.interactive = true;
    manager.programDir = longHome;
    manager.startDir = dir.path();
    LoadOutcome outcome;
    EXPECT_EQ(loadConfig(dir / "KRV.CFG", cfg, manager, &outcome), kConfigWrongSignature);
    // The flag is set although the build failed, so it tells that the defaults were tried and not
    // that the record is usable; the returned code decides that.
    EXPECT_TRUE(outcome.configCreated);
}

TEST(BuildDefaults, WithoutAMessageFileNothingIsBuiltOrCreated) {
    ShortHome home;
    ui::unloadMessageFile();
    ConfigRecord cfg;
    EXPECT_EQ(buildDefaultConfig(cfg, home.path(), home.path() + "KRV.CFG"), kConfigNoMessageFile);
    EXPECT_EQ(cfg.signature, "");
    // A command text comes from the message file, so it shows that the record was not partly
    // filled before the build gave up.
    EXPECT_EQ(cfg.archiverUnpack[0], "");
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));  // no sample file either

    // The interactive manager then ends as for a record it cannot use.
    LoadOptions manager;
    manager.reader = ConfigReader::Manager;
    manager.interactive = true;
    manager.programDir = home.path();
    manager.startDir = home.path();
    EXPECT_EQ(loadConfig(home.path() + "KRV.CFG", cfg, manager), kConfigWrongSignature);
    EXPECT_FALSE(platform::fileExists(home.path() + "KRV.CFG"));
    loadSourceMessages();
}

TEST(BuildDefaults, InteractiveManagerBuildsDefaultsWhenTheFileIsMissing) {
    ShortHome home;
    LoadOptions manager;
    manager.reader = ConfigReader::Manager;
    manager.interactive = true;
    manager.programDir = home.path();
    manager.startDir = home.path();
    ConfigRecord cfg;
    LoadOutcome outcome;
    ASSERT_EQ(loadConfig(home.path() + "Main.cfg", cfg, manager, &outcome), kConfigOk);
    EXPECT_TRUE(outcome.configCreated);
    // Nothing was opened here; loading an existing file sets this flag instead.
    EXPECT_FALSE(outcome.fileSharing);
    EXPECT_EQ(cfg.signature, "C220");
    EXPECT_EQ(cfg.processDataFile, home.path() + "MAIN.PDT");
    // Loading makes the work directory at once, even though the configuration itself is not yet on
    // disk.
    EXPECT_TRUE(platform::isDirectory(home.path() + "WORK"));
    EXPECT_FALSE(platform::fileExists(home.path() + "Main.cfg"));  // written only by the save
}

TEST(BuildDefaults, CreatesEverySampleFileAndLeavesExistingOnesAlone) {
    ShortHome home;
    const std::string h = home.path();
    // Put there before the build, so that the builder meets one existing sample file; its text is
    // compared again further down.
    writeFile(h + "PROC.LST", "MINE.TXT\n");
    std::vector<std::string> shown;
    DefaultsScreen screen;
    // Keeps the progress lines, so that the created and already-exists messages can be matched
    // exactly, with their indentation and newline.
    screen.show = [&](const std::string& line) { shown.push_back(line); };
    ConfigRecord cfg;
    ASSERT_EQ(buildDefaultConfig(cfg, h, h + "KRV.CFG", screen), kConfigOk);

    const char* samples[] = {"PRIVUSER.LST", "PRIVFILE.LST", "NOPROC.LST",  "FILENAME.TCN",
                             "DESCRIP.TCN",  "EXCLUDE.LST",  "COMMENT.TPL", "HISPEED",
                             "LOSPEED",      "USER",         "SYSOP",       "KRVBLT"};
    for (const char* name : samples) {
        std::string text = readFile(h + name);
        EXPECT_FALSE(text.empty()) << name;
        // Text files are DOS text files: every line ends in CR LF.
        EXPECT_EQ(text.find("\r\n") == std::string::npos, false) << name;
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1))
            EXPECT_EQ(text[at - 1], '\r') << name;
        EXPECT_NE(std::find(shown.begin(), shown.end(), "    '" + h + name + "' created\n"),
                  shown.end())
            << name;
    }
    EXPECT_EQ(readFile(h + "PROC.LST"), "MINE.TXT\n");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "    '" + h + "PROC.LST' already exists\n"),
              shown.end());

    // The display templates are complete: fourteen responses between the markers.
    std::string hi = readFile(h + "HISPEED");
    std::size_t begin = hi.find("BEGIN_RESPONSES\r\n"), end = hi.find("END_RESPONSES");
    ASSERT_NE(begin, std::string::npos);
    // 17 is the length of the marker BEGIN_RESPONSES, 15, plus its CR LF. The rest up to the end
    // marker is the responses alone, one newline for each.
    std::string responses = hi.substr(begin + 17, end - begin - 17);
    EXPECT_EQ(std::count(responses.begin(), responses.end(), '\n'), 14);

    // The test script names home twice and the configuration; a shell runs it.
    std::string script = readFile(h + "PCBTEST.CMD");
    // The script has bare LF line ends, unlike the DOS text files above, because a shell would
    // take a CR as part of the last word of a line.
    EXPECT_EQ(script.find('\r'), std::string::npos);
    // It stays in the node's directory: the drop file is there.
    EXPECT_EQ(script.find("cd "), std::string::npos);
    EXPECT_NE(script.find("krv2 is in " + h), std::string::npos);
    // The program path, like the configuration path below, stands in quotes so that a home
    // directory with spaces stays one word for the shell.
    EXPECT_NE(script.find("\"" + h + "krv2\""), std::string::npos);
    EXPECT_NE(script.find("-C\"" + h + "KRV.CFG\""), std::string::npos);
}

TEST(CreateSampleFile, ScriptTextWithWrongConversionsIsNotUsedAsAFormat) {
    ShortHome home;
    test::TempDir dir;
    // Used as a printf format, this text would read arguments of the wrong types, and %n would
    // even write to memory.
    writeFile(dir / "KRVSM.HLP", "MSG CFC2 \"%d %s %n\"\n");
    ASSERT_TRUE(ui::loadMessageFile(dir / "KRVSM.HLP"));
    // The file is still created, so a message text with unsuitable conversions does not make the
    // call fail.
    EXPECT_EQ(createSampleFile(home.path() + "PCBTEST.CMD", 0xCFC2, home.path(), "/c/KRV.CFG"),
              kSampleCreated);
    std::string script = readFile(home.path() + "PCBTEST.CMD");
    EXPECT_EQ(script.find("%n"), std::string::npos);
    // The second call finds the file made by the first and reports that it exists.
    EXPECT_EQ(createSampleFile(home.path() + "PCBTEST.CMD", 0xCFC2, home.path(), "/c/KRV.CFG"),
              kSampleExists);
    loadSourceMessages();
}

}  // namespace
}  // namespace krv
