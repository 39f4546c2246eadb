// The configuration forms on a virtual screen, over a board of their own: a fresh
// default configuration whose sample files, databases and templates all exist, so that
// a form kept unchanged reports nothing. Keys are built from the field table: the test
// names the field and the text to type.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager_fixture.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/msgfile.h"

namespace krv::test {

// A form as the tests open it: its menu operation and its window.
struct FormUnderTest {
    char letter;
    void (*open)();
    int top, left, bottom, right;  // the window's border
    const char* title;
};

inline const std::vector<FormUnderTest>& formsUnderTest() {
    static const std::vector<FormUnderTest> forms = {
        {'A', editGeneralOptions, 7, 9, 20, 69, " A - General options "},
        {'C', editFilters, 6, 5, 21, 73, " C - Filters and TCANs "},
        {'D', editArchiveProcessing, 7, 10, 20, 69, " D - Archive processing "},
        {'G', editDupChecking, 14, 9, 22, 70, " A - Edit duplicate checking parameters "},
        {'H', editAgeChecking, 11, 12, 14, 66, " H - Age checking "},
        {'I', editAdProcessing, 12, 9, 16, 69, " A - Edit BBS ad processing parameters "},
        {'J', editImageTesting, 6, 3, 20, 76, " J - GIF/JPEG file testing "},
        {'K', editDescriptions, 7, 0, 20, 79, " K - Description processing "},
        {'L', editOnlineTesting, 9, 8, 17, 70, " L - Online testing "},
        {'M', editMessages, 9, 3, 16, 75, " M - Message processing "},
        {'O', editAdvanced, 9, 8, 18, 71, " O - Advanced options "},
    };
    return forms;
}

inline const FormUnderTest& formUnderTest(char letter) {
    for (const FormUnderTest& form : formsUnderTest())
        if (form.letter == letter) return form;
    throw std::logic_error("no such form");
}

// What to type: the field (by its name in the table) and its new text.
using Typed = std::vector<std::pair<const char*, std::string>>;

class FormBoard : public ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        ASSERT_TRUE(ui::loadMessageFile(binPath("KRVSM.HLP")));
        home = shortBoardDir("fm");
        ASSERT_FALSE(home.empty());
        ASSERT_EQ(buildDefaultConfig(config(), home, home + "KRV.CFG"), kConfigOk);
        for (const char* name : {"DATABASE.DB", "DATABASE.IDX", "BBSADS.DB"})
            writeFile(home + name, "");
        std::filesystem::create_directories(home + "DATA");
        std::filesystem::create_directories(home + "WORK");
        captureRunLog();
    }
    void TearDown() override {
        ManagerScreen::TearDown();
        if (!home.empty()) std::filesystem::remove_all(home);
    }

    // The keys that type `typed` into form `letter` from its first field, then `last`.
    static std::vector<int> keysFor(char letter, const Typed& typed, int last) {
        const std::vector<const FieldDef*> rows = formFields(letter);
        std::vector<int> list;
        std::size_t at = 0;
        for (const auto& [name, text] : typed) {
            std::size_t index = 0;
            while (index < rows.size() && std::string(rows[index]->name) != name) ++index;
            if (index == rows.size())
                throw std::logic_error(std::string("not on the form: ") + name);
            for (; at != index; at = (at + 1) % rows.size()) list.push_back(ui::kKeyDown);
            const std::size_t width = ui::parsePicture(rows[index]->place.picture).size();
            for (std::size_t i = 0; i < width; ++i) list.push_back(ui::kKeyDelete);
            for (char c : text) list.push_back(static_cast<unsigned char>(c));
            // A one-character field goes on to the next field once typed into.
            if (width == 1 && !text.empty()) at = (at + 1) % rows.size();
        }
        list.push_back(last);
        return list;
    }

    // Opens the form, types, and leaves it with `last` (F10 or Esc).
    void edit(char letter, const Typed& typed, int last) {
        keys(keysFor(letter, typed, last));
        formUnderTest(letter).open();
    }

    // The problems reported since the start, one "ERROR : text" or "WARNING : text" each.
    std::vector<std::string> problems() {
        std::vector<std::string> found;
        std::istringstream lines(logText());
        for (std::string text; std::getline(lines, text);) {
            const std::size_t start = text.find("*** ");
            const std::size_t end = text.rfind(" ***");
            if (start == std::string::npos || end == std::string::npos || end <= start) continue;
            found.push_back(text.substr(start + 4, end - start - 4));
        }
        return found;
    }

    std::string home;
};

}  // namespace krv::test
