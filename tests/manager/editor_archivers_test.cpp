// The archivers and file testers editors on a virtual screen: keys in, the record (and
// the file the save writes) out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "manager/editors.h"
#include "manager/operations.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

// Turns a text into key presses, one per character, so that it can be joined with special keys
// into one list.
std::vector<int> typed(const std::string& text) {
    return std::vector<int>(text.begin(), text.end());
}
// Joins two key lists in the order they are written. The left one is taken by value and extended,
// so a chain of + builds the whole script of a test from left to right.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Zero presses give an empty list, so the first slot needs no special case where n is a slot
// index. n must not be negative, since it is cast to an unsigned size.
std::vector<int> times(int key, int n) {
    return std::vector<int>(static_cast<std::size_t>(n), key);
}

// Gives the fields values derived from the extension or the slot number, so that a field left
// behind when slots move can be told from one that moved along. Slot index 3 with "ARC" gets
// "packARC", errorlevel 3 and window 1. archiverConvert keeps what it had.
void setArchiver(ConfigRecord& cfg, int i, const std::string& ext) {
    cfg.archiverExt[i] = ext;
    cfg.archiverKnown[i] = isKnownArchiverExt(ext) ? 1 : 0;
    cfg.archiverPack[i] = "pack" + ext;
    cfg.archiverUnpack[i] = "unpack" + ext;
    cfg.archiverTest[i] = "test" + ext;
    cfg.archiverComment[i] = "comment" + ext;
    cfg.archiverErrorlevel[i] = static_cast<std::int16_t>(i);
    cfg.archiverWindow[i] = static_cast<std::uint8_t>(i % 2);
}

// Runs the archiver and tester editors against the configuration in memory: a test queues its
// keys, calls the editor, then looks at the record and at the captured log. SetUp starts from the
// default values, with ARJ and ZIP in the first two slots and ZIP as the primary.
class SlotEditors : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
        ConfigRecord& cfg = config();
        fillDefaultValues(cfg, "/BBS/");
        cfg.signature = kConfigSignature;
        captureRunLog();
    }
    void TearDown() override { ManagerScreen::TearDown(); }
    // Five archivers ARJ ZIP LZH ARC ZOO, the primary in slot 4 (ARC).
    void fiveArchivers() {
        ConfigRecord& cfg = config();
        const char* exts[] = {"ARJ", "ZIP", "LZH", "ARC", "ZOO"};
        for (int i = 0; i < 5; ++i) setArchiver(cfg, i, exts[i]);
        cfg.archiverCount = 5;
        // The index counts from 0, so 3 is the fourth slot on the screen.
        cfg.primaryArchiver = 3;
    }
};

