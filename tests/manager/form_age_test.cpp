// Form H on a virtual screen: keys in, cells and the configuration record out.
#include <gtest/gtest.h>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

// Every test here starts from two known stored values, so a value that was kept, refused or left
// alone can be told from one that was typed.
class AgeForm : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        config().ageCheckMode = 1;  // Average
        config().defaultAgeLimit = 24;
    }
};

TEST_F(AgeForm, ShowsTheStoredValuesAndKeepsTheTypedOnesOnF10) {
    std::string bottom;
    // The callback runs at each wait for a key. At wait 0 no key has been taken yet, so the cells
    // still show the stored A and 24. The refused 'x' leaves the first field waiting, 's' fills
    // it, and the digits then land in the age limit without a key between them.
    keys({'x', 's', '3', '6', ui::kKeyF10}, [&](int wait) {
        if (wait != 0) return;
        // Window rows 11-14, columns 12-66: prompts at column 14, fields at column 63.
        EXPECT_NE(ui::Kit::instance().rowText(11).find(" H - Age checking "), std::string::npos);
        EXPECT_EQ(text(12, 14, 47), "Age checking  (None/Average/Statistical/neWest)");
        EXPECT_EQ(text(12, 63, 1), "A");
        EXPECT_EQ(text(13, 14, 27), "Default age limit  (months)");
        EXPECT_EQ(text(13, 63, 2), "24");
        bottom = ui::Kit::instance().rowText(14);
    });
    editAgeChecking();
    EXPECT_NE(bottom.find(" F1-Help  F10-Keep  ESC-Abort "), std::string::npos) << bottom;
    EXPECT_EQ(config().ageCheckMode, 3);  // S: Statistical ('x' was refused)
    EXPECT_EQ(config().defaultAgeLimit, 36);
    EXPECT_FALSE(managerState().configUnchanged);
    // Searching backwards from position 0 can match only at the start of the row, so this is a
    // prefix test. The star marks the changed record; the Esc test expects a blank in its place.
    EXPECT_EQ(ui::Kit::instance().rowText(24).rfind(" OS: Linux   Editing: /BBS/KRV.CFG *", 0), 0u);
}

TEST_F(AgeForm, EscChangesNothing) {
    // Both fields are typed over before Esc, so 0 and 99 would show up in the record if the form
    // wrote values as they were typed.
    keys({'n', '9', '9', ui::kKeyEsc});
    editAgeChecking();
    EXPECT_EQ(config().ageCheckMode, 1);
    EXPECT_EQ(config().defaultAgeLimit, 24);
    EXPECT_TRUE(managerState().configUnchanged);
    EXPECT_EQ(ui::Kit::instance().rowText(24).rfind(" OS: Linux   Editing: /BBS/KRV.CFG  ", 0), 0u);
}

TEST_F(AgeForm, AStoredCodeWithoutALetterSavesAsNewest) {
    // The codes end at 3, so 7 has no letter to show. F10 alone then rewrites the stored value,
    // although nothing was typed.
    config().ageCheckMode = 7;
    keys({ui::kKeyF10});
    editAgeChecking();
    EXPECT_EQ(config().ageCheckMode, 2);
}

TEST_F(AgeForm, F1ShowsTheFieldsHelp) {
    ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
    std::string screen;
    keys({ui::kKeyDown, ui::kKeyF1, ui::kKeyEsc, ui::kKeyEsc}, [&](int wait) {
        // Wait 2 comes after Down and F1 have been handled, so the help is on the screen. The
        // first Esc closes the help, the second the form.
        if (wait != 2) return;
        for (int r = 0; r < 25; ++r) screen += ui::Kit::instance().rowText(r) + "\n";
    });
    editAgeChecking();
    EXPECT_NE(screen.find(" Default age limit "), std::string::npos) << screen;
}

TEST(FormConversions, CodesAndNumbers) {
    const char* codes = "N=0 A=1 W=2 S=3";
    EXPECT_EQ(codeLetter(codes, 0), "N");
    EXPECT_EQ(codeLetter(codes, 3), "S");
    EXPECT_EQ(codeLetter(codes, 9), "");
    // The last argument is the result for a text that matches no letter: W is found and gives 2,
    // while Q and the empty text give 7.
    EXPECT_EQ(codeValue(codes, "W", 7), 2);
    EXPECT_EQ(codeValue(codes, "a", 7), 1);
    EXPECT_EQ(codeValue(codes, "Q", 7), 7);
    EXPECT_EQ(codeValue(codes, "", 7), 7);
    EXPECT_EQ(codeValue("D=0 R=1 K=2", "K", 2), 2);
    EXPECT_EQ(textNumber(""), 0);
    EXPECT_EQ(textNumber("36"), 36);
    EXPECT_EQ(textNumber("4x5"), 4);  // leading digits
    EXPECT_EQ(numberText(-5), "-5");
}

}  // namespace
}  // namespace krv
