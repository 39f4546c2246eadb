// The directory sets editor on a virtual screen: keys in, the configuration file out,
// byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "manager/editors.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Keys that type `text` into a field from its first column.
std::vector<int> typed(const std::string& text) {
    // One key code per character. The tests pass plain ASCII, so the conversion from char to int
    // gives no negative codes.
    return std::vector<int>(text.begin(), text.end());
}
// Keys that clear a field of `n` characters (the cursor at its first column).
std::vector<int> cleared(int n = 30) {
    // The default of 30 is the full length of a path field, so a path of unknown length is emptied
    // whole. The cursor does not move: each Delete removes the character under it and the rest
    // closes up.
    return std::vector<int>(static_cast<std::size_t>(n), ui::kKeyDelete);
}
// Joins key scripts in the order they are read. The left operand is taken by value and grown, so a
// chain of + leaves its named operands unchanged. Argument-dependent lookup searches only std for
// these vectors, so the operator has to stay in a namespace that encloses the tests.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The same key `n` times, for moving down a list or stepping over form fields: six Enters from the
// first field reach the total duplication limit.
std::vector<int> times(int key, int n) {
    return std::vector<int>(static_cast<std::size_t>(n), key);
}

// Gives each test a fresh board directory and a configuration path inside it. A test puts the
// starting file there with store(), queues keys, runs the editor and compares the whole file with
// expected(). The path is set but no file is created in SetUp, which the test of the missing file
// relies on.
class DirSetsEditor : public test::ManagerScreen {
  protected:
    // The screen of the base class has to stand before anything here uses it. A failed ASSERT
    // leaves SetUp at once and the test body is skipped, but TearDown still runs, so it can meet a
    // half-filled fixture.
    void SetUp() override {
        ManagerScreen::SetUp();
        ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
        board = test::shortBoardDir("ed");
        ASSERT_FALSE(board.empty());
        // Typed paths are upper case; the resolver finds them on disk.
        up = platform::upperCase(board);
        // The checks for missing places need names absent from these two lists, such as NOWHERE
        // and NONE.BBS. Adding one of those here would make the expected reports vanish.
        for (const char* sub : {"UP", "UP2", "UP3", "DEST", "FAIL"})
            std::filesystem::create_directory(board + sub);
        for (const char* list : {"UP.BBS", "DEST.BBS", "FAIL.BBS"}) writeFile(board + list, "");
        path = board + "KRV.CFG";
        managerState().configPath = path;
        ConfigRecord stored;
        fillDefaultValues(stored, "/BBS/");
        stored.signature = kConfigSignature;
        // The encoded record is kept as bytes and put in front of the sets in both store() and
        // expected(), so a comparison of whole files also shows any change the editor makes to the
        // settings ahead of the sets.
        record = encodeConfig(stored);
        // What is in memory differs from the file: the editor writes the file's record.
        config() = stored;
        // An editor that encoded config() instead of keeping the record it read would carry this
        // 12 into the file and fail the comparisons.
        config().dupTotalLimit = 12;
        captureRunLog();
    }
    // `board` is empty when SetUp stopped before creating it; remove_all must then not run on an
    // empty path.
    void TearDown() override {
        ManagerScreen::TearDown();
        if (!board.empty()) std::filesystem::remove_all(board);
    }

    // Replaces the whole file, so a loop can call it before each case to start from the same sets
    // again.
    void store(const std::vector<DirectorySet>& sets) {
        const std::vector<std::uint8_t> image = configFileImage(record, sets);
        writeFile(path, std::string(image.begin(), image.end()));
    }
    // Built by the same function as store(), so equality alone would not notice a change of the
    // layout itself. The first test pins that down with fixed offsets.
    std::string expected(const std::vector<DirectorySet>& sets) {
        const std::vector<std::uint8_t> image = configFileImage(record, sets);
        return std::string(image.begin(), image.end());
    }
    // A set as the editor stores it, in the board's directories.
    DirectorySet set(const std::string& source) {
        // Only the source directory differs between sets made here. The failure directory, failure
        // list, limits and conference keep the defaults of DirectorySet, and a test that needs
        // other values sets them on the result.
        DirectorySet s;
        s.sourceDir = up + source + "/";
        s.sourceList = up + "UP.BBS";
        s.destDir = up + "DEST/";
        s.destList = up + "DEST.BBS";
        return s;
    }