TEST_F(SlotEditors, AnArchiverAddedInAFreeSlotIsStoredAndSavedByteForByte) {
    std::string list;
    std::string listRows[3];
    std::string form;
    // Two Downs reach the third slot and Enter opens its form. "nny" answers primary no, convert
    // Never and window yes; these one-letter fields move on by themselves, so the 7 goes straight
    // into the errorlevel. The text fields each need an Enter, and F10 accepts the form from the
    // self-test command, with the commenting command left empty.
    keys(times(ui::kKeyDown, 2) + std::vector<int>{ui::kKeyEnter} + typed("lha") +
             std::vector<int>{ui::kKeyEnter} + typed("nny") + typed("7") +
             std::vector<int>{ui::kKeyEnter} + typed("lha a @ARC@") +
             std::vector<int>{ui::kKeyEnter} + typed("lha x @ARC@") +
             std::vector<int>{ui::kKeyEnter} + typed("lha t @ARC@") + std::vector<int>{ui::kKeyF10},
         [&](int wait) {
             // The callback runs before each key is handed over, with the number of keys already
             // taken. At 0 the list is on the screen as it was opened.
             if (wait == 0) {
                 list = screen();
                 // Window rows 8-19, columns 34-45: entries from row 9, column 35.
                 for (int r = 0; r < 3; ++r) listRows[r] = text(9 + r, 35, 10);
             }
             // Both Downs and the Enter have been taken by now, so the form is open and still
             // empty.
             if (wait == 3) form = screen();
         });
    // The copy is made before the editor runs. With the expected changes put into it, comparing
    // the encoded records also finds a change to a field that is not named here.
    ConfigRecord want = config();
    editArchivers();
    EXPECT_EQ(listRows[0], "   ARJ    ") << list;
    EXPECT_EQ(listRows[1], "   ZIP    ") << list;
    EXPECT_EQ(listRows[2], "  Unused  ") << list;
    // Form window rows 9-17, columns 3-75.
    EXPECT_NE(form.find("Convert  (Default/Never/Always)"), std::string::npos) << form;
    EXPECT_NE(form.find("Successful errorlevel"), std::string::npos) << form;

    want.archiverCount = 3;
    // The extension was typed in lower case and is stored in capitals.
    want.archiverExt[2] = "LHA";
    want.archiverKnown[2] = 0;  // accepted, but not a format the identification knows
    want.archiverConvert[2] = 1;
    want.archiverWindow[2] = 1;
    want.archiverErrorlevel[2] = 7;
    want.archiverPack[2] = "lha a @ARC@";
    want.archiverUnpack[2] = "lha x @ARC@";
    want.archiverTest[2] = "lha t @ARC@";
    EXPECT_EQ(encodeConfig(config()), encodeConfig(want));
    EXPECT_FALSE(managerState().configUnchanged);
    EXPECT_EQ(logText().find("***"), std::string::npos) << logText();

    // The save at the end writes exactly that record and keeps the sets behind it.
    test::TempDir dir;
    DirectorySet set;
    set.sourceDir = "/BBS/UP/";
    // The file starts out with an empty record and one directory set. The save has to replace the
    // record while the set comes through unchanged.
    const std::vector<std::uint8_t> before = configFileImage(encodeConfig(ConfigRecord{}), {set});
    test::writeFile(dir / "KRV.CFG", std::string(before.begin(), before.end()));
    ASSERT_EQ(saveConfig(dir / "KRV.CFG", config(), false), kConfigOk);
    const std::vector<std::uint8_t> after = configFileImage(encodeConfig(want), {set});
    EXPECT_EQ(test::readFile(dir / "KRV.CFG"), std::string(after.begin(), after.end()));
}

TEST_F(SlotEditors, EscapeChangesNothing) {
    fiveArchivers();
    const std::vector<std::uint8_t> before = encodeConfig(config());
    // The first list leaves from the slot list, the second from an open form with text already
    // typed: into the extension for an archiver, into the command for a tester.
    for (const std::vector<int>& k :
         {std::vector<int>{ui::kKeyEsc},
          std::vector<int>{ui::kKeyEnter} + typed("XYZ") + std::vector<int>{ui::kKeyEsc}}) {
        keys(k);
        editArchivers();
        // The archiver editor has used up the keys, so the same ones are queued again for the
        // testers.
        keys(k);
        editTesters();
    }
    EXPECT_EQ(encodeConfig(config()), before);
    EXPECT_TRUE(managerState().configUnchanged);
}

