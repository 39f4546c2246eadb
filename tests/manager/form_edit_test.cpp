// Every configuration form: typed values reach the record on F10 exactly in the fields
// typed into (and the values they imply), and Esc changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "form_fixture.h"

namespace krv::test {
namespace {

// Types into a form through scripted keys and compares the encoded record with a copy on which the
// case has made its expected changes. Each entry of the table names a form, the texts to type and
// a function that applies their effect to that copy. The single parameterised test runs every
// entry twice on one board, first left with Esc and then with F10. A change the expect function
// does not make must not appear in any field of the record, so side effects of a typed value have
// to be listed there as well.
struct EditCase {
    const char* name;
    char form;
    Typed typed;
    std::function<void(ConfigRecord&, const std::string& home)> expect;
};

// googletest calls this to print the parameter; without it a failure would show the struct as raw
// bytes.
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

// The typed fields need not be in tab order: keysFor steps down and wraps round from the last
// field to the first. It empties a field before typing, so an empty text means that the field is
// cleared.
const EditCase kEditCases[] = {
    {"GeneralOptions",
     'A',
     {{"errorDisposition", "K"},
      {"logFile", "/tmp/new.log"},
      {"diskBufferSize", "12"},
      {"swapMode", "N"},
      {"textEditor", "vi @FILE@"}},
     [](ConfigRecord& c, const std::string&) {
         c.errorDisposition = 2;
         c.logFile = "/TMP/NEW.LOG";  // a file-name field is upper case
         // Typed as 12 and stored multiplied by 1024.
         c.diskBufferSize = 12288;
         // Not typed: it follows from the new buffer size, and would show up as an unexpected
         // difference if left out here.
         c.dbRecordsPerRead = 1024;
         c.swapMode = 0xF0;
         c.textEditor = "vi @FILE@";  // any characters, as typed
     }},
    {"Filters",
     'C',
     {{"processList", ""}, {"minUploadK", "5"}, {"maxUploadK", "900"}},
     [](ConfigRecord& c, const std::string&) {
         c.processList = "";
         // Stored as typed, unlike the buffer size above: this field's unit is the same on the
         // form and in the record.
         c.minUploadK = 5;
         c.maxUploadK = 900;
     }},
    {"ArchiveProcessing",
     'D',
     {{"nestedArchives", "N"}, {"convertSecuredArj", "Y"}, {"commentTemplate", ""}},
     [](ConfigRecord& c, const std::string&) {
         c.nestedArchives = 0;
         c.convertSecuredArj = 1;
         c.commentTemplate = "";
     }},
    {"DupChecking",
     'G',
     {{"dupTotalLimit", "60"}, {"dupExecLimit", "7"}},
     [](ConfigRecord& c, const std::string&) {
         c.dupTotalLimit = 60;
         c.dupExecLimit = 7;
     }},
    {"AgeChecking",
     'H',
     {{"ageCheckMode", "s"}, {"defaultAgeLimit", "48"}},
     [](ConfigRecord& c, const std::string&) {
         // Typed as a small s, so this also checks that the form takes lower case. The field goes
         // on by itself after its one character, which keysFor allows for before it moves to the
         // next one.
         c.ageCheckMode = 3;
         c.defaultAgeLimit = 48;
     }},
    {"AdProcessing",
     'I',
     {{"removeAds", "N"}, {"adInsertFile", ""}},
     [](ConfigRecord& c, const std::string&) { c.removeAds = 0; }},
    {"ImageTesting",
     'J',
     {{"jpegMinColors", "16"},
      {"gifTesterCommand", "giftest @FILE@"},
      {"gifTesterRunTime", "B"},
      {"jpegTesterErrorlevel", "3"}},
     [](ConfigRecord& c, const std::string&) {
         c.jpegMinColors = 16;
         c.gifTesterCommand = "giftest @FILE@";
         c.gifTesterRunTime = 3;
         c.jpegTesterErrorlevel = 3;
     }},
    {"Descriptions",
     'K',
     {{"internalDescFirst", "O"}, {"maxDescLines", "20"}, {"imageInfoFormat", "(@GWID@x@GHGT@)"}},
     [](ConfigRecord& c, const std::string&) {
         c.internalDescFirst = 0;
         c.maxDescLines = 20;
         c.imageInfoFormat = "(@GWID@x@GHGT@)";
     }},
    {"OnlineTesting",
     'L',
     {{"onlineTestMode", "S"}, {"maxSlowModeSize", "100"}, {"highSpeedLimit", "14400"}},
     [](ConfigRecord& c, const std::string&) {
         c.onlineTestMode = 3;
         // 100 on the form is 100 * 1024 in the record.
         c.maxSlowModeSize = 102400;
         c.highSpeedLimit = 14400;
     }},
    {"Messages",
     'M',
     {{"localUploadMessage", "Y"}, {"messageInsertWindow", "Y"}, {"messageInsertErrorlevel", "2"}},
     [](ConfigRecord& c, const std::string&) {
         c.localUploadMessage = 1;
         c.messageInsertWindow = 1;
         c.messageInsertErrorlevel = 2;
     }},
    {"Advanced",
     'O',
     {{"failedSemaphore", "fail.sem"},
      {"dropFileFormat", "D"},
      {"secondaryMarker", "43"},
      {"dateOrder", "dd.mm.yy"},
      {"timeSeparator", "HH.MM.SS"}},
     [](ConfigRecord& c, const std::string&) {
         c.failedSemaphore = "FAIL.SEM";
         c.dropFileFormat = 2;
         // The form takes the character's code, and 43 is '+'.
         c.secondaryMarker = '+';
         // The one text dd.mm.yy sets both the order and the separator on the next line.
         c.dateOrder = 1;
         c.dateSeparator = '.';
         c.timeSeparator = '.';
     }},
};

class FormEdit : public FormBoard, public ::testing::WithParamInterface<EditCase> {};

TEST_P(FormEdit, F10StoresExactlyTheTypedFieldsAndEscNothing) {
    const EditCase& c = GetParam();
    const ConfigRecord before = config();

    // Esc goes first, while the record and the changed mark are still untouched; after the F10
    // pass neither check could hold.
    edit(c.form, c.typed, ui::kKeyEsc);
    EXPECT_EQ(encodeConfig(config()), encodeConfig(before)) << "Esc changed the record";
    EXPECT_TRUE(managerState().configUnchanged);

    edit(c.form, c.typed, ui::kKeyF10);
    ConfigRecord expected = before;
    c.expect(expected, home);
    const std::vector<std::uint8_t> got = encodeConfig(config());
    const std::vector<std::uint8_t> want = encodeConfig(expected);
    // Comparing field by field names the one that differs. A field with several elements is
    // compared as a whole: width 2 and count 3 cover 6 bytes from its offset.
    for (const FieldDef& f : configFields()) {
        const auto begin = static_cast<std::size_t>(f.offset);
        const auto end = begin + static_cast<std::size_t>(f.width * f.count);
        EXPECT_TRUE(std::equal(got.begin() + begin, got.begin() + end, want.begin() + begin))
            << f.name << " differs";
    }
    EXPECT_FALSE(managerState().configUnchanged);
    // The defaults of a new board pass every check, and so do these values.
    EXPECT_EQ(problems(), std::vector<std::string>{}) << logText();
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, FormEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::test