    // `board` is the directory as it exists on disk and serves for creating and removing files;
    // `up` is the same path in upper case, as typed into the form and expected in the file.
    std::string board, up, path;
    std::vector<std::uint8_t> record;
};

// The form takes its fields in this order: source directory and list, destination directory and
// list, failure directory and list, total limit, executable limit, age, the conference question,
// the conference number. The three Enters in a row leave the destination list and pass both
// failure fields. Y needs no Enter after it: the 7 already goes into the number.
TEST_F(DirSetsEditor, AnEmptyFileListsUnusedSlotsAndTheFifthBecomesSetOne) {
    store({});
    std::string list, listRow, form;
    keys(times(ui::kKeyDown, 4) + std::vector<int>{ui::kKeyEnter} + typed(up + "UP") +
             std::vector<int>{ui::kKeyEnter} + typed(up + "UP.BBS") +
             std::vector<int>{ui::kKeyEnter} + typed(up + "DEST") +
             std::vector<int>{ui::kKeyEnter} + typed(up + "DEST.BBS") +
             std::vector<int>{ui::kKeyEnter, ui::kKeyEnter, ui::kKeyEnter} + typed("40") +
             std::vector<int>{ui::kKeyEnter} + typed("60") + std::vector<int>{ui::kKeyEnter} +
             typed("24") + std::vector<int>{ui::kKeyEnter} + typed("Y") + typed("7") +
             std::vector<int>{ui::kKeyF10},
         [&](int wait) {
             // The callback runs before a key is handed over, and `wait` counts from 0. At 0 the
             // list is drawn and no key has been used.
             if (wait == 0) {
                 list = screen();
                 listRow = text(9, 20, 40);
             }
             // Four Downs and one Enter are keys 0 to 4, so before key 5 the form of the fifth
             // slot is open and still untouched.
             if (wait == 5) form = screen();
         });
    editDirectorySets();
    // Window rows 8-19, columns 19-60: the entries inside it, from column 20.
    EXPECT_EQ(listRow, "    1 - Unused                          ") << list;
    EXPECT_NE(list.find("   10 - Unused"), std::string::npos) << list;
    EXPECT_NE(form.find(" Directory 5 "), std::string::npos) << form;
    EXPECT_NE(form.find("Source subdirectory"), std::string::npos) << form;
    EXPECT_NE(form.find(" F1-Help  F10-Keep  ESC-Abort "), std::string::npos) << form;

    // The slot chosen was number 5, yet the file must hold exactly one set: unused slots take no
    // room in it, and the new set moves up to the first place.
    DirectorySet one = set("UP");
    one.totalDupLimit = 40;
    one.execDupLimit = 60;
    one.ageLimit = 24;
    one.conference = 7;
    const std::string file = readFile(path);
    EXPECT_EQ(file, expected({one}));
    // Fixes the layout: 4696 bytes of record, then 206 bytes for each set. This is an ASSERT
    // because substr() below throws when the file is shorter than its offset.
    ASSERT_EQ(file.size(), 4696u + 206u);
    EXPECT_EQ(file.substr(4696, up.size() + 3), up + "UP/");
    // The stored path ends with a zero byte right behind the '/' that the editor added; the typed
    // text had no slash.
    EXPECT_EQ(file[4696 + up.size() + 3], '\0');
    // The conference number begins 192 bytes into the set.
    EXPECT_EQ(file[4696 + 192], 7);
    // Reports are logged between "***" marks, so the absence of the mark means that no check
    // complained.
    EXPECT_EQ(logText().find("***"), std::string::npos) << logText();
}

TEST_F(DirSetsEditor, EditingASetKeepsTheOthersAndTheRecordOfTheFile) {
    DirectorySet a = set("UP"), b = set("UP2"), c = set("UP3");
    b.conference = 3;
    store({a, b, c});
    // 0604 is a mode that file creation under a common umask does not give (022 leads to 0644), so
    // a replacement that forgot to copy the mode shows up.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);  // the file is replaced, its mode kept
    // Set 2: failure directory and list added, limits changed, conference answered No.
    keys(std::vector<int>{ui::kKeyDown, ui::kKeyEnter} + times(ui::kKeyEnter, 4) +
         typed(up + "FAIL") + std::vector<int>{ui::kKeyEnter} + typed(up + "FAIL.BBS") +
         std::vector<int>{ui::kKeyEnter} + typed("100") + std::vector<int>{ui::kKeyEnter} +
         typed("5") + std::vector<int>{ui::kKeyEnter, ui::kKeyEnter} + typed("n") + typed("12") +
         std::vector<int>{ui::kKeyF10});
    editDirectorySets();
    // The directory was typed without a slash and is expected with one; the list path is stored as
    // typed.
    b.failDir = up + "FAIL/";
    b.failList = up + "FAIL.BBS";
    b.totalDupLimit = 100;
    b.execDupLimit = 5;
    b.conference = kNoConference;  // whatever the number field holds
    EXPECT_EQ(readFile(path), expected({a, b, c}));
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 0777, 0604u);
    EXPECT_EQ(logText().find("***"), std::string::npos) << logText();
    // The form kept counts as a change of the configuration.
    EXPECT_FALSE(managerState().configUnchanged);
}