// The primary is kept as a slot index, so closing a gap has to move it along with the archiver it
// names. Each case empties one extension and compares the slots, the primary and the log.
TEST_F(SlotEditors, EmptyingAnExtensionMovesTheSlotsBehindUpWithThePrimary) {
    struct Case {
        const char* what;
        int slot;                       // the slot whose extension is emptied
        int primary;                    // before
        std::vector<std::string> exts;  // after
        int primaryAfter;
        bool reported;  // the primary had to be chosen anew
    };
    // With slot index 1 emptied, ARC moves from 3 to 2 and the primary follows it. When the
    // primary slot 3 is emptied, ZOO moves into it and becomes the primary without a message. A
    // gap behind the primary leaves it alone. Only when the last slot was the primary does its
    // index fall outside the four left; it then drops to 3, and this is reported.
    const Case cases[] = {
        {"slot 2 of five", 1, 3, {"ARJ", "LZH", "ARC", "ZOO"}, 2, false},
        {"the primary slot itself", 3, 3, {"ARJ", "ZIP", "LZH", "ZOO"}, 3, false},
        {"a slot behind the primary", 4, 1, {"ARJ", "ZIP", "LZH", "ARC"}, 1, false},
        {"the primary as the last slot", 4, 4, {"ARJ", "ZIP", "LZH", "ARC"}, 3, true},
    };
    for (const Case& c : cases) {
        // The record is cleared first, so that nothing from the case before can pass for a moved
        // or cleared field.
        config() = ConfigRecord{};
        fiveArchivers();
        config().primaryArchiver = static_cast<std::int16_t>(c.primary);
        clearLog();
        // The extensions have three letters, so three Deletes empty the field, and an empty
        // extension is what frees the slot.
        keys(times(ui::kKeyDown, c.slot) + std::vector<int>{ui::kKeyEnter, ui::kKeyDelete,
                                                            ui::kKeyDelete, ui::kKeyDelete,
                                                            ui::kKeyF10});
        editArchivers();
        const ConfigRecord& cfg = config();
        EXPECT_EQ(cfg.archiverCount, 4) << c.what;
        // The loop runs over ten slots, past the four still in use, so that a copy left behind the
        // last one is found too.
        for (int i = 0; i < 10; ++i) {
            const std::string ext = i < 4 ? c.exts[static_cast<std::size_t>(i)] : "";
            EXPECT_EQ(cfg.archiverExt[i], ext) << c.what << " slot " << i;
            // Every field moves with its slot; the freed slot is cleared.
            EXPECT_EQ(cfg.archiverPack[i], ext.empty() ? "" : "pack" + ext) << c.what;
            EXPECT_EQ(cfg.archiverUnpack[i], ext.empty() ? "" : "unpack" + ext) << c.what;
            EXPECT_EQ(cfg.archiverTest[i], ext.empty() ? "" : "test" + ext) << c.what;
            EXPECT_EQ(cfg.archiverComment[i], ext.empty() ? "" : "comment" + ext) << c.what;
            EXPECT_EQ(cfg.archiverKnown[i], ext.empty() ? 0 : 1) << c.what;
        }
        // Index 4 was the last slot in use and is the one freed, whichever slot was emptied.
        EXPECT_EQ(cfg.archiverErrorlevel[4], 0) << c.what;
        EXPECT_EQ(cfg.archiverWindow[4], 0) << c.what;
        EXPECT_EQ(cfg.primaryArchiver, c.primaryAfter) << c.what;
        // The message is checked both ways: it must be there in the reported case and missing from
        // the others.
        EXPECT_EQ(logText().find("named an unused slot; slot 4 (ARC) is the primary format now") !=
                      std::string::npos,
                  c.reported)
            << c.what << logText();
    }
}

// One slot has to be the primary, so answering N on the primary itself changes nothing. The mark
// moves only by answering Y on another slot: from index 1, a Y on slot 0 gives 0.
TEST_F(SlotEditors, ThePrimaryAnswer) {
    struct Case {
        int slot;
        char answer;
        int primaryAfter;
    };
    // The primary is slot 2 (ZIP) in the defaults.
    const Case cases[] = {{1, 'N', 1}, {0, 'N', 1}, {0, 'Y', 0}, {1, 'Y', 1}};
    for (const Case& c : cases) {
        // Set again for each case, because a Y in the one before may have moved it.
        config().primaryArchiver = 1;
        keys(times(ui::kKeyDown, c.slot) +
             std::vector<int>{ui::kKeyEnter, ui::kKeyDown, c.answer, ui::kKeyF10});
        editArchivers();
        EXPECT_EQ(config().primaryArchiver, c.primaryAfter) << c.slot << c.answer;
    }
}

