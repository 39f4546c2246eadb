// The template preview on a virtual screen: the form and the steps' responses as the
// caller's display shows them, on the made-up upload.
#include "manager/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

// The preview window: rows 4 to 24; its interior starts at row 5, column 1.
constexpr int kFirstRow = 5;
constexpr int kFirstCol = 1;

int& sleeps() {
    static int count = 0;
    return count;
}

class Preview : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        sleeps() = 0;
        reportState().sleepHook = [](int ms) {
            if (ms == 1000) ++sleeps();
        };
        captureRunLog();
        managerState().homeDir = dir_.path();
        config().onlineTestMode = 3;  // Slow: every step
    }
    void TearDown() override { ManagerScreen::TearDown(); }
    std::string write(const std::string& text) {
        const std::string path = dir_.path() + "high.tpl";
        test::writeFile(path, text);
        return path;
    }
    // The preview of `text`; `seen` is the screen at the first wait for a key.
    int preview(const std::string& text, std::string* seen = nullptr) {
        const std::string path = write(text);
        keys({ui::kKeyEnter}, [&](int wait) {
            if (wait == 0 && seen) *seen = screen();
        });
        return previewTemplate(path);
    }

    test::TempDir dir_;
};

// A form with every step's marker and the made-up values, and one response pair a step.
std::string sampleTemplate(const std::string& markers = "FMT UNP CHK DUP AGE PCK MSC") {
    std::string text =
        "Lines before the form are not shown\r\n"
        "BEGIN_FORM\r\n"
        "@X1EUpload @FILENAME@.@OFEXT@ (@OSIZE@ bytes) for @USER@@X07\r\n"
        "@MODE@ at @CARRIER@: @NUM@ files, @BYTE@ bytes, @GWID@x@GHGT@x@GSCOL@\r\n";
    const char* names[] = {"FMT", "UNP", "CHK", "DUP", "AGE", "PCK", "MSC"};
    for (const char* name : names) {
        text += std::string("Step ") + name + ": ";
        if (markers.find(name) != std::string::npos) text += std::string("{") + name + "}";
        text += "\r\n";
    }
    text += "END_FORM\r\nBEGIN_RESPONSES\r\n";
    for (int step = 0; step < 7; ++step) text += "ok @OPTEXT@\r\nfailed @OPTEXT@\r\n";
    text += "END_RESPONSES\r\n";
    return text;
}