// Removing set 2 of three makes set 3 the new set 2. That change of number is what calls for the
// warning.
TEST_F(DirSetsEditor, EmptyingTheSourceRemovesTheSetAndWarnsOnceOfTheRenumbering) {
    DirectorySet a = set("UP"), b = set("UP2"), c = set("UP3");
    store({a, b, c});
    keys(std::vector<int>{ui::kKeyDown, ui::kKeyEnter} + cleared() + std::vector<int>{ui::kKeyF10});
    editDirectorySets();
    EXPECT_EQ(readFile(path), expected({a, c}));
    const std::string text = logText();
    // `first` must be a real position before the next search: npos + 1 is 0, and the search for a
    // second warning would start over from the beginning.
    const std::size_t first = text.find("Directory sets have moved to other numbers.");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Directory sets have moved", first + 1), std::string::npos) << text;
    EXPECT_NE(text.find("Set numbers kept in the process data file no longer match."),
              std::string::npos);
}

// The counterpart of the test above: the sets change, but each set that remains keeps its number,
// so the file is written without a warning.
TEST_F(DirSetsEditor, NoRenumberingWarningWithoutAMove) {
    DirectorySet a = set("UP"), b = set("UP2");
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::vector<DirectorySet> result;
    };
    // An unchanged copy of `b`, slash included: the editor has to add the '/' before it decides
    // whether the source is still the same directory.
    DirectorySet bRetyped = b;
    const Case cases[] = {
        // The last set removed: nothing behind it moves.
        {"last removed",
         std::vector<int>{ui::kKeyDown, ui::kKeyEnter} + cleared() + std::vector<int>{ui::kKeyF10},
         {a}},
        // The source retyped without its '/' names the same directory.
        {"retyped without slash",
         std::vector<int>{ui::kKeyDown, ui::kKeyEnter} + cleared() + typed(up + "UP2") +
             std::vector<int>{ui::kKeyF10},
         {a, bRetyped}},
        // A new set behind the others.
        {"added",
         times(ui::kKeyDown, 2) + std::vector<int>{ui::kKeyEnter} + typed(up + "UP3") +
             std::vector<int>{ui::kKeyEnter} + typed(up + "UP.BBS") + std::vector<int>{ui::kKeyF10},
         {a, b,
          [&] {
              // Only the two source fields are typed for the new set; the fields left alone must
              // come out as the defaults of DirectorySet.
              DirectorySet c;
              c.sourceDir = up + "UP3/";
              c.sourceList = up + "UP.BBS";
              return c;
          }()}},
    };
    for (const Case& c : cases) {
        // File and log are both reset for each case, or a result or warning of the previous case
        // would count for this one.
        store({a, b});
        clearLog();
        keys(c.keys);
        editDirectorySets();
        EXPECT_EQ(readFile(path), expected(c.result)) << c.what;
        EXPECT_EQ(logText().find("moved to other numbers"), std::string::npos)
            << c.what << logText();
    }
}