// The checks only report: each case puts a value into the record, goes through the editor without
// typing anything and expects the record back byte for byte.
TEST_F(SlotEditors, ArchiverChecksReportButKeepTheValues) {
    struct Case {
        const char* what;
        std::function<void(ConfigRecord&)> change;
        std::vector<std::string> reported;
    };
    // The program and @ARC@ count as words too: twelve has ten more between them, eleven leaves
    // out -g and is just within the limit.
    const std::string twelve = "arj a -y -r -a -b -c -d -e -f -g @ARC@";
    const std::string eleven = "arj a -y -r -a -b -c -d -e -f @ARC@";
    // The convert case uses index 1 because ZIP, the default primary, is there. The redirection
    // case also changes that slot while the keys open the first one, so the checks have to reach
    // slots that were not opened.
    const Case cases[] = {
        {"nothing wrong", [](ConfigRecord&) {}, {}},
        {"primary converts",
         [](ConfigRecord& c) { c.archiverConvert[1] = 2; },
         {"ERROR : The primary archive format must use the Default convert setting"}},
        {"eleven words pass", [&](ConfigRecord& c) { c.archiverPack[0] = eleven; }, {}},
        {"twelve words",
         [&](ConfigRecord& c) {
             c.archiverPack[0] = twelve;
             c.archiverUnpack[0] = twelve;
             c.archiverTest[0] = twelve;
             c.archiverComment[0] = twelve;
         },
         {"ERROR : The pack command has more than 11 words",
          "ERROR : The unpack command has more than 11 words",
          "ERROR : The self-test command has more than 11 words",
          "ERROR : The commenting command has more than 11 words"}},
        {"redirected output",
         [](ConfigRecord& c) {
             c.archiverUnpack[1] = "unzip @ARC@ > /dev/null";
             c.archiverTest[1] = "unzip -t @ARC@ >LOG";
             c.archiverPack[1] = "zip @ARC@ > x";  // packing may redirect
         },
         {"ERROR : The unpack command must not redirect its output ('>')",
          "ERROR : The self-test command must not redirect its output ('>')"}},
        {"comment without template",
         [](ConfigRecord& c) { c.commentTemplate.clear(); },
         {"ERROR : A Comment command is set but no archive comment template is configured"}},
    };
    for (const Case& c : cases) {
        config() = ConfigRecord{};
        fillDefaultValues(config(), "/BBS/");
        c.change(config());
        // Taken after the change, so the comparison shows that the editor neither corrects nor
        // drops a value it reports.
        const std::vector<std::uint8_t> before = encodeConfig(config());
        clearLog();
        keys({ui::kKeyEnter, ui::kKeyF10});
        editArchivers();
        EXPECT_EQ(encodeConfig(config()), before) << c.what;
        const std::string text = logText();
        for (const std::string& line : c.reported)
            EXPECT_NE(text.find("*** " + line + " ***"), std::string::npos)
                << c.what << ": " << line << "\n"
                << text;
        // A case with nothing to report must leave no line marked with *** at all, not just lack
        // one certain message.
        if (c.reported.empty()) {
            EXPECT_EQ(text.find("***"), std::string::npos) << c.what << text;
        }
    }
}

// The list shows a tester by its program name alone: without directory, extension, arguments or
// the disabling mark, in capitals and cut to eight characters, so "verylongprogramname" becomes
// VERYLONG.
TEST_F(SlotEditors, TestersAreListedByProgramAndAddedAndRemovedInOrder) {
    ConfigRecord& cfg = config();
    cfg.testerCommand[0] = "/usr/bin/clamscan --no-summary @FILE@";
    cfg.testerRunTime[0] = 3;
    cfg.testerCommand[1] = ";/opt/av/scanner.sh @DIR@";  // disabled, keeps its slot
    cfg.testerRunTime[1] = 1;
    cfg.testerErrorlevel[1] = 4;
    cfg.testerWindow[1] = 1;
    cfg.testerCommand[2] = "verylongprogramname @DIR@";
    cfg.testerRunTime[2] = 2;
    cfg.testerCount = 3;
    std::string rows[4];
    std::string list;
    // Slot 4: a new tester, Event time, in a window, errorlevel 2.
    keys(times(ui::kKeyDown, 3) + std::vector<int>{ui::kKeyEnter} + typed("check @FILE@") +
             std::vector<int>{ui::kKeyEnter} + typed("ey2") + std::vector<int>{ui::kKeyF10},
         [&](int wait) {
             // Only the first call matters: the list is read before a key has moved anything.
             if (wait != 0) return;
             list = screen();
             // Window rows 8-19, columns 33-46: entries from row 9, column 34.
             for (int r = 0; r < 4; ++r) rows[r] = text(9 + r, 34, 12);
         });
    editTesters();
    EXPECT_EQ(rows[0], "  CLAMSCAN  ") << list;
    EXPECT_EQ(rows[1], "  SCANNER   ") << list;
    EXPECT_EQ(rows[2], "  VERYLONG  ") << list;
    EXPECT_EQ(rows[3], "  Unused    ") << list;
    // cfg refers to the live configuration, so this copy holds the state after the new tester was
    // added and before the first one is removed.
    ConfigRecord want = cfg;
    EXPECT_EQ(cfg.testerCount, 4);
    EXPECT_EQ(cfg.testerCommand[3], "check @FILE@");
    // The keys "ey2" gave these three values: e is Event time, stored as 2, y the window and 2 the
    // errorlevel.
    EXPECT_EQ(cfg.testerRunTime[3], 2);
    EXPECT_EQ(cfg.testerWindow[3], 1);
    EXPECT_EQ(cfg.testerErrorlevel[3], 2);

    // Emptying slot 1: the others move up with all they hold.
    keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyDelete, 40) +
         std::vector<int>{ui::kKeyF10});
    // The first command is 37 characters long, so the 40 Deletes empty it and the last three find
    // nothing to remove.
    editTesters();
    // Works out the expected move by hand: four testers are in use, so indexes 1 to 3 go to 0 to 2
    // and index 3 is then cleared. The disabled tester moves like the others and stays disabled.
    for (int i = 0; i < 3; ++i) {
        want.testerCommand[i] = want.testerCommand[i + 1];
        want.testerRunTime[i] = want.testerRunTime[i + 1];
        want.testerWindow[i] = want.testerWindow[i + 1];
        want.testerErrorlevel[i] = want.testerErrorlevel[i + 1];
    }
    want.testerCommand[3].clear();
    want.testerRunTime[3] = 0;
    want.testerWindow[3] = 0;
    want.testerErrorlevel[3] = 0;
    want.testerCount = 3;
    EXPECT_EQ(encodeConfig(cfg), encodeConfig(want));
}

