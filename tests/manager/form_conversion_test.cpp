// The conversions between stored values and the texts the forms edit, and the values
// that do not fit their field.
#include <gtest/gtest.h>

#include "form_fixture.h"

namespace krv::test {
namespace {

struct StoreCase {
    const char* field;
    std::string typed;
    // The result expected from storeFormText: false means the text was refused and the record must
    // stay as it was.
    bool stored;
    std::function<void(ConfigRecord&)> expect;  // on the record as it was
};

// The defaults come from the message file.
class FormStore : public ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a missing message file
        // shows up here and not as a row of wrong defaults.
        ASSERT_TRUE(ui::loadMessageFile(binPath("KRVSM.HLP")));
    }
};
using FormText = FormStore;

TEST_F(FormStore, TextsBecomeValuesOrAreRefused) {
    // K values are multiplied by 1024: 9 gives 9216 and 63 gives 64512, while 64 would give 65536.
    // For the code fields, an empty text gives the field's default.
    const StoreCase cases[] = {
        {"diskBufferSize", "9", true, [](ConfigRecord& c) { c.diskBufferSize = 9216; }},
        {"diskBufferSize", "63", true, [](ConfigRecord& c) { c.diskBufferSize = 64512; }},
        // 64 K is one more than 16 bits hold: refused, not stored as 0.
        {"diskBufferSize", "64", false, nullptr},
        {"swapMode", "A", true, [](ConfigRecord& c) { c.swapMode = 0xFF; }},
        {"swapMode", "", true, [](ConfigRecord& c) { c.swapMode = 0xFF; }},
        {"swapMode", "X", true, [](ConfigRecord& c) { c.swapMode = 1; }},
        {"errorDisposition", "", true, [](ConfigRecord& c) { c.errorDisposition = 2; }},
        {"verboseLog", "T", true, [](ConfigRecord& c) { c.verboseLog = 0; }},
        {"dupCheckMode", "", true, [](ConfigRecord& c) { c.dupCheckMode = 2; }},
        {"onlineTestMode", "", true, [](ConfigRecord& c) { c.onlineTestMode = 3; }},
        {"dropFileFormat", "", true, [](ConfigRecord& c) { c.dropFileFormat = 2; }},
        {"internalDescFirst", "", true, [](ConfigRecord& c) { c.internalDescFirst = 0; }},
        {"nestedArchives", "", true, [](ConfigRecord& c) { c.nestedArchives = 0; }},
        {"maxNormalModeSize", "9999", true,
         [](ConfigRecord& c) { c.maxNormalModeSize = 9999 * 1024; }},
        {"highSpeedLimit", "99999", true, [](ConfigRecord& c) { c.highSpeedLimit = 99999; }},
        {"defaultAgeLimit", "", true, [](ConfigRecord& c) { c.defaultAgeLimit = 0; }},
        {"secondaryMarker", "255", true, [](ConfigRecord& c) { c.secondaryMarker = '\xFF'; }},
        {"secondaryMarker", "256", false, nullptr},
        {"dateOrder", "DD.MM.YY", true,
         [](ConfigRecord& c) {
             // The first letter chooses the order and the third character is taken as the
             // separator, here D for day first and a dot.
             c.dateOrder = 1;
             c.dateSeparator = '.';
         }},
        {"dateOrder", "YYMMDD", true,
         [](ConfigRecord& c) {
             c.dateOrder = 2;
             // The third character is used whatever it is: in "YYMMDD" it is the first M.
             c.dateSeparator = 'M';
         }},
        {"dateOrder", "MM", true,
         [](ConfigRecord& c) {
             c.dateOrder = 0;
             // "MM" has no third character, so the separator falls back to '-'. The time field
             // follows the same pattern, with ':' as its fallback for "H".
             c.dateSeparator = '-';
         }},
        {"timeSeparator", "HH MM SS", true, [](ConfigRecord& c) { c.timeSeparator = ' '; }},
        {"timeSeparator", "H", true, [](ConfigRecord& c) { c.timeSeparator = ':'; }},
        {"logFile", std::string(30, 'L'), true,
         [](ConfigRecord& c) { c.logFile = std::string(30, 'L'); }},
        {"logFile", std::string(31, 'L'), false, nullptr},
    };
    ConfigRecord start;
    fillDefaultValues(start, "/BBS/");
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- '" + c.typed + "'");
        // Both copies are made anew for each case, so no case builds on another one's result.
        ConfigRecord cfg = start;
        ConfigRecord expected = start;
        if (c.expect) c.expect(expected);
        EXPECT_EQ(storeFormText(cfg, *findField(c.field), c.typed), c.stored);
        // The whole encoded records are compared, so a store that also touched some other field
        // would be noticed, and a refused text must leave every encoded byte alone.
        EXPECT_EQ(encodeConfig(cfg), encodeConfig(expected));
    }
}