// Each case damages a valid set in the file, then opens and keeps the form without typing. The
// checks report what they find, errors as well as warnings, and do not stop the set from being
// written.
TEST_F(DirSetsEditor, ChecksReportAndTheSetsAreWrittenAllTheSame) {
    struct Case {
        const char* what;
        std::function<void(DirectorySet&)> change;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"source is destination",
         [&](DirectorySet& s) { s.destDir = s.sourceDir; },
         {"ERROR : The source and destination directories are the same"}},
        {"same directory, once without '/'",
         [&](DirectorySet& s) { s.failDir = s.sourceDir.substr(0, s.sourceDir.size() - 1); },
         {"ERROR : The source and failure directories are the same"}},
        {"same lists",
         [&](DirectorySet& s) {
             s.destList = s.sourceList;
             s.failList = s.sourceList;
         },
         {"ERROR : The source and destination description lists are the same",
          "ERROR : The source and failure description lists are the same"}},
        {"missing places",
         [&](DirectorySet& s) {
             // All six places are missing at once. For the source a missing place is an ERROR; for
             // destination and failure it is only a WARNING.
             s.sourceDir = up + "NOWHERE/";
             s.sourceList = up + "NONE.BBS";
             s.destDir = up + "NODEST/";
             s.destList = up + "NODEST.BBS";
             s.failDir = up + "NOFAIL/";
             s.failList = up + "NOFAIL.BBS";
         },
         {"ERROR : Can't change to the source directory '" + up + "NOWHERE/'",
          "ERROR : The source description list '" + up + "NONE.BBS' does not exist",
          "WARNING : Can't change to the destination directory '" + up + "NODEST/'",
          "WARNING : The destination description list '" + up + "NODEST.BBS' does not exist",
          "WARNING : Can't change to the failure directory '" + up + "NOFAIL/'",
          "WARNING : The failure description list '" + up + "NOFAIL.BBS' does not exist"}},
        {"limits",
         [&](DirectorySet& s) {
             // 101 is the first value above the allowed 100, so it tests the edge itself.
             s.totalDupLimit = 101;
             s.execDupLimit = 999;
         },
         {"ERROR : The total duplication limit must not exceed 100 %",
          "ERROR : The executable duplication limit must not exceed 100 %"}},
    };
    // The checks try directories by changing into them. The starting directory is compared after
    // each case, as it must be restored even when a change failed.
    const std::string start = platform::currentDirectory();
    for (const Case& c : cases) {
        DirectorySet s = set("UP");
        c.change(s);
        store({s});
        clearLog();
        keys({ui::kKeyEnter, ui::kKeyF10});
        editDirectorySets();
        // One case stores the failure directory without its '/'. Keeping the form completes it, so
        // the expected set needs the slash too.
        s.failDir = withTrailingSlash(s.failDir);
        EXPECT_EQ(readFile(path), expected({s})) << c.what;
        const std::string text = logText();
        for (const std::string& line : c.reported)
            EXPECT_NE(text.find("*** " + line + " ***"), std::string::npos)
                << c.what << ": " << line << "\n"
                << text;
        EXPECT_EQ(platform::currentDirectory(), start) << c.what;
    }
}

// 65534 is the highest number accepted. 65535 and 70000 are reported and the set keeps its 9; cut
// to 16 bits, 70000 would have been stored as 4464.
TEST_F(DirSetsEditor, ConferenceNumbersThatCannotBeStoredKeepTheSetsOwn) {
    DirectorySet s = set("UP");
    // Differs from all the numbers typed below, so a kept value cannot be confused with a stored
    // one.
    s.conference = 9;
    struct Case {
        const char* typed;
        std::uint16_t stored;
        bool reported;
    };
    const Case cases[] = {
        {"65534", 65534, false}, {"0    ", 0, false}, {"65535", 9, true}, {"70000", 9, true}};
    for (const Case& c : cases) {
        store({s});
        clearLog();
        // Up from the first field wraps round to the last one, the conference number, so one key
        // replaces ten steps down.
        keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyUp, 1) + typed(c.typed) +
             std::vector<int>{ui::kKeyF10});
        editDirectorySets();
        DirectorySet want = s;
        want.conference = c.stored;
        EXPECT_EQ(readFile(path), expected({want})) << c.typed;
        EXPECT_EQ(logText().find("is too large (at most 65534)") != std::string::npos, c.reported)
            << c.typed << logText();
    }
}

TEST_F(DirSetsEditor, APathThatCannotTakeItsSlashIsRefusedAndNothingIsWritten) {
    store({set("UP")});
    const std::string before = readFile(path);
    // 30 characters, without the '/' that a directory gets.
    const std::string longDir = up + std::string(30 - up.size(), 'X');
    // The typed directory fills the field exactly: with 12 characters in `up`, 18 X follow. The
    // slash makes it 31, one too many, and the whole edit is refused instead of a shortened path
    // being stored.
    keys(std::vector<int>{ui::kKeyEnter} + cleared() + typed(longDir) +
         std::vector<int>{ui::kKeyF10});
    editDirectorySets();
    EXPECT_EQ(readFile(path), before);
    EXPECT_NE(logText().find("'" + longDir + "/' does not fit in 30 characters"), std::string::npos)
        << logText();
}

