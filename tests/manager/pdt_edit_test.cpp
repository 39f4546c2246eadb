// The process data file in the system manager: built afresh from the source directories,
// edited in a tag list, and rewritten only under the hold krv2 takes for the file.
#include "manager/pdt_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/pdt.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

std::string recordBytes(const std::string& name, const std::string& ext, std::uint16_t set,
                        std::uint8_t flags) {
    std::uint8_t bytes[kPdtRecordSize];
    EXPECT_TRUE(encodeProcessDataRecord({name, ext, set, flags}, bytes));
    return std::string(reinterpret_cast<const char*>(bytes), kPdtRecordSize);
}

std::vector<std::string> namesIn(const std::string& file) {
    const std::string bytes = readFile(file);
    std::vector<std::string> names;
    for (std::size_t at = 0; at + kPdtRecordSize <= bytes.size(); at += kPdtRecordSize)
        names.push_back(
            decodeProcessDataRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at).name);
    return names;
}

TEST(ProcessDataEntry, ShowsNameSetExtensionAndFlags) {
    const struct {
        ProcessDataRecord record;
        const char* line;
    } cases[] = {
        {{"README.TXT", "TXT", 1, 0}, " README.TXT     1 TXT n n n "},
        {{"GAME.ZIP", "ARJ", 12, kPdtFailed | kPdtSlow}, " GAME.ZIP      12 ARJ Y n Y "},
        {{"X", "", 250, kPdtPrivileged | kPdtAwaitingMove}, " X            250     n Y n "},
        {{"A\x1b[2J", "", 1, 0}, " A\\x1B[2J       1     n n n "},  // shown, never acted on
    };
    for (const auto& c : cases) EXPECT_EQ(processDataEntry(c.record), c.line);
}

TEST(ProcessDataRewrite, DropsTheTaggedAndKeepsWhatWasAppended) {
    std::string five;
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"})
        five += recordBytes(name, "ZIP", 1, 0);
    const std::string appended = recordBytes("NEW.ZIP", "ZIP", 2, kPdtFailed);
    const std::string torn = recordBytes("TORN.ZIP", "ZIP", 1, 0).substr(0, 19);
    const std::vector<bool> firstAndLast = {true, false, false, false, true};
    const std::string middle = five.substr(20, 60);
    const struct {
        const char* name;
        std::string snapshot, current;
        std::vector<bool> tags;
        bool ok;
        std::string result;
    } cases[] = {
        {"first and last of five", five, five, firstAndLast, true, middle},
        {"nothing tagged", five, five, std::vector<bool>(5, false), true, five},
        {"appended meanwhile", five, five + appended, firstAndLast, true, middle + appended},
        {"torn end dropped", five + torn, five + torn, firstAndLast, true, middle},
        {"torn end, appended behind it", five + torn, five + torn + appended, firstAndLast, true,
         middle + appended},
        {"packed meanwhile", five, five.substr(20), firstAndLast, false, ""},
        {"rewritten meanwhile", five, appended + five, firstAndLast, false, ""},
        {"emptied meanwhile", five, "", firstAndLast, false, ""},
    };
    for (const auto& c : cases) {
        std::string result;
        EXPECT_EQ(rewriteWithoutTagged(c.snapshot, c.current, c.tags, result), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(result, c.result) << c.name;
        }
    }
}

class ProcessDataScreen : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
        captureRunLog();
        config().processDataFile = dir / "KRV.PDT";
        managerState().configPath = dir / "KRV.CFG";
    }
    void TearDown() override { ManagerScreen::TearDown(); }
    void writeConfig(const std::vector<std::string>& sources) {
        std::vector<DirectorySet> sets;
        for (const std::string& source : sources) {
            DirectorySet set;
            set.sourceDir = source;
            sets.push_back(set);
        }
        const std::vector<std::uint8_t> image =
            configFileImage(std::vector<std::uint8_t>(kConfigRecordSize, 0), sets);
        writeFile(dir / "KRV.CFG", std::string(image.begin(), image.end()));
    }
    std::string pdt() { return readFile(dir / "KRV.PDT"); }
    std::string fiveRecords() {
        std::string five;
        for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"})
            five += recordBytes(name, "ZIP", 1, kPdtFailed);
        return five;
    }

    test::TempDir dir;
};

