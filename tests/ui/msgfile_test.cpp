/*
 * Checks the reader of message files and the comparison of printf formats with argument kinds. The
 * loaded file is state shared by the whole process: loadMessageFile fills it, messageText,
 * helpTitle and helpTopic look entries up by number, and messageFileProblems lists the rejected
 * lines. messageFormat hands out a text from the file only if its conversions fit the caller's
 * arguments. A mismatch leaves a warning, which takeFormatWarning returns once and clears.
 */
#include "ui/msgfile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace krv::ui {
namespace {

class MessageFileTest : public ::testing::Test {
  protected:
    // The loaded file and an untaken warning both outlive a test, so they are cleared here;
    // otherwise the next test could see them.
    void TearDown() override {
        unloadMessageFile();
        takeFormatWarning();
    }
    bool load(const std::string& content) {
        test::writeFile(dir_ / "KRVSM.HLP", content);
        return loadMessageFile(dir_ / "KRVSM.HLP");
    }
    test::TempDir dir_;
};

TEST_F(MessageFileTest, MissingFileYieldsTheFixedText) {
    EXPECT_FALSE(loadMessageFile(dir_ / "NONE.HLP"));
    EXPECT_EQ(messageText(0xEFFE), "Error: No Default Message File Found");
    EXPECT_EQ(messageText(0xEC01), kNoMessageFile);
    EXPECT_EQ(helpTopic(0x0101), "");
    // A later failed load forgets an earlier good one.
    ASSERT_TRUE(load("MSG 0001 \"one\"\n"));
    EXPECT_FALSE(loadMessageFile(dir_ / "NONE.HLP"));
    EXPECT_EQ(messageText(1), kNoMessageFile);
}

TEST_F(MessageFileTest, ShippedFileCarriesTheVersionTag) {
    ASSERT_TRUE(loadMessageFile(std::string(KRV_BIN_DIR) + "/KRVSM.HLP"));
    EXPECT_EQ(messageText(0xEFFE), "H227 ");
    // Comparing with an empty vector makes a failure print the problem lines themselves.
    EXPECT_EQ(messageFileProblems(), std::vector<std::string>{});
    // The copy beside the programs is the same file.
    ASSERT_TRUE(loadMessageFile(test::binPath("KRVSM.HLP")));
    EXPECT_EQ(messageText(0xEFFE), "H227 ");
}

TEST_F(MessageFileTest, MessagesWithEscapesHelpTopicsAndComments) {
    ASSERT_TRUE(
        load("; a comment\r\n"
             "   ; an indented comment\n"
             "\n"
             "MSG EFFE \"H227 \"\n"
             "MSG ec01 \"Can't open the %s file\\n\"\r\n"
             "MSG 12 \"tab\\there \\\"quoted\\\" back\\\\slash \\x41\\xc4\\x7\"   \n"
             "MSG 0013 \"\"\n"
             "MSG 0014 \"semi ; colon\"\n"
             "HELP 0101 General options\n"
             "  Indented first line, kept as it is.\r\n"
             "\n"
             "MSG 0099 \"inside a topic this is text\"\n"
             "END\n"
             "HELP 0102\n"
             "END\n"));
    EXPECT_EQ(messageText(0xEFFE), "H227 ");
    // Numbers are hexadecimal in either case and may leave out leading zeros: "ec01" is 0xEC01 and
    // "12" is 0x0012.
    EXPECT_EQ(messageText(0xEC01), "Can't open the %s file\n");
    // One digit is enough after \x when no second one follows, so \x7 gives byte 0x07.
    EXPECT_EQ(messageText(0x0012), "tab\there \"quoted\" back\\slash A\xc4\x07");
    EXPECT_EQ(messageText(0x0013), "");
    EXPECT_EQ(messageText(0x0014), "semi ; colon");
    EXPECT_EQ(messageText(0x0099), "");  // it was help text, not a message
    EXPECT_EQ(messageText(0x7777), "");  // not in the file
    EXPECT_EQ(helpTitle(0x0101), "General options");
    // Topic lines lose their CR and are joined by LF with none at the end; the empty line between
    // them is kept.
    EXPECT_EQ(helpTopic(0x0101),
              "  Indented first line, kept as it is.\n\nMSG 0099 \"inside a topic this is text\"");
    // A topic without lines reads the same as one that is not in the file, so an empty result does
    // not tell the two apart.
    EXPECT_EQ(helpTopic(0x0102), "");
    EXPECT_EQ(helpTitle(0x0102), "");
    EXPECT_EQ(helpTopic(0x0103), "");
    EXPECT_EQ(messageFileProblems(), std::vector<std::string>{});
}

TEST_F(MessageFileTest, BadLinesAreReportedAndSkippedTheRestIsKept) {
    ASSERT_TRUE(
        load("MSG 0001 \"good\"\n"
             "MSG 0002 no quotes\n"
             "MSG 0003 \"unterminated\n"
             "MSG 0004 \"bad \\q escape\"\n"
             "MSG 0005 \"nul \\x00 inside\"\n"
             "MSG 12345 \"too long a number\"\n"
             "MSG G1 \"not hex\"\n"
             "MSG 0006 \"trailing\" junk\n"
             "MSG 0001 \"second of the same number\"\n"
             "MSGX 0007 \"unknown word\"\n"
             "MSG 0008 \"\\x\"\n"
             "MSG 0009 \"ends in a backslash\\\n"
             "MSG 000A \"last good\"\n"
             "HELP 0200 Never ended\n"
             "text\n"));
    EXPECT_EQ(messageText(0x0001), "good");
    EXPECT_EQ(messageText(0x000A), "last good");
    for (int n = 2; n <= 9; ++n) EXPECT_EQ(messageText(static_cast<std::uint16_t>(n)), "") << n;
    // The unfinished topic is reported but its text is kept, unlike the bad MSG lines, which are
    // dropped whole.
    EXPECT_EQ(helpTopic(0x0200), "text");
    auto problems = messageFileProblems();
    ASSERT_EQ(problems.size(), 12u);
    EXPECT_EQ(problems[0], "line 2: text must start with a double quote");
    EXPECT_EQ(problems[1], "line 3: text has no closing double quote");
    EXPECT_EQ(problems[2], "line 4: unknown escape \\q");
    EXPECT_EQ(problems[3], "line 5: \\x00 would end the text");
    EXPECT_EQ(problems[4], "line 6: message number longer than four hexadecimal digits");
    EXPECT_EQ(problems[5], "line 7: bad message number");
    EXPECT_EQ(problems[6], "line 8: text after the closing double quote");
    EXPECT_EQ(problems[7], "line 9: message 0001 given twice; the first is kept");
    EXPECT_EQ(problems[8], "line 10: not a MSG, HELP or comment line");
    EXPECT_EQ(problems[9], "line 11: \\x without hexadecimal digits");
    EXPECT_EQ(problems[10], "line 12: text has no closing double quote");
    EXPECT_EQ(problems[11], "line 14: help topic without END line");
}

// The kinds string has one letter for each argument, in order, and the format must use them all up
// exactly. Letters d, u, x and c are interchangeable because short and char arguments are passed
// as int; l needs the l length and s a plain %s. %n is refused because it writes through its
// argument.
TEST(FormatMatches, ConversionsAgainstArgumentKinds) {
    struct Case {
        const char* format;
        const char* kinds;
        bool ok;
    };
    // A * takes an int argument of its own ahead of the value: "%.3s %5.2d %-.*s" consumes s, d,
    // then d for the precision and s for the text, so "sdds" fits and "sddds" has one too many.
    // Fixed widths are accepted up to 1024.
    const Case cases[] = {
        {"plain text", "", true},
        {"plain text", "s", false},  // too few conversions
        {"%s", "", false},           // too many
        {"100%% done", "", true},
        {"%s and %s", "ss", true},
        {"%s and %d", "ds", false},  // order matters
        {"%d %i %u %x %X %o", "dddddd", true},
        {"%x %u %d", "xud", true},
        {"%u", "d", true},
        {"%c", "c", true},
        {"%d", "c", true},  // a char is passed as an int
        {"%c", "d", true},
        {"%s", "d", false},
        {"%d", "s", false},
        {"%ld %lu %lx", "lll", true},
        {"%d", "l", false},  // width mismatch
        {"%ld", "d", false},
        {"%hd %hhx %hu", "dxu", true},
        {"%hd", "l", false},
        {"%ls", "s", false},
        {"%lc", "c", false},
        {"%lld", "l", false},
        {"%-30s|%08lX|%+5d|% d|%#x", "slddx", true},
        {"%.3s %5.2d %-.*s", "sddds", false},
        {"%.3s %5.2d %-.*s", "sdds", true},
        {"%*d", "dd", true},
        {"%*d", "d", false},
        {"%*d", "sd", false},
        {"%.*s", "ds", true},
        {"%n", "d", false},
        {"%hn", "d", false},
        {"%p", "l", false},
        {"%f", "d", false},
        {"%e %g %a", "ddd", false},
        {"%m", "", false},
        {"%q", "d", false},
        {"%1$s", "s", false},
        {"%5%", "", false},
        {"trailing %", "", false},
        {"%-", "d", false},
        {"%1025d", "d", false},
        {"%1024d", "d", true},
        {"%.99999999999s", "s", false},
        {"%d", "z", false},  // unknown kind letter
        {"%Lf", "d", false},
        {"%zd %jd %td", "ddd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatMatches(c.format, c.kinds), c.ok) << c.format << " / " << c.kinds;
    }
    EXPECT_TRUE(formatMatches("", nullptr));
    // Null kinds mean no arguments, so a format with any conversion fails.
    EXPECT_FALSE(formatMatches("%d", nullptr));
}

TEST_F(MessageFileTest, MessageFormatFallsBackWithAWarning) {
    ASSERT_TRUE(
        load("MSG EC01 \"Can't open the %s file\"\n"
             "MSG EC07 \"Stream error %d on %s\"\n"
             "MSG E130 \"Filter list %n\"\n"
             "MSG E131 \"List %s\"\n"));
    EXPECT_EQ(messageFormat(0xEC01, "s", "built-in %s"), "Can't open the %s file");
    EXPECT_EQ(takeFormatWarning(), "");

    // The file's text takes an int and then a string, but the caller passes them the other way
    // round. Using it would make printf read a pointer as a number, so the built-in text is
    // returned.
    EXPECT_EQ(messageFormat(0xEC07, "sd", "built-in %s %d"), "built-in %s %d");
    EXPECT_EQ(takeFormatWarning(),
              "Message EC07 does not fit its arguments (sd); built-in text used");
    EXPECT_EQ(takeFormatWarning(), "");  // taken once

    EXPECT_EQ(messageFormat(0xE130, "s", "Can't open filter list '%s'"),
              "Can't open filter list '%s'");
    EXPECT_NE(takeFormatWarning(), "");
    EXPECT_EQ(messageFormat(0xE131, "", "no args"), "no args");
    // Taking the warning after each mismatch leaves none behind to be mistaken for the next one.
    EXPECT_NE(takeFormatWarning(), "");

    EXPECT_EQ(messageFormat(0xE999, "", "fallback"), "fallback");
    EXPECT_EQ(takeFormatWarning(), "Message E999 is not in the message file; built-in text used");

    // Without a file the fixed text stands for every message; it takes no arguments.
    unloadMessageFile();
    EXPECT_EQ(messageFormat(0xEC03, "", "stamp"), kNoMessageFile);
    // The fixed text has no conversions, so it does not fit a caller that passes a string; the
    // built-in format is used and a warning is left.
    EXPECT_EQ(messageFormat(0xEC01, "s", "Can't open %s"), "Can't open %s");
    EXPECT_NE(takeFormatWarning(), "");
}

}  // namespace
}  // namespace krv::ui