TEST_F(DirSetsEditor, EscapeAndAnAbandonedListLeaveTheFileAlone) {
    store({set("UP")});
    const std::string before = readFile(path);
    // The inode is noted as well as the content, since a file replaced by an identical one would
    // pass a comparison of bytes.
    struct stat was {};
    ASSERT_EQ(stat(path.c_str(), &was), 0);
    // The first script leaves from the list, the second from a form in which a character was
    // already typed.
    for (const std::vector<int>& k :
         {std::vector<int>{ui::kKeyEsc}, std::vector<int>{ui::kKeyEnter, 'Q', ui::kKeyEsc}}) {
        keys(k);
        editDirectorySets();
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);  // not even replaced
        EXPECT_EQ(readFile(path), before);
    }
    EXPECT_TRUE(managerState().configUnchanged);
}

// The list shows 250 entries, but a file can hold more sets. Set 251 has no entry and must still
// come back unchanged behind the edited one.
TEST_F(DirSetsEditor, AllSlotsUsedAreWrittenBackAndSetsBeyondTheListAreKept) {
    std::vector<DirectorySet> sets;
    for (int i = 0; i < 251; ++i) {
        DirectorySet s = set("UP");
        // A different number in each set, so that a lost, doubled or swapped set changes the file.
        s.conference = static_cast<std::uint16_t>(i);
        sets.push_back(s);
    }
    store(sets);
    // The last entry of the list: set 250.
    keys({ui::kKeyEnd, ui::kKeyEnter, ui::kKeyDown, ui::kKeyDown, ui::kKeyDown, ui::kKeyDown,
          ui::kKeyDown, ui::kKeyDown, '7', ui::kKeyF10});
    editDirectorySets();
    // Index 249 is set 250. Six Downs lead from the source directory to the total limit, as six
    // Enters would.
    sets[249].totalDupLimit = 7;
    EXPECT_EQ(readFile(path), expected(sets));
}

TEST_F(DirSetsEditor, AFileHeldByAnotherReaderIsNotWrittenAndLosesNothing) {
    DirectorySet a = set("UP");
    store({a});
    const std::string before = readFile(path);
    // A krv2 run walking the sets holds the file with deny-write sharing.
    test::OtherProcess krv2(
        [&] { return platform::openFile(path, "rb", platform::Share::DenyWrite); });
    ASSERT_TRUE(krv2.holding());
    // The final 'n' answers the question whether to try again; the editor then gives up and the
    // typed 50 is lost, while the file stays whole.
    keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyEnter, 6) + typed("50") +
         std::vector<int>{ui::kKeyF10, 'n'});
    editDirectorySets();
    EXPECT_EQ(readFile(path), before);
    const std::string text = logText();
    EXPECT_NE(text.find("*** ERROR : Can't open the write file ***"), std::string::npos) << text;
    EXPECT_NE(text.find("is in use by another program (a krv2 run); the directory sets were not "
                        "written"),
              std::string::npos)
        << text;

    // Asked again once the run has ended, the sysop's edit goes in.
    clearLog();
    bool released = false;
    std::string question;
    // The opening Enter is key 0, the six steps are 1 to 6, "50" is 7 and 8, F10 is 9. Wait 10 is
    // therefore the question, before its 'y' is read.
    keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyEnter, 6) + typed("50") +
             std::vector<int>{ui::kKeyF10, 'y'},
         [&](int wait) {
             if (wait == 10 && !released) {
                 question = screen();
                 // The lock has to go while the question is still open; the 'y' that follows then
                 // makes the second attempt succeed.
                 krv2.finish();
                 released = true;
             }
         });
    editDirectorySets();
    // Without this a run in which the question never came at wait 10 would fail only through less
    // telling messages.
    EXPECT_TRUE(released);
    EXPECT_NE(question.find("The configuration file is in use. Try again (Y/N)? "),
              std::string::npos)
        << question;
    a.totalDupLimit = 50;
    EXPECT_EQ(readFile(path), expected({a})) << logText();
}