// A tester is checked on its own command and on how its run time fits the online test mode.
// Findings are reported, but the command stays as it was entered.
TEST_F(SlotEditors, TesterChecks) {
    struct Case {
        const char* what;
        std::string command;
        int runTime;
        std::uint8_t onlineMode;
        std::vector<std::string> reported;
    };
    // A run time of 1 is online only, 2 event time only and 3 both; mode 1 is Fast and 3 is Slow.
    // An online-only tester is warned about in Fast mode, where it would have no time to run,
    // while one with run time 3 still has the event and passes. A leading ';' does not exempt a
    // command from the checks.
    const Case cases[] = {
        {"eleven words", "t 1 2 3 4 5 6 7 8 9 10", 3, 2, {}},
        {"twelve words",
         "t 1 2 3 4 5 6 7 8 9 10 11",
         3,
         2,
         {"ERROR : The file tester command has more than 11 words"}},
        {"disabled still checked",
         ";t @FILE@ > out",
         3,
         2,
         {"ERROR : The file tester command must not redirect its output ('>')"}},
        {"slow mode, event tester",
         "t @FILE@",
         2,
         3,
         {"WARNING : Online test mode Slow: a tester that runs at Event time only is not run "
          "online"}},
        {"fast mode, online tester",
         "t @FILE@",
         1,
         1,
         {"WARNING : Online test mode Fast: a tester that runs Online only is never run"}},
        {"fast mode, both", "t @FILE@", 3, 1, {}},
    };
    for (const Case& c : cases) {
        config().testerCommand[0] = c.command;
        config().testerRunTime[0] = static_cast<std::int16_t>(c.runTime);
        config().testerCount = 1;
        config().onlineTestMode = c.onlineMode;
        clearLog();
        keys({ui::kKeyEnter, ui::kKeyF10});
        editTesters();
        EXPECT_EQ(config().testerCommand[0], c.command) << c.what;
        EXPECT_EQ(config().testerCount, 1) << c.what;
        const std::string text = logText();
        for (const std::string& line : c.reported)
            EXPECT_NE(text.find("*** " + line + " ***"), std::string::npos)
                << c.what << ": " << line << "\n"
                << text;
        if (c.reported.empty()) {
            EXPECT_EQ(text.find("***"), std::string::npos) << c.what << text;
        }
    }
}