TEST_F(Preview, ShowsTheFormAndEachStepsResponseWithTheSampleData) {
    std::string seen;
    EXPECT_EQ(preview(sampleTemplate(), &seen), 0);
    EXPECT_NE(seen.find("\xDA\xC4 Template Preview "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Lines before the form"), std::string::npos);
    ui::Kit& kit = ui::Kit::instance();
    // What the pause found on the screen (the window is closed by now): the rows of the form.
    auto row = [&](int r) { return seen.substr(static_cast<std::size_t>(r) * 81 + kFirstCol, 60); };
    EXPECT_EQ(row(kFirstRow).rfind("Upload UPLOAD.ZIP (131072 bytes) for JOE USER", 0), 0u)
        << row(kFirstRow);
    EXPECT_EQ(row(kFirstRow + 1).rfind("UPLOAD at 28800: 10 files, 524288 bytes, 1024x768x16M", 0),
              0u)
        << row(kFirstRow + 1);
    const char* responses[] = {
        "ok ZIP", "ok PKUNZIP.EXE", "ok F-PROT.EXE", "ok 0%/0%", "ok 0", "ok PKZIP.EXE", "ok "};
    for (int step = 0; step < 7; ++step) {
        const std::string line = row(kFirstRow + 2 + step);
        EXPECT_EQ(line.rfind("Step ", 0), 0u) << line;
        EXPECT_EQ(line.substr(10, 14).rfind(responses[step], 0), 0u) << line;
    }
    // Below the form, the pause.
    EXPECT_EQ(row(kFirstRow + 9).rfind("Press any key to continue...", 0), 0u)
        << row(kFirstRow + 9);
    EXPECT_EQ(sleeps(), 7);  // a second for each step
    // The window is gone again.
    EXPECT_EQ(kit.rowText(4).find("Template Preview"), std::string::npos);
    EXPECT_EQ(logText(), "");
}

TEST_F(Preview, ColourCodesColourTheCells) {
    ui::Kit& kit = ui::Kit::instance();
    ui::Cell upload, after;
    keys({ui::kKeyEnter}, [&](int wait) {
        if (wait != 0) return;
        upload = kit.cell(kFirstRow, kFirstCol);
        after = kit.cell(kFirstRow + 1, kFirstCol);
    });
    previewTemplate(write(sampleTemplate()));
    EXPECT_EQ(upload.ch, 'U');
    EXPECT_EQ(upload.attr, 0x1E);  // yellow on blue
    EXPECT_EQ(after.ch, 'U');
    EXPECT_EQ(after.attr, 0x07);
}

// The online test mode leaves out the tester's step (Fast) and the packer's (all but
// Slow), as the caller's display does; a step without a marker shows nothing.
TEST_F(Preview, StepsFollowTheOnlineTestModeAndTheMarkers) {
    struct Case {
        int mode;
        const char* markers;
        std::vector<const char*> shown, hidden;
    };
    const Case cases[] = {
        {1,
         "FMT UNP CHK DUP AGE PCK MSC",
         {"ok PKUNZIP.EXE", "ok 0%/0%"},
         {"ok F-PROT.EXE", "ok PKZIP.EXE"}},
        {2, "FMT UNP CHK DUP AGE PCK MSC", {"ok F-PROT.EXE", "ok 0%/0%"}, {"ok PKZIP.EXE"}},
        {3, "FMT UNP CHK DUP AGE PCK MSC", {"ok F-PROT.EXE", "ok PKZIP.EXE"}, {}},
        {3, "FMT UNP DUP AGE PCK MSC", {"ok PKUNZIP.EXE", "ok PKZIP.EXE"}, {"ok F-PROT.EXE"}},
    };
    for (const Case& c : cases) {
        config().onlineTestMode = static_cast<std::uint8_t>(c.mode);
        sleeps() = 0;
        std::string seen;
        EXPECT_EQ(preview(sampleTemplate(c.markers), &seen), 0);
        for (const char* text : c.shown) EXPECT_NE(seen.find(text), std::string::npos) << text;
        for (const char* text : c.hidden) EXPECT_EQ(seen.find(text), std::string::npos) << text;
        EXPECT_EQ(sleeps(), c.mode == 1 ? 5 : c.mode == 2 ? 6 : 7) << c.mode;
    }
}

std::string formOf(int lines) {
    std::string text = "BEGIN_FORM\n";
    for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
    text += "END_FORM\nBEGIN_RESPONSES\n";
    for (int i = 0; i < 14; ++i) text += "response\n";
    return text + "END_RESPONSES\n";
}

// What is wrong with a template is reported by its part, and the window goes away.
TEST_F(Preview, TemplateFaultsAreReported) {
    struct Case {
        std::string text;
        int status;
        const char* logged;  // "" when nothing is
    };
    std::string shortResponses = formOf(2);
    shortResponses.replace(shortResponses.find("response\nEND"), 9, "");
    std::string unclosed = formOf(2);
    unclosed.replace(unclosed.find("END_RESPONSES"), 13, "response");
    const Case cases[] = {
        {formOf(18), 0, ""},
        {formOf(19), 1, "Display template form section is invalid"},
        {shortResponses, 1, "Display template responses section is invalid"},
        {unclosed, 1, "Display template responses section is invalid"},
        {"BEGIN_FORM\nline\nEND_FORM\n", 1, "Display template responses section is invalid"},
        {"line\nEND_FORM\n", 1, "Display template form section is invalid"},
        {"BEGIN_FORM\nline\nBEGIN_RESPONSES\n", 1, "Display template form section is invalid"},
    };
    for (const Case& c : cases) {
        const std::string before = logText();
        EXPECT_EQ(preview(c.text), c.status) << c.text;
        const std::string logged = logText().substr(before.size());
        if (*c.logged == 0) {
            EXPECT_EQ(logged, "") << c.text;
        } else {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        }
        EXPECT_EQ(ui::Kit::instance().rowText(4).find("Template Preview"), std::string::npos);
    }
    // A form of 19 lines is shown before it is reported (the box waits for a key here).
    reportState().waitForKey = true;
    std::string seen;
    preview(formOf(19), &seen);
    EXPECT_NE(seen.find("line 19"), std::string::npos) << seen;
}

TEST_F(Preview, ATemplateThatCannotBeOpenedIsNamed) {
    const std::string missing = dir_.path() + "NONE.TPL";
    keys({ui::kKeyEnter});
    EXPECT_EQ(previewTemplate(missing), 1);
    EXPECT_NE(logText().find("Can't open the display template '" + missing + "'"),
              std::string::npos)
        << logText();
}

// F4 on a display template field previews the name the field held when it was entered.
TEST_F(Preview, F4InAFormPreviewsTheFieldsTemplate) {
    std::string path = write(sampleTemplate());
    std::string field = path;
    std::string other;
    const std::vector<ui::FormField> fields = {
        {"High speed display template", 0, 1, &field, 0, 30, std::string(60, 'F'),
         ui::EntryKind::Template, 0x0C05, false},
        {"Plain", 1, 1, &other, 1, 30, "FFFF", ui::EntryKind::Plain, 0x0C06, false},
    };
    std::string seen;
    bool shown = false;
    keys({ui::kKeyF4, ui::kKeyEnter, ui::kKeyDown, ui::kKeyF4, ui::kKeyEsc}, [&](int wait) {
        if (wait == 1) {
            seen = screen();
            shown = seen.find("Upload UPLOAD.ZIP") != std::string::npos;
        }
        if (wait == 4) {
            EXPECT_EQ(screen().find("Template Preview"), std::string::npos)
                << "F4 on a plain field";
        }
    });
    runEditingForm(formWindow(2, 0, 7, 79), " L - Online testing ", fields);
    EXPECT_TRUE(shown) << seen;
}

// The display templates a new configuration comes with preview without a fault, every
// step's first response in place.
TEST_F(Preview, TheSampleTemplatesPreviewWhole) {
    ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
    struct Case {
        std::uint16_t message;
        std::vector<const char*> shown;
    };
    const Case cases[] = {
        {0xCF90,
         {"Testing your upload UPLOAD.ZIP", "Format ....... Passed", "Description .. Passed"}},
        {0xCF91, {"Testing UPLOAD.ZIP", " Format OK", " Check OK", " Pack OK", " Desc OK"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.path() + "SAMPLE";
        std::filesystem::remove(path);
        ASSERT_EQ(createSampleFile(path, c.message, dir_.path(), "/BBS/KRV.CFG"), kSampleCreated);
        std::string seen;
        keys({ui::kKeyEnter}, [&](int wait) {
            if (wait == 0) seen = screen();
        });
        EXPECT_EQ(previewTemplate(path), 0);
        for (const char* text : c.shown) EXPECT_NE(seen.find(text), std::string::npos) << seen;
    }
    EXPECT_EQ(logText(), "");
}

}  // namespace
}  // namespace krv