TEST_F(DirSetsEditor, SetsChangedByAnotherProgramDuringTheEditAreNotOverwritten) {
    DirectorySet a = set("UP");
    store({a});
    DirectorySet added = set("UP2");
    std::string changed;
    // The editor has to compare the sets in the file with those it read before it writes. Writing
    // its own would drop the set added meanwhile.
    keys(std::vector<int>{ui::kKeyEnter} + times(ui::kKeyEnter, 6) + typed("50") +
             std::vector<int>{ui::kKeyF10},
         [&](int wait) {
             // Before key 9, the F10, the 50 is typed and the form still open. The lambda returns
             // nothing, as an ASSERT inside it requires; a failure there leaves only the lambda,
             // not the test.
             if (wait != 9) return;
             // krvcfg adds a set while the form is open.
             changed = expected({a, added});
             ASSERT_EQ(platform::replaceFileContents(path, changed.data(), changed.size()), 0);
         });
    editDirectorySets();
    EXPECT_EQ(readFile(path), changed);
    EXPECT_NE(logText().find("Another program changed the directory sets meanwhile"),
              std::string::npos)
        << logText();
}

// What another program writes while the checks pause after a report.
std::string gWrittenDuringPause;
// Also tells whether the write is still due: the hook clears it after the first pause and does
// nothing on later ones. Both strings stand outside the test because the hook captures nothing.
std::string gPausedPath;

// Here the file changes after F10, during the pause that follows a report. A comparison made
// before the checks would miss it, so it has to come after them, close to the write.
TEST_F(DirSetsEditor, SetsChangedWhileTheChecksPauseAreNotOverwritten) {
    DirectorySet a = set("UP");
    a.sourceList = up + "MISSING.BBS";  // reported, with a pause
    store({a});
    gWrittenDuringPause = expected({a, set("UP2")});
    gPausedPath = path;
    reportState().sleepHook = [](int) {
        if (gPausedPath.empty()) return;
        platform::replaceFileContents(gPausedPath, gWrittenDuringPause.data(),
                                      gWrittenDuringPause.size());
        gPausedPath.clear();
    };
    keys({ui::kKeyEnter, ui::kKeyF10});
    editDirectorySets();
    // Shows that the hook ran; without a pause the test would prove nothing about this moment.
    EXPECT_TRUE(gPausedPath.empty());
    EXPECT_EQ(readFile(path), gWrittenDuringPause);
    const std::string text = logText();
    EXPECT_NE(text.find("MISSING.BBS' does not exist"), std::string::npos) << text;
    EXPECT_NE(text.find("Another program changed the directory sets meanwhile"), std::string::npos)
        << text;
}

// store() is not called, so there is no file at `path`. Keeping a form must not bring one into
// being.
TEST_F(DirSetsEditor, AMissingFileIsReportedAndNotCreated) {
    keys({ui::kKeyEnter, ui::kKeyF10});
    editDirectorySets();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(logText().find("*** ERROR : Can't open the read file ***"), std::string::npos)
        << logText();
}

TEST_F(DirSetsEditor, ListFieldsOfferTheEditorsAndEachFieldItsHelp) {
    store({set("UP")});
    std::string onDir, onList, help;
    // Wait 1 is the form on its first field, a directory; wait 2, after Down, the source list;
    // wait 3, after F1, the help of that list. The first Esc closes the help, the second the form.
    keys({ui::kKeyEnter, ui::kKeyDown, ui::kKeyF1, ui::kKeyEsc, ui::kKeyEsc}, [&](int wait) {
        // Form window rows 8-18: its bottom border is row 18.
        if (wait == 1) onDir = ui::Kit::instance().rowText(18);
        if (wait == 2) onList = ui::Kit::instance().rowText(18);
        if (wait == 3) help = screen();
    });
    editDirectorySets();
    EXPECT_NE(onDir.find(" F1-Help  F10-Keep  ESC-Abort "), std::string::npos) << onDir;
    EXPECT_NE(onList.find(" F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort "), std::string::npos)
        << onList;
    EXPECT_NE(help.find("The description list of the source subdirectory"), std::string::npos)
        << help;
}

// Needs no screen or file, so it runs without the fixture. The result has 250 entries however few
// sets are passed.
TEST(DirectorySetEntries, NumberedFromOneWithSourceOrUnused) {
    DirectorySet s;
    s.sourceDir = "/BBS/UPLOADS/";
    const std::vector<std::string> entries = directorySetEntries({s});
    ASSERT_EQ(entries.size(), 250u);
    // Each entry is padded to 40 characters, the inner width of the list window: the number
    // right-aligned in 5, " - " in 3, and 32 for the source.
    EXPECT_EQ(entries[0], "    1 - /BBS/UPLOADS/                   ");
    EXPECT_EQ(entries[1], "    2 - Unused                          ");
    EXPECT_EQ(entries[249], "  250 - Unused                          ");
}

}  // namespace
}  // namespace krv