// An exit status has eight bits, so 255 is the largest errorlevel a program can return. A larger
// number is refused and the old value stays, in both editors.
TEST_F(SlotEditors, AnErrorlevelNoProgramCanReturnIsReportedAndNotStored) {
    struct Case {
        const char* typed;
        std::int16_t stored;
        bool reported;
    };
    // 255 and 256 lie on either side of the limit. The blanks after the 0 fill the three columns
    // of the field and must not spoil the number.
    const Case cases[] = {
        {"255", 255, false}, {"0  ", 0, false}, {"256", 9, true}, {"999", 9, true}};
    for (const Case& c : cases) {
        // Both errorlevels start at 9, a value that none of the cases types, so a refused entry
        // can be told from a stored one.
        config().archiverErrorlevel[0] = 9;
        config().testerCommand[0] = "scan @FILE@";
        config().testerCount = 1;
        config().testerErrorlevel[0] = 9;
        clearLog();
        // The errorlevel is the fifth field of the archiver form, the last of the tester's.
        keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyEnter, 4) + typed(c.typed) +
             std::vector<int>{ui::kKeyF10});
        editArchivers();
        // From the first field of the tester form, Up wraps round to the last one, the errorlevel.
        keys(std::vector<int>{ui::kKeyEnter, ui::kKeyUp} + typed(c.typed) +
             std::vector<int>{ui::kKeyF10});
        editTesters();
        EXPECT_EQ(config().archiverErrorlevel[0], c.stored) << c.typed;
        EXPECT_EQ(config().testerErrorlevel[0], c.stored) << c.typed;
        const std::string text = logText();
        // The log was cleared before both editors ran, so it holds the messages of both; each has
        // to name its own kind of slot.
        for (const char* what : {"archiver", "file tester"}) {
            const std::string line = std::string("can never be returned (at most 255); the ") +
                                     what + " keeps errorlevel 9";
            EXPECT_EQ(text.find(line) != std::string::npos, c.reported) << c.typed << text;
        }
    }
}

// A refused save must not cost the edits: they stay in memory, and a later save writes them.
// Another process holds the file open with writing denied, which makes the save ask whether to try
// again.
TEST_F(SlotEditors, SlotEditsSurviveASaveRefusedWhileAKrv2RunHoldsTheFile) {
    test::TempDir dir;
    const std::string path = dir / "KRV.CFG";
    managerState().configPath = path;
    DirectorySet set;
    set.sourceDir = "/BBS/UP/";
    // The image is made before the edit, so the file still has the old first archiver and differs
    // from the record in memory.
    const std::vector<std::uint8_t> image = configFileImage(encodeConfig(config()), {set});
    const std::string before(image.begin(), image.end());
    test::writeFile(path, before);
    keys(std::vector<int>{ui::kKeyEnter} + typed("LZH") + std::vector<int>{ui::kKeyF10});
    editArchivers();
    ASSERT_EQ(config().archiverExt[0], "LZH");

    struct Case {
        char retry;
        int status;
        bool saved;
    };
    // The order matters: the refusal comes first and must leave the file as it was, and the second
    // round then saves the same edit without making it again.
    for (const Case& c : {Case{'n', kManagerConfigPath, false}, Case{'y', 0, true}}) {
        auto krv2 = std::make_unique<test::OtherProcess>(
            [&] { return platform::openFile(path, "rb", platform::Share::DenyWrite); });
        ASSERT_TRUE(krv2->holding());
        std::string question;
        keys({'y', c.retry}, [&](int wait) {
            // The first key answers the question whether to save. The next wait is the one at the
            // retry question, so the screen is read there, and the other process lets go before
            // the 'y' is handed over.
            if (wait != 1) return;
            question = screen();
            if (c.retry == 'y') krv2->finish();  // the run has ended meanwhile
        });
        // Declining the retry gives the status for the configuration path; a retry that gets
        // through gives 0.
        EXPECT_EQ(saveQuestion(), c.status) << c.retry;
        EXPECT_NE(question.find("The configuration file is in use. Try again (Y/N)? "),
                  std::string::npos)
            << question;
        const std::vector<std::uint8_t> saved = configFileImage(encodeConfig(config()), {set});
        // Compared as a whole file, so the directory set behind the record is covered in both
        // rounds.
        EXPECT_EQ(test::readFile(path), c.saved ? std::string(saved.begin(), saved.end()) : before)
            << c.retry;
    }
}

// The name is the last part of the program's path, in capitals and without extension or arguments.
// Both slashes and backslashes end a directory, blanks after the ';' are skipped, and a hyphen
// belongs to the name. A command with no program in it gives an empty name.
TEST(TesterProgramName, DirectoryExtensionAndDisablingMarkGo) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/clamscan -r @DIR@", "CLAMSCAN"},
        {";scan.exe /a", "SCAN"},
        {";  scan", "SCAN"},
        {"./av/f-prot.sh", "F-PROT"},
        {"c:\\tools\\scan.exe /all", "SCAN"},  // written for the board's old system
        {"", ""},
        {";", ""},
    };
    for (const auto& [command, name] : cases)
        EXPECT_EQ(testerProgramName(command), name) << command;
}

}  // namespace
}  // namespace krv