TEST_F(ProcessDataScreen, InitialisationRecordsEveryNormalFileOfEverySet) {
    for (const char* sub : {"UP1", "UP2", "UP1/SUB"}) ::mkdir((dir / sub).c_str(), 0755);
    writeFile(dir / "UP1/readme.txt", "r");
    writeFile(dir / "UP1/README", "r");
    writeFile(dir / "UP1/GAME.ZIP", "z");
    writeFile(dir / "UP1/.hidden", "h");
    writeFile(dir / "UP1/a-very-long-name.zip", "l");
    ::symlink("GAME.ZIP", (dir / "UP1/LINK.ZIP").c_str());
    writeConfig({dir / "UP1", dir / "UP2/", dir / "UP3/"});  // UP3 does not exist
    writeFile(dir / "KRV.PDT", recordBytes("OLD.ZIP", "ZIP", 1, kPdtFailed));

    initProcessDataItem();
    const std::string bytes = pdt();
    EXPECT_EQ(bytes, recordBytes("GAME.ZIP", "ZIP", 1, 0) + recordBytes("README", "", 1, 0) +
                         recordBytes("README.TXT", "TXT", 1, 0));
    const std::string log = logText();
    EXPECT_TRUE(test::contains(log, "Not a DOS file name, not recorded:")) << log;
    EXPECT_TRUE(test::contains(log, "   Process data file initialization successful")) << log;
    // Nothing of ours left beside the file.
    EXPECT_EQ(test::filesIn(dir.path()),
              (std::vector<std::string>{"KRV.CFG", "KRV.PDT", "UP1", "UP2"}));
}

// A rebuild that cannot be made leaves the file as it was, so that krv2 does not test
// again everything it had already dealt with.
TEST_F(ProcessDataScreen, InitialisationThatCannotBeMadeChangesNothing) {
    const std::string before = fiveRecords();
    writeFile(dir / "KRV.PDT", before);
    // No configuration file to read the sets from.
    EXPECT_NE(initProcessData(), 0);
    EXPECT_EQ(pdt(), before);
    // A pack running, or cut short, on its work file.
    writeConfig({dir.path()});
    writeFile(dir / kPdtPackWorkName, recordBytes("F.ZIP", "ZIP", 1, 0));
    EXPECT_NE(initProcessData(), 0);
    EXPECT_EQ(pdt(), before);
    EXPECT_TRUE(test::contains(logText(), "a pack runs or was cut short")) << logText();
}

TEST_F(ProcessDataScreen, EditorDeletesTheTaggedEntries) {
    writeFile(dir / "KRV.PDT", fiveRecords());
    std::string list;
    // Tag the first, move to the last, tag it, go.
    keys({' ', ui::kKeyEnd, ' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 0) list = screen();
    });
    editProcessData();
    EXPECT_TRUE(test::contains(list, " Filename    Dir OExt F P S ")) << list;
    EXPECT_TRUE(test::contains(list, " A.ZIP          1 ZIP Y n n ")) << list;
    EXPECT_TRUE(test::contains(list, " SPACE-Tag  ENTER-Go  ESC-Abort ")) << list;
    EXPECT_EQ(namesIn(dir / "KRV.PDT"), (std::vector<std::string>{"B.ZIP", "C.ZIP", "D.ZIP"}));
    const std::string log = logText();
    EXPECT_TRUE(test::contains(log, "   Edited process data file")) << log;
    EXPECT_TRUE(test::contains(log, "      ' A.ZIP          1 ZIP Y n n ' deleted")) << log;
    EXPECT_TRUE(test::contains(log, "      ' E.ZIP          1 ZIP Y n n ' deleted")) << log;
    EXPECT_FALSE(test::contains(log, "' B.ZIP")) << log;

    // Esc leaves the file; Enter with nothing tagged writes it unchanged.
    const std::string before = pdt();
    keys({' ', ui::kKeyEsc});
    editProcessData();
    EXPECT_EQ(pdt(), before);
    keys({ui::kKeyEnter});
    editProcessData();
    EXPECT_EQ(pdt(), before);
}

