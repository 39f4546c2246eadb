// Message insertion with a stand-in insertion program that records the arguments it got
// and the message file it was handed.
#include "processor/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/runstate.h"
#include "results_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;
namespace fs = std::filesystem;

// Each test writes a template, calls insertMessage or insertMessages and then reads what a shell
// script, run in place of the insertion program, noted about the call. The base fixture supplies
// the log the tests search.
class MessagesTest : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        ui::Kit::instance().start(ui::BackendKind::Headless);
        fs::create_directories(tmp / "data");
        fs::create_directories(tmp / "calls");
        ConfigRecord& cfg = config();
        // The closing slash matters: the work file's name is put straight behind this text.
        cfg.dataWorkDir = tmp / "data/";
        // Each call leaves its arguments, one a line in brackets, and its message file.
        writeFile(tmp / "insert.sh",
                  "#!/bin/sh\ndir='" + tmp.path() +
                      "calls'\ni=1\nwhile [ -e \"$dir/args$i\" ]; do i=$((i+1)); done\n"
                      "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$dir/args$i\"\n"
                      "cat \"$4\" > \"$dir/msg$i\"\n");
        // The order of the tokens is fixed by the script, which copies its fourth argument as the
        // message file. The option text comes last, so that leaving it out moves no other
        // argument.
        cfg.messageInsertCommand = "sh " + tmp / "insert.sh" + " @CONF@ @TO@ @FROM@ @MSG@ @OPT@";
        // Needed after the command is set, because the insertion works from the tokens.
        tokenizeCommands(cfg);
        // The node number ends up in the name of the work file: node 2 writes $MSG0002.
        runState().workNode = 2;
        runState().runMode = kModeUpload;
        onlineUser() = OnlineUser{};
        entry.name = "GAME";
        entry.oldExt = "ZIP";
        entry.newExt = "ARJ";
        // 1 is a passed upload and selects the pass body; the failure codes some tests set select
        // the fail body.
        entry.result = 1;
    }
    void TearDown() override {
        onlineUser() = OnlineUser{};
        ui::Kit::instance().stop();
        ResultsFixture::TearDown();
    }
    // Calls are numbered from 1 within a test, as the script takes the first number not yet in
    // use.
    std::string args(int call) { return readFile(tmp / ("calls/args" + std::to_string(call))); }
    std::string message(int call) { return readFile(tmp / ("calls/msg" + std::to_string(call))); }
    bool called(int call) { return fs::exists(tmp / ("calls/args" + std::to_string(call))); }

    test::TempDir tmp;
    FileEntry entry;
    // The lines end in a bare line feed, while the message must have carriage return and line
    // feed; the tests see the conversion through @DESC@.
    std::vector<std::string> desc = {"GAME.ARJ  123  03-15-24  A game\n",
                                     "                               | of skill\n"};
};

// Covers the corners of the format: a value with trailing blanks, a tab as separator, a line that
// is no header, and a MSG_CONF inside the fail body, which must not replace the 12 from the head.
// The line with @DESC@ is replaced as a whole, its other words included.
constexpr const char* kTemplate =
    "MSG_CONF 12\r\n"
    "MSG_FROM_NAME The Checker  \r\n"
    "MSG_OPT\t/Q\r\n"
    "a line that is no header\r\n"
    "BEGIN_PASS_MSG\r\n"
    "Your upload @FILENAME@.@NFEXT@ passed.\r\n"
    "It says: @DESC@ (this whole line goes)\r\n"
    "END_PASS_MSG\r\n"
    "BEGIN_FAIL_MSG\r\n"
    "MSG_CONF 99\r\n"
    "Your upload @FILENAME@.@OFEXT@ failed: @FAILTEXT@\r\n"
    "END_FAIL_MSG\r\n";

// The template names no addressee, so the name given by the caller is used. The trailing blanks of
// the sender are gone, and blanks inside a name do not split the argument.
TEST_F(MessagesTest, APassedUploadsMessageGoesToTheProgramWithTheHeadersValues) {
    writeFile(tmp / "USER", kTemplate);
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN Q PUBLIC", entry, desc), 0);
    EXPECT_EQ(args(1),
              "[12]\n[JOHN Q PUBLIC]\n[The Checker]\n[" + tmp.path() + "data/$MSG0002]\n[/Q]\n");
    // A DOS text file, as the insertion programs read it.
    EXPECT_EQ(message(1),
              "Your upload GAME.ARJ passed.\r\n"
              "GAME.ARJ  123  03-15-24  A game\r\n"
              "                               | of skill\r\n");
    // The work file goes once the program has it.
    EXPECT_TRUE(fs::is_empty(tmp / "data"));
}

