// The checks after F10, each provoked once: the problems reported, in their order, and
// what the check leaves in the record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "form_fixture.h"
#include "platform/path.h"

namespace krv::test {
namespace {

// Paths typed into a form come back upper-cased; the home directory in them too.
std::string up(const std::string& home, const std::string& name) {
    // The directory and the name are joined first, so "/tmp/b/" and "WORK/" give "/TMP/B/WORK/".
    // Use this only for paths that went through a form; values the board set itself keep their
    // case.
    return platform::upperCase(home + name);
}

// One row is one test. Its parts are functions that take the home directory because the table is
// built before a fixture exists, and the directory is known only once the test runs.
struct CheckCase {
    // This becomes the end of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    char form;
    // Before the form opens: the record and the board (`home`) as the case needs them.
    std::function<void(ConfigRecord&, const std::string& home)> setup;
    std::function<Typed(const std::string& home)> typed;
    // The list is compared as a whole, so order and number count, and an empty list demands that
    // nothing at all is reported.
    std::function<std::vector<std::string>(const std::string& home)> reported;
    // What the record holds afterwards, when the check changes or keeps something.
    std::function<void(const ConfigRecord&, const std::string& home)> after = nullptr;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

const auto kNoSetup = [](ConfigRecord&, const std::string&) {};
// With nothing typed the form is only opened and kept with F10, so the check judges the values
// that the setup left in the record.
Typed none(const std::string&) {
    return {};
}

const CheckCase kCheckCases[] = {
    // A - General options
    {"DataWorkDirEmpty", 'A', kNoSetup,
     [](const std::string&) {
         // An empty directory gets its own message and only that one; the full path rule is not
         // reported on top of it.
         return Typed{{"dataWorkDir", ""}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : A data work subdirectory must be given"};
     }},
    {"WorkDirVariableUnset", 'A', kNoSetup,
     [](const std::string&) {
         // A name between percent signs refers to an environment variable. This one must stay
         // unset in the whole test process, so no other row may set it.
         return Typed{{"dataWorkDir", "%KRVFORMS_UNSET%"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The environment variable KRVFORMS_UNSET is not set"};
     }},
    {"WorkDirVariableNotAFullPath", 'A',
     [](ConfigRecord&, const std::string&) { setenv("KRVFORMS_REL", "work/here", 1); },
     [](const std::string&) {
         // The setup gives the variable the value "work/here", so the lookup succeeds and only the
         // missing leading slash is reported. The variable stays set for the rest of the process,
         // which is why its name differs from the one in the row above.
         return Typed{{"archiveWorkDir", "%KRVFORMS_REL%"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The environment variable KRVFORMS_REL does not hold a full path (from /)"};
     }},
    {"WorkDirNotAFullPath", 'A', kNoSetup,
     [](const std::string&) {
         // The text is upper-cased and gets its closing slash before the check looks at it, so the
         // message and the record both hold 'DATA/'. The error does not bring the old value back.
         return Typed{{"dataWorkDir", "data"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The work subdirectory 'DATA/' must be a full path (from /) of at most 30 "
             "characters with its closing /"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.dataWorkDir, "DATA/"); }},
    {"WorkDirGetsItsSlash", 'A', kNoSetup,
     [](const std::string& home) {
         // The closing slash is left out on purpose, and the check adds it. The row needs a short
         // home directory: with the five characters of "WORK/" it must stay within the 30 allowed.
         return Typed{{"archiveWorkDir", home + "work"}};
     },
     [](const std::string&) { return std::vector<std::string>{}; },
     [](const ConfigRecord& c, const std::string& home) {
         EXPECT_EQ(c.archiveWorkDir, up(home, "WORK/"));
     }},
    {"WorkDirWithoutRoomForItsSlash", 'A', kNoSetup,
     [](const std::string&) {
         // One slash and 29 letters make exactly 30 characters, which fit the field, but the
         // closing slash would be the 31st. The value is refused as a whole, and the message
         // quotes it without the slash.
         return Typed{{"archiveWorkDir", "/" + std::string(29, 'w')}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : The work subdirectory '/" + std::string(29, 'W') +
                                         "' must be a full path (from /) of at most 30 "
                                         "characters with its closing /"};
     },
     [](const ConfigRecord& c, const std::string& home) {
         // The home directory keeps its case here because this path was set by the board and never
         // replaced by the typed one.
         EXPECT_EQ(c.archiveWorkDir, home + "WORK/");  // the value it had, not a cut one
     }},
    {"BufferTooSmall", 'A', kNoSetup,
     [](const std::string&) {
         // 4 K is below the minimum but fits the record, so it is reported and still stored as 4 *
         // 1024 = 4096. Only a value too large for the record is dropped.
         return Typed{{"diskBufferSize", "4"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The disk read buffer size must be 8 to 16 K; a larger value is not stored"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.diskBufferSize, 4096); }},
    {"DownloadTxtMissing", 'A', kNoSetup,
     [](const std::string& home) {
         return Typed{{"downloadTxtFile", home + "DL.TXT"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : Can't open the DOWNLOAD.TXT file"};
     }},
    // C - Filters and TCANs
    {"FilterListMissing", 'C', kNoSetup,
     [](const std::string& home) {
         return Typed{{"exclusionList", home + "GONE.LST"}};
     },
     [](const std::string& home) {
         // The message quotes the path as the form kept it, in upper case, and not as it was
         // typed.
         return std::vector<std::string>{"ERROR : Can't open the filter list '" +
                                         up(home, "GONE.LST") + "'"};
     }},
    {"TcanListMissing", 'C', kNoSetup,
     [](const std::string& home) {
         return Typed{{"descTcanFile", home + "GONE.TCN"}};
     },
     [](const std::string& home) {
         return std::vector<std::string>{"ERROR : Can't open the TCAN list '" +
                                         up(home, "GONE.TCN") + "'"};
     }},
    // D - Archive processing
    {"CommentTemplateMissing", 'D', kNoSetup,
     [](const std::string& home) {
         return Typed{{"commentTemplate", home + "GONE.TPL"}};
     },
     [](const std::string& home) {
         return std::vector<std::string>{"ERROR : Can't open the comment template '" +
                                         up(home, "GONE.TPL") + "'"};
     }},
    // G - duplicate checking parameters
    {"IndexKindChanged", 'G', kNoSetup,
     [](const std::string&) {
         // The board starts with the other index kind, so Y is a real change. The result is a
         // warning, since the setting itself is valid and only the database has to follow it.
         return Typed{{"highPerfIndex", "Y"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "WARNING : The index kind changed: compile the duplication database before the "
             "next run"};
     }},
    {"DupLimitsOutOfRange", 'G', kNoSetup,
     [](const std::string&) {
         // 0 and 100 lie just outside the range of 1 to 99, one at each end. Both limits are
         // checked even when the first one fails, the total before the executable limit.
         return Typed{{"dupTotalLimit", "0"}, {"dupExecLimit", "100"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The default total duplication limit must be 1 to 99 percent",
             "ERROR : The default executable duplication limit must be 1 to 99 percent"};
     }},
    {"InternalDatabaseMissing", 'G',
     [](ConfigRecord& c, const std::string& home) {
         c.zdcsDir = home;
         // The record names these two files, so without them both opens fail. The database is
         // reported before its index.
         std::filesystem::remove(home + "DATABASE.DB");
         std::filesystem::remove(home + "DATABASE.IDX");
     },
     none,
     [](const std::string&) {
         return std::vector<std::string>{"WARNING : Can't open the duplication database (db/cfg)",
                                         "WARNING : Can't open the duplication database (idx/cfg)"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.zdcsDir, ""); }},
    {"ZdcsDirectoryMissing", 'G', kNoSetup,
     [](const std::string& home) {
         // Z selects the ZDCS directory in place of the internal database. The path is a full one
         // and gets its closing slash, so only the change to the directory can fail.
         return Typed{{"dupCheckMode", "Z"}, {"zdcsDir", home + "NOWHERE"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : Can't change to the ZDCS subdirectory"};
     },
     // Switching to ZDCS leaves the internal database's names behind, check or not.
     [](const ConfigRecord& c, const std::string& home) {
         EXPECT_EQ(c.zdcsDir, up(home, "NOWHERE/"));
         EXPECT_EQ(c.dupDatabase, "");
         EXPECT_EQ(c.dupIndex, "");
         EXPECT_EQ(c.highPerfIndex, 0);
     }},
    {"ZdcsDirectoryNotAFullPath", 'G',
     [](ConfigRecord& c, const std::string&) { c.highPerfIndex = 1; },
     [](const std::string&) {
         // A relative path breaks the first rule, yet the check goes on and tries the directory
         // too, so two errors come out. The setup turns the index option on to make its reset to 0
         // visible.
         return Typed{{"dupCheckMode", "Z"}, {"zdcsDir", "zdcs"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The ZDCS subdirectory must be a full path (from /) of at most 30 "
             "characters with its closing /",
             "ERROR : Can't change to the ZDCS subdirectory"};
     },
     [](const ConfigRecord& c, const std::string&) {
         EXPECT_EQ(c.zdcsDir, "ZDCS/");
         EXPECT_EQ(c.highPerfIndex, 0);
     }},
    {"ZdcsDirectoryFound", 'G', kNoSetup,
     [](const std::string& home) {
         // The home directory exists and is a full path with its closing slash, so this is the row
         // in which ZDCS passes both checks.
         return Typed{{"dupCheckMode", "Z"}, {"zdcsDir", home}};
     },
     [](const std::string&) { return std::vector<std::string>{}; }},
    {"NoneChecksNothing", 'G',
     [](ConfigRecord& c, const std::string&) {
         // A relative directory and a limit of 0 would each be reported in the modes that use
         // them. Here they show that N skips those checks.
         c.zdcsDir = "zdcs";
         c.dupTotalLimit = 0;
     },
     [](const std::string&) {
         // Setting the index option to Y raises a warning in the IndexKindChanged row, but not
         // when duplicate checking is off.
         return Typed{{"dupCheckMode", "N"}, {"highPerfIndex", "Y"}};
     },
     [](const std::string&) { return std::vector<std::string>{}; },
     [](const ConfigRecord& c, const std::string& home) {
         // Mode N clears neither side: the directory stays as the setup wrote it, in lower case
         // because it was not typed, and the internal database's names stay as well.
         EXPECT_EQ(c.zdcsDir, "zdcs");
         EXPECT_EQ(c.dupDatabase, home + "DATABASE.DB");
         EXPECT_EQ(c.dupIndex, home + "DATABASE.IDX");
     }},
    // H - Age checking
    {"NegativeAgeLimit", 'H', [](ConfigRecord& c, const std::string&) { c.defaultAgeLimit = -3; },
     none,
     [](const std::string&) {
         // The -3 comes from the setup and nothing is typed. The check reports it but does not
         // correct it, so the record still holds -3 afterwards.
         return std::vector<std::string>{"ERROR : The default age limit must not be negative"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.defaultAgeLimit, -3); }},
    // I - BBS ad processing parameters
    {"AdDatabaseMissing", 'I', kNoSetup,
     [](const std::string& home) {
         return Typed{{"adDatabase", home + "GONE.DB"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : Can't find the BBS ad detection database"};
     }},
    {"AdFileMissing", 'I', kNoSetup,
     [](const std::string& home) {
         // With ad removal off and the database name empty, the database is not reported, which
         // leaves the missing insert file as the single problem.
         return Typed{{"removeAds", "N"}, {"adDatabase", ""}, {"adInsertFile", home + "AD.TXT"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : Can't find the BBS ad file to insert"};
     }},
    // J - GIF/JPEG file testing
    {"NoPictureMinimums", 'J', kNoSetup,
     [](const std::string&) {
         // A minimum of 0 sets no limit. All six are cleared, and the result is one warning for
         // each picture format and not one for each field, GIF first.
         return Typed{{"gifMinWidth", "0"},  {"gifMinHeight", "0"},  {"gifMinColors", "0"},
                      {"jpegMinWidth", "0"}, {"jpegMinHeight", "0"}, {"jpegMinColors", "0"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "WARNING : No GIF minimums are set: every GIF picture passes the size check",
             "WARNING : No JPEG minimums are set: every JPEG picture passes the size check"};
     }},
    {"TesterCommands", 'J', kNoSetup,
     [](const std::string&) {
         // The first command breaks the rule on redirection, the second the one on length: the
         // program name counts as a word, so "jt" and its 11 arguments make 12.
         return Typed{{"gifTesterCommand", "gt @FILE@ > out"},
                      {"jpegTesterCommand", "jt 1 2 3 4 5 6 7 8 9 10 11"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The GIF tester command must not redirect its output ('>')",
             "ERROR : The JPEG tester command has more than 11 words"};
     }},
    {"EventTesterInSlowMode", 'J',
     [](ConfigRecord& c, const std::string&) { c.onlineTestMode = 3; },
     [](const std::string&) {
         // The setup selects mode 3, Slow, and E makes the tester run at Event time only. The two
         // settings are valid by themselves; the warning is about the pair.
         return Typed{{"jpegTesterRunTime", "E"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "WARNING : Online test mode Slow: a tester that runs at Event time only is not run "
             "online"};
     }},
    {"OnlineTesterInFastMode", 'J',
     [](ConfigRecord& c, const std::string&) { c.onlineTestMode = 1; },
     [](const std::string&) {
         // This is the opposite pair: mode 1, Fast, with a tester that runs Online only.
         return Typed{{"gifTesterRunTime", "O"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "WARNING : Online test mode Fast: a tester that runs Online only is never run"};
     }},
    {"TesterErrorlevelNeverReturned", 'J',
     [](ConfigRecord& c, const std::string&) { c.jpegTesterErrorlevel = 3; },
     [](const std::string&) {
         // 255 is the highest value accepted and 256 the first one refused. The setup stores 3 for
         // the JPEG tester so that the message and the record can show that the old value was kept
         // and not replaced by 0.
         return Typed{{"gifTesterErrorlevel", "255"}, {"jpegTesterErrorlevel", "256"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : Errorlevel 256 can never be returned (at most 255); the JPEG tester keeps "
             "errorlevel 3"};
     },
     [](const ConfigRecord& c, const std::string&) {
         EXPECT_EQ(c.gifTesterErrorlevel, 255);
         EXPECT_EQ(c.jpegTesterErrorlevel, 3);
     }},
    // K - Description processing
    {"NoDescriptionLines", 'K', kNoSetup,
     [](const std::string&) {
         return Typed{{"maxDescLines", "0"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The maximum number of description lines must be 1 to 40"};
     }},
    {"TooManyDescriptionLines", 'K', kNoSetup,
     [](const std::string&) {
         // 41 is the first value above the range. It fits the record, so it is stored in spite of
         // the error.
         return Typed{{"maxDescLines", "41"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The maximum number of description lines must be 1 to 40"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.maxDescLines, 41); }},
    // L - Online testing
    {"DisplayTemplateWithExtension", 'L',
     [](ConfigRecord&, const std::string& home) { writeFile(home + "HISPEED.PCB", "x"); },
     [](const std::string& home) {
         // The setup creates the file, so the extension is the only thing wrong with the name.
         return Typed{{"highSpeedTemplate", home + "HISPEED.PCB"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The display templates are named without an extension"};
     }},
    {"DisplayTemplateMissing", 'L', kNoSetup,
     [](const std::string& home) {
         return Typed{{"lowSpeedTemplate", home + "SLOW"}};
     },
     [](const std::string& home) {
         return std::vector<std::string>{"ERROR : Can't open the display template '" +
                                         up(home, "SLOW") + "'"};
     }},
    // M - Message processing
    {"MessageTemplateMissing", 'M', kNoSetup,
     [](const std::string& home) {
         // "OP" has no extension and is within the 5 characters allowed, so only the missing file
         // is reported.
         return Typed{{"sysopMessageTemplate", home + "OP"}};
     },
     [](const std::string& home) {
         return std::vector<std::string>{"ERROR : Can't open the message template '" +
                                         up(home, "OP") + "'"};
     }},
    {"MessageTemplateWithExtension", 'M',
     [](ConfigRecord&, const std::string& home) { writeFile(home + "USER.MSG", "x"); },
     [](const std::string& home) {
         // The file exists and "USER" is short enough, which leaves the extension as the only
         // fault.
         return Typed{{"userMessageTemplate", home + "USER.MSG"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The message templates are named without an extension"};
     }},
    {"MessageTemplateNameTooLong", 'M',
     [](ConfigRecord&, const std::string& home) { writeFile(home + "SYSOPS", "x"); },
     [](const std::string& home) {
         // "SYSOPS" has 6 characters, one more than allowed. The file exists, so the length alone
         // is reported.
         return Typed{{"sysopMessageTemplate", home + "SYSOPS"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : A message template's name must be at most 5 characters long"};
     }},
    {"NoInsertCommand", 'M', kNoSetup,
     [](const std::string&) {
         // Only the command is cleared. The error depends on the templates that the board has
         // already set in the record.
         return Typed{{"messageInsertCommand", ""}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : Message templates are set, but no message insertion command"};
     }},
    {"InsertCommandRedirected", 'M', kNoSetup,
     [](const std::string&) {
         return Typed{{"messageInsertCommand", "pcbmsg @MSG@ > log"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The msg insert command must not redirect its output ('>')"};
     }},
    {"InsertCommandTooLong", 'M', kNoSetup,
     [](const std::string&) {
         // The program name and 11 arguments make 12 words, one over the limit.
         return Typed{{"messageInsertCommand", "m 1 2 3 4 5 6 7 8 9 10 11"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{"ERROR : The msg insert command has more than 11 words"};
     }},
    {"InsertErrorlevelNeverReturned", 'M', kNoSetup,
     [](const std::string&) {
         // The refused number does not reach the record, so the errorlevel stays at 0, the value
         // the message names.
         return Typed{{"messageInsertErrorlevel", "999"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : Errorlevel 999 can never be returned (at most 255); the msg insert keeps "
             "errorlevel 0"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.messageInsertErrorlevel, 0); }},
    {"NoTemplatesNoCommandNeeded", 'M', kNoSetup,
     [](const std::string&) {
         // This is the counterpart of NoInsertCommand: with both templates cleared as well, the
         // empty command is no longer an error.
         return Typed{{"userMessageTemplate", ""},
                      {"sysopMessageTemplate", ""},
                      {"messageInsertCommand", ""}};
     },
     [](const std::string&) { return std::vector<std::string>{}; }},
    // O - Advanced options
    {"LineLengthTooShort", 'O', kNoSetup,
     [](const std::string&) {
         // 59 is one below the shortest length allowed; the next row types 181, one above the
         // longest.
         return Typed{{"maxDescLineLength", "59"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The maximum length of description lines must be 60 to 180"};
     }},
    {"LineLengthTooLong", 'O', kNoSetup,
     [](const std::string&) {
         return Typed{{"maxDescLineLength", "181"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The maximum length of description lines must be 60 to 180"};
     }},
    {"NoIndent", 'O', kNoSetup,
     [](const std::string&) {
         return Typed{{"secondaryIndent", "0"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : Secondary lines must be indented by at least 1 column"};
     }},
    {"BlankMarker", 'O', kNoSetup,
     [](const std::string&) {
         // 32 is the code of a space, just below the first one allowed. It fits a character, so it
         // is reported and stored all the same.
         return Typed{{"secondaryMarker", "32"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The secondary line marker must be a character code from 33 to 255; a code "
             "above 255 is not stored"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.secondaryMarker, ' '); }},
    {"NulMarker", 'O', kNoSetup,
     [](const std::string&) {
         // An empty text counts as the number 0, which is below 33 and so gets the same message as
         // a blank.
         return Typed{{"secondaryMarker", ""}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The secondary line marker must be a character code from 33 to 255; a code "
             "above 255 is not stored"};
     }},
    {"MarkerBeyondACharacter", 'O', kNoSetup,
     [](const std::string&) {
         // 300 does not fit a character. It is refused before it reaches the record, and the
         // marker stays the '|' it was.
         return Typed{{"secondaryMarker", "300"}};
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "ERROR : The secondary line marker must be a character code from 33 to 255; a code "
             "above 255 is not stored"};
     },
     [](const ConfigRecord& c, const std::string&) { EXPECT_EQ(c.secondaryMarker, '|'); }},
};

// GoogleTest builds a new fixture for each row, so what one case changes in the record does not
// reach the next.
class FormCheck : public FormBoard, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FormCheck, ReportsInItsOrderAndKeepsWhatTheCheckSays) {
    const CheckCase& c = GetParam();
    // The setup has to run before the form opens, because the form takes its texts from the record
    // at that moment.
    c.setup(config(), home);
    edit(c.form, c.typed(home), ui::kKeyF10);
    EXPECT_EQ(problems(), c.reported(home)) << logText();
    // The message file's texts take the arguments the checks pass.
    EXPECT_EQ(logText().find("does not fit its arguments"), std::string::npos) << logText();
    // Rows without a final check leave this function empty, and calling an empty std::function
    // would throw.
    if (c.after) c.after(config(), home);
}

// The row names replace the default numbers, so a failure reads as Forms/FormCheck with
// DataWorkDirEmpty at its end and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Forms, FormCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::test