TEST_F(ProcessDataScreen, EditorKeepsWhatKrv2AppendedWhileTheListWasShown) {
    writeFile(dir / "KRV.PDT", fiveRecords());
    keys({' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 1) {
            ASSERT_EQ(appendProcessData(dir / "KRV.PDT", {{"NEW.ZIP", "ZIP", 1, 0}}), kPdtOk);
        }
    });
    editProcessData();
    EXPECT_EQ(namesIn(dir / "KRV.PDT"),
              (std::vector<std::string>{"B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "NEW.ZIP"}));

    // A file packed meanwhile is not the one the list showed: nothing is deleted.
    const std::string packed = fiveRecords().substr(40);
    keys({' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 1) writeFile(dir / "KRV.PDT", packed);
    });
    editProcessData();
    EXPECT_EQ(pdt(), packed);
    EXPECT_TRUE(test::contains(logText(), "changed meanwhile")) << logText();

    // Nor while a pack has the records in its work file.
    keys({' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 1) writeFile(dir / kPdtPackWorkName, "");
    });
    editProcessData();
    EXPECT_EQ(pdt(), packed);
}

TEST_F(ProcessDataScreen, EditorCountsWholeRecordsAndWarnsOfAnEmptyFile) {
    writeFile(dir / "KRV.PDT", recordBytes("ONE.ZIP", "ZIP", 3, 0) + std::string(19, 'x'));
    std::string list;
    keys({ui::kKeyEsc}, [&](int wait) {
        if (wait == 0) list = screen();
    });
    editProcessData();
    EXPECT_TRUE(test::contains(list, " ONE.ZIP        3 ZIP n n n ")) << list;
    EXPECT_FALSE(test::contains(list, "xxx")) << list;

    writeFile(dir / "KRV.PDT", std::string(19, 'x'));
    keys({});
    editProcessData();
    EXPECT_TRUE(test::contains(logText(), "The process data file holds no entries")) << logText();
}

TEST_F(ProcessDataScreen, SubMenuItemsStartTheOperations) {
    ::mkdir((dir / "UP").c_str(), 0755);
    writeFile(dir / "UP/ONE.ZIP", "1");
    writeFile(dir / "UP/TWO.ZIP", "2");
    writeConfig({dir / "UP/"});
    std::string list;
    // A: rebuild (a key ends its pause); B: the editor, the first entry tagged and deleted.
    keys({'a', ui::kKeyEnter, 'b', ' ', ui::kKeyEnter, ui::kKeyEnter, ui::kKeyEsc}, [&](int wait) {
        if (wait == 3) list = screen();
    });
    runProcessDataMenu();
    EXPECT_TRUE(test::contains(list, " ONE.ZIP        1 ZIP n n n ")) << list;
    EXPECT_EQ(namesIn(dir / "KRV.PDT"), std::vector<std::string>{"TWO.ZIP"});
}

// krv2 holds the file exclusively for each append and for its pack; the manager's
// rewrites wait for that hold, and a pack waits for the manager's.
class ProcessDataHold : public ProcessDataScreen {
  protected:
    void SetUp() override {
        ProcessDataScreen::SetUp();
        // The retries of an open take their time, shortened.
        reportState().sleepHook = [](int) { ::usleep(50000); };
    }
};

TEST_F(ProcessDataHold, EditorWritesOnlyOnceKrv2HasLetGo) {
    writeFile(dir / "KRV.PDT", fiveRecords());
    const std::string path = dir / "KRV.PDT";
    std::unique_ptr<test::OtherProcess> node;
    std::thread release;
    std::atomic<bool> unchangedWhileHeld{false};
    keys({' ', ui::kKeyEnter}, [&](int wait) {
        if (wait != 1) return;
        // Another node appends: it holds the file, and lets go a moment later.
        node = std::make_unique<test::OtherProcess>([path] {
            FILE* f = platform::openFile(path, "ab", platform::Share::Exclusive);
            if (f != nullptr) std::fwrite(recordBytes("LATE.ZIP", "ZIP", 1, 0).data(), 1, 20, f);
            if (f != nullptr) std::fflush(f);
            return f;
        });
        ASSERT_TRUE(node->holding());
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            unchangedWhileHeld = namesIn(path).size() == 6;
            node->finish();
        });
    });
    editProcessData();
    release.join();
    EXPECT_TRUE(unchangedWhileHeld);
    EXPECT_EQ(namesIn(path),
              (std::vector<std::string>{"B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP", "LATE.ZIP"}));
}

// A set's records are read once the hold of an append, a pack or a rewrite is over,
// without a retry box for a hold of a moment.
TEST_F(ProcessDataHold, LoadWaitsQuietlyForAHold) {
    writeFile(dir / "KRV.PDT", fiveRecords());
    const std::string path = dir / "KRV.PDT";
    test::OtherProcess node(
        [path] { return platform::openFile(path, "ab", platform::Share::Exclusive); });
    ASSERT_TRUE(node.holding());
    reportState().sleepHook = [](int) {};  // retry boxes would give up at once
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        node.finish();
    });
    std::vector<ProcessDataRecord> records;
    EXPECT_EQ(loadProcessData(path, 1, false, records), kPdtOk);
    release.join();
    EXPECT_EQ(records.size(), 5u);
    EXPECT_FALSE(test::contains(logText(), "retry")) << logText();
}

TEST_F(ProcessDataHold, PackWaitsForTheManagersHold) {
    ::mkdir((dir / "UP").c_str(), 0755);
    writeFile(dir / "UP/B.ZIP", "b");
    writeConfig({dir / "UP/"});
    writeFile(dir / "KRV.PDT", fiveRecords());
    const std::string path = dir / "KRV.PDT";
    test::OtherProcess manager(
        [path] { return platform::openFile(path, "rb", platform::Share::Exclusive); });
    ASSERT_TRUE(manager.holding());
    std::atomic<int> packed{1};
    std::thread pack([&] { packed = packProcessData(path, dir / "KRV.CFG"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Not renamed from under the holder: what it rewrites is the file the pack reads.
    EXPECT_FALSE(platform::fileExists(dir / kPdtPackWorkName));
    EXPECT_EQ(namesIn(path).size(), 5u);
    manager.finish();
    pack.join();
    EXPECT_EQ(packed, kPdtOk);
    EXPECT_EQ(namesIn(path), std::vector<std::string>{"B.ZIP"});
    EXPECT_FALSE(platform::fileExists(dir / kPdtPackWorkName));
}

}  // namespace
}  // namespace krv