TEST_F(MessagesTest, AFailedUploadTakesTheFailBodyAndItsHeadersDefaults) {
    // There is no END_FAIL_MSG: a body without its end line runs to the end of the file.
    writeFile(tmp / "USER",
              "BEGIN_FAIL_MSG\r\nYour upload @FILENAME@.@OFEXT@ failed: @FAILTEXT@\r\n");
    entry.result = kFailDuplicate;
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN", entry, desc), 0);
    // No MSG_OPT: the empty option text is no argument at all.
    EXPECT_EQ(args(1), "[0]\n[JOHN]\n[Korvane]\n[" + tmp.path() + "data/$MSG0002]\n");
    // rfind with position 0 is a test for a prefix; the wording of the failure text is left open.
    EXPECT_EQ(message(1).rfind("Your upload GAME.ZIP failed: ", 0), 0u) << message(1);
}

// Three ways of having nothing to send: no body for this result, a body without lines, and no
// template configured. All return 0, as none is an error, and none may start the program or leave
// a work file.
TEST_F(MessagesTest, ATemplateWithoutTheBodyInUseSendsNothing) {
    writeFile(tmp / "USER", "MSG_CONF 1\r\nBEGIN_PASS_MSG\r\nfine\r\nEND_PASS_MSG\r\n");
    entry.result = kFailUnpack;
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN", entry, desc), 0);
    writeFile(tmp / "USER", "BEGIN_PASS_MSG\r\nEND_PASS_MSG\r\n");
    entry.result = 1;
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN", entry, desc), 0);
    EXPECT_EQ(insertMessage("", "JOHN", entry, desc), 0);
    EXPECT_FALSE(called(1));
    EXPECT_TRUE(fs::is_empty(tmp / "data"));
}

// The first file that exists wins, in the order tag with language, tag, language, plain name. A
// duplicate has the tag DUP, so USERERR is passed over, and a language without its leading dot is
// not used at all.
TEST_F(MessagesTest, TheTemplateIsCompletedWithTheResultTagAndTheLanguage) {
    const struct {
        const char* what;
        std::vector<std::string> files;
        int result;
        const char* language;
        const char* used;
    } cases[] = {
        {"tag and language",
         {"USERDUP.DEU", "USERDUP", "USER.DEU", "USER"},
         kFailDuplicate,
         ".DEU",
         "USERDUP.DEU"},
        {"tag", {"USERDUP", "USER.DEU", "USER"}, kFailDuplicate, ".DEU", "USERDUP"},
        {"language", {"USER.DEU", "USER", "USERERR"}, kFailDuplicate, ".DEU", "USER.DEU"},
        {"base", {"USER", "USERERR"}, kFailDuplicate, ".DEU", "USER"},
        {"a passed upload has no tag", {"USERDUP", "USER"}, 1, "", "USER"},
        {"a language that is no extension", {"USERDEU", "USER"}, 1, "DEU", "USER"},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Templates of the previous case would otherwise still be found and could win.
        fs::remove_all(tmp / "tpl");
        fs::create_directories(tmp / "tpl");
        // Each file has its own name as the text of both bodies, so the message itself tells which
        // template was used, whatever the result.
        for (const std::string& file : c.files)
            writeFile(tmp / ("tpl/" + file), "BEGIN_PASS_MSG\r\n" + file +
                                                 "\r\nEND_PASS_MSG\r\nBEGIN_FAIL_MSG\r\n" + file +
                                                 "\r\nEND_FAIL_MSG\r\n");
        onlineUser().language = c.language;
        entry.result = c.result;
        EXPECT_EQ(insertMessage(tmp / "tpl/USER", "JOHN", entry, desc), 0);
        // Each case causes exactly one call, so the counter keeps step with the script's
        // numbering.
        EXPECT_EQ(message(++call), std::string(c.used) + "\r\n");
    }
}

// The caller's name is the caller's own text: whatever it holds, it is one argument,
// never part of the command, never a token for a later value.
TEST_F(MessagesTest, AHostileUserNameIsOneArgumentAndChangesNothing) {
    writeFile(tmp / "USER", "BEGIN_PASS_MSG\r\nhello @USER@\r\nEND_PASS_MSG\r\n");
    // Whatever a shell would have made of the names happens here, where the test looks.
    const fs::path before = fs::current_path();
    // The names hold relative file names, so anything run by mistake would create them in this
    // directory, where the last loop looks.
    fs::current_path(tmp.path());
    // These hold quotes, command substitution, separators, redirection, template tokens, an option
    // and double blanks. None is longer than the 35 characters an addressee may have, so each must
    // arrive whole.
    const std::vector<std::string> names = {"JOHN \"$(touch P1)\"; touch P2 #",
                                            "@MSG@ `touch P3` @TO@",
                                            "'; touch P4; echo '",
                                            "A | touch P5 > P6",
                                            "-rf --help",
                                            "NAME WITH  TWO  BLANKS"};
    int call = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The name travels on two ways: as the addressee argument and, through the online user, as
        // @USER@ in the text. Both must give it unchanged.
        onlineUser().userName = name;
        EXPECT_EQ(insertMessage(tmp / "USER", name, entry, desc), 0);
        EXPECT_EQ(args(++call),
                  "[0]\n[" + name + "]\n[Korvane]\n[" + tmp.path() + "data/$MSG0002]\n");
        EXPECT_EQ(message(call), "hello " + name + "\r\n");
    }
    fs::current_path(before);
    for (const char* file : {"P1", "P2", "P3", "P4", "P5", "P6"})
        EXPECT_FALSE(fs::exists(tmp / file)) << file;
}