TEST_F(FormText, ValuesAsTheFormsShowThem) {
    ConfigRecord cfg;
    fillDefaultValues(cfg, "/BBS/");
    // Shows one field of the record as it is at the time of the call, so the changes made to cfg
    // further down are seen.
    const auto shown = [&](const char* field) { return formText(cfg, *findField(field)); };
    EXPECT_EQ(shown("dateOrder"), "MM-DD-YY");
    EXPECT_EQ(shown("timeSeparator"), "HH:MM:SS");
    EXPECT_EQ(shown("diskBufferSize"), "8");
    EXPECT_EQ(shown("maxNormalModeSize"), "512");
    EXPECT_EQ(shown("secondaryMarker"), "124");
    EXPECT_EQ(shown("errorDisposition"), "R");
    EXPECT_EQ(shown("swapMode"), "A");
    EXPECT_EQ(shown("logFile"), "/BBS/KRV.LOG");
    cfg.dateOrder = 2;
    cfg.dateSeparator = '/';
    EXPECT_EQ(shown("dateOrder"), "YY/MM/DD");
    cfg.dateOrder = 9;  // no such order: shown, and kept, as month first
    EXPECT_EQ(shown("dateOrder"), "MM/DD/YY");
    // A code without a letter shows the letter it is kept as.
    cfg.dropFileFormat = 0;
    EXPECT_EQ(shown("dropFileFormat"), "D");
    cfg.ageCheckMode = 7;
    EXPECT_EQ(shown("ageCheckMode"), "W");
    // A flag byte other than 0 and 1 (a damaged file) is set.
    cfg.nestedArchives = 2;
    EXPECT_EQ(shown("nestedArchives"), "Y");
    cfg.internalDescFirst = 9;
    EXPECT_EQ(shown("internalDescFirst"), "I");
    cfg.verboseLog = 3;
    EXPECT_EQ(shown("verboseLog"), "V");
    cfg.defaultAgeLimit = -4;
    EXPECT_EQ(shown("defaultAgeLimit"), "-4");
    // The text shown for a negative number can be stored again without loss, so keeping the form
    // does not alter it.
    EXPECT_TRUE(storeFormText(cfg, *findField("defaultAgeLimit"), "-4"));
    EXPECT_EQ(cfg.defaultAgeLimit, -4);
}

class FormValuesThatDoNotFit : public FormBoard {};

TEST_F(FormValuesThatDoNotFit, BufferSizesAndTheRecordsPerRead) {
    struct Case {
        const char* typed;
        std::uint16_t size;
        // The records per read are not typed; they follow from the buffer size. 9 K still gives
        // 512, 10 K gives 1024.
        std::int16_t records;
        bool reported;
    } cases[] = {
        {"9", 9216, 512, false},
        {"10", 10240, 1024, false},
        {"64", 8192, 512, true},  // refused: the size it had stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both values are set back for each case, so the refused 64 has a known size and record
        // count to fall back to.
        config().diskBufferSize = 8192;
        config().dbRecordsPerRead = 512;
        // The problems of the earlier rounds are still in the log, so each round counts only what
        // it adds.
        const std::size_t before = problems().size();
        edit('A', {{"diskBufferSize", c.typed}}, ui::kKeyF10);
        EXPECT_EQ(config().diskBufferSize, c.size);
        EXPECT_EQ(config().dbRecordsPerRead, c.records);
        const std::vector<std::string> now = problems();
        ASSERT_EQ(now.size(), before + (c.reported ? 1 : 0));
        if (c.reported) {
            EXPECT_NE(now.back().find("disk read buffer size"), std::string::npos);
        }
    }
}

TEST_F(FormValuesThatDoNotFit, ASizeNotInWholeKIsKeptUnlessRetyped) {
    // Whole K are shown, rounded down: 1000 / 1024 gives 0 and 600000 / 1024 gives 585. Storing
    // those texts again would turn the sizes into 0 and 599040, so an untouched field must not be
    // written back.
    config().maxNormalModeSize = 1000;  // shown as 0 K
    config().maxSlowModeSize = 600000;  // shown as 585 K
    edit('L', {}, ui::kKeyF10);
    EXPECT_EQ(config().maxNormalModeSize, 1000);
    EXPECT_EQ(config().maxSlowModeSize, 600000);
    // Only the retyped field is converted, to 586 * 1024 = 600064. The other one keeps its odd
    // 1000 bytes.
    edit('L', {{"maxSlowModeSize", "586"}}, ui::kKeyF10);
    EXPECT_EQ(config().maxSlowModeSize, 586 * 1024);
    EXPECT_EQ(config().maxNormalModeSize, 1000);
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// The largest number each numeric field's picture lets the sysop type fits the record,
// but for the two whose check after F10 reports the refusal.
TEST_F(FormStore, EveryPictureFullOfNinesFitsButTheTwoThatAreReported) {
    // The names must be in the order of the field table, since the two lists are compared element
    // by element.
    const std::vector<std::string> refused = {"diskBufferSize", "secondaryMarker"};
    std::vector<std::string> found;
    for (const FieldDef& f : configFields()) {
        const FormConversion conversion = f.place.conversion;
        if (f.place.tab == 0 ||
            (conversion != FormConversion::Number && conversion != FormConversion::Kilo &&
             conversion != FormConversion::CharCode))
            continue;
        ConfigRecord cfg;
        // The parsed picture's size gives the number of nines to type. For the two exceptions that
        // is too much: 99 K is already more than 16 bits hold, and 999 is more than a character
        // code can be.
        const std::string nines(ui::parsePicture(f.place.picture).size(), '9');
        if (!storeFormText(cfg, f, nines)) found.push_back(f.name);
    }
    EXPECT_EQ(found, refused);
}

}  // namespace
}  // namespace krv::test