// Addressee, sender and option text have the widths the message base holds: a longer one
// from the template or the drop file is cut, an empty one keeps its default.
TEST_F(MessagesTest, HeaderValuesAreCutToTheirWidths) {
    // 60 characters exceed each limit: the addressee is cut to 35, sender and option text to 31.
    // The conference number is too large for an integer and falls back to 0.
    const std::string longText(60, 'N');
    writeFile(tmp / "USER", "MSG_TO_NAME " + longText + "\r\nMSG_FROM_NAME " + longText +
                                "\r\nMSG_OPT " + longText +
                                "\r\nMSG_CONF 99999999999999999999\r\n"
                                "BEGIN_PASS_MSG\r\nbody\r\n");
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN", entry, desc), 0);
    EXPECT_EQ(args(1), "[0]\n[" + longText.substr(0, 35) + "]\n[" + longText.substr(0, 31) +
                           "]\n[" + tmp.path() + "data/$MSG0002]\n[" + longText.substr(0, 31) +
                           "]\n");
    writeFile(tmp / "USER",
              "MSG_TO_NAME   \r\nMSG_FROM_NAME\r\nMSG_CONF 7\r\nBEGIN_PASS_MSG\r\nbody\r\n");
    // The template's addressee is blank here, so the name from the call is used, and the limit of
    // 35 applies to that one too.
    EXPECT_EQ(insertMessage(tmp / "USER", longText, entry, desc), 0);
    EXPECT_EQ(args(2), "[7]\n[" + longText.substr(0, 35) + "]\n[Korvane]\n[" + tmp.path() +
                           "data/$MSG0002]\n");

    MessageHeader header;
    // Only the blank at the end is dropped; the one inside the name stays.
    readMessageHeaderLine("MSG_TO_NAME\tSOMEONE ELSE ", header);
    readMessageHeaderLine("MSG_OPT", header);
    EXPECT_EQ(header.to, "SOMEONE ELSE");
    EXPECT_EQ(header.option, "");
}

TEST_F(MessagesTest, NoAddresseeNoTemplateOrNoWorkFile) {
    writeFile(tmp / "USER", "BEGIN_PASS_MSG\r\nbody\r\n");
    // A missing addressee is logged but returns 0; a template that is named but absent, or a work
    // file that cannot be created, has a code of its own.
    EXPECT_EQ(insertMessage(tmp / "USER", "", entry, desc), 0);
    EXPECT_FALSE(called(1));
    EXPECT_NE(logText().find("no addressee"), std::string::npos);

    EXPECT_EQ(insertMessage(tmp / "NOSUCH", "JOHN", entry, desc), kMessageNoTemplate);
    EXPECT_NE(logText().find("message template"), std::string::npos) << logText();
    // The directory does not exist, so the work file cannot be written, and the program must not
    // be started without it.
    config().dataWorkDir = tmp / "no-such-dir/";
    EXPECT_EQ(insertMessage(tmp / "USER", "JOHN", entry, desc), kMessageNoWorkFile);
    EXPECT_FALSE(called(1));
}

TEST_F(MessagesTest, TheCallerAndThenTheSysopGetTheirMessages) {
    writeFile(tmp / "USER", "BEGIN_PASS_MSG\r\nto the caller\r\n");
    writeFile(tmp / "SYSOP", "BEGIN_PASS_MSG\r\nto the sysop\r\n");
    config().userMessageTemplate = tmp / "USER";
    config().sysopMessageTemplate = tmp / "SYSOP";
    onlineUser().userName = "JANE DOE";
    FileEntry second = entry;
    second.result = kFailUnpack;
    // Two uploads still give one message to each addressee. The first entry picks the body: the
    // templates have no fail body, so going by the second one would send nothing.
    insertMessages({entry, second}, desc);
    EXPECT_NE(args(1).find("[JANE DOE]"), std::string::npos);
    EXPECT_EQ(message(1), "to the caller\r\n");
    EXPECT_NE(args(2).find("[SYSOP]"), std::string::npos);
    EXPECT_EQ(message(2), "to the sysop\r\n");

    // A local run tells the message base only when local uploads are to be told.
    runState().localMode = true;
    onlineUser().userName = "LOCAL UPLOAD";
    insertMessages({entry}, desc);
    EXPECT_FALSE(called(3));
    config().localUploadMessage = 1;
    insertMessages({entry}, desc);
    EXPECT_NE(args(3).find("[LOCAL UPLOAD]"), std::string::npos);
    EXPECT_NE(args(4).find("[SYSOP]"), std::string::npos);
}

}  // namespace
}  // namespace krv
