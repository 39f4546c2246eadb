// Whole sessions of the system manager on a virtual screen: keys are given one per wait
// and the screen is looked at between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/config.h"
#include "common/report.h"
#include "manager/menu.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "platform/path.h"
#include "support/test_support.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;

// The pauses asked for through the sleep hook, in milliseconds and in call order. It stands at
// file level so that the plain function below can reach it as a hook.
std::vector<int> g_sleeps;
void recordSleep(int ms) {
    g_sleeps.push_back(ms);
}

// Each test gets its own board directory and drives complete sessions in it. session() stores the
// keys and an optional observer, then starts the manager; once the screen is up, a key source
// takes over, and at each wait it stores the screen, calls the observer and hands out the next
// key. Tests then check the return value, the stored screens, the number of waits and the files
// left in the directory. The kit, the hooks and the message file are shared by the whole process,
// so TearDown has to put them back.
class ManagerSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // Default paths are the program directory plus a name, in 30-character fields.
        home = test::shortBoardDir("km");
        // Every path below is built from this directory, so set-up stops here if it could not be
        // made.
        ASSERT_FALSE(home.empty());
        test::installPrograms(home, {});
        cfg = home + "KRV.CFG";
        g_sleeps.clear();
        reportState().sleepHook = recordSleep;
        // An empty function, not a null one, takes the beeps, so they go nowhere during a test.
        reportState().beepHook = [](int, int) {};
    }
    void TearDown() override {
        // The key source holds a pointer to this fixture and the kit outlives it, so it must be
        // dropped before the fixture is destroyed.
        ui::Kit::instance().setKeySource(nullptr);
        reportState().sleepHook = nullptr;
        reportState().beepHook = nullptr;
        ui::unloadMessageFile();
        std::filesystem::remove_all(home);
    }

    static std::string screen() {
        ui::Kit& kit = ui::Kit::instance();
        std::string all;
        // The line break after each row keeps a search from matching text that runs from the end
        // of one row into the next.
        for (int r = 0; r < kit.rows(); ++r) all += kit.rowText(r) + "\n";
        return all;
    }
    static bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }

    // Runs a session with `keys`, one per wait for a key; `look` sees the screen at
    // each wait (its number from 0). After the keys no key comes.
    int session(std::vector<std::string> args, std::vector<int> keys,
                std::function<void(int)> look = nullptr,
                ui::BackendKind screenKind = ui::BackendKind::Virtual) {
        keys_ = std::move(keys);
        look_ = std::move(look);
        // Both records start afresh, so a test that calls makeConfig() first sees only the waits
        // and screens of its own session.
        waits = 0;
        screens.clear();
        // The source left by an earlier session would already hand out the new keys, and count
        // waits, before this session's screen has started.
        ui::Kit::instance().setKeySource(nullptr);
        SessionOptions options;
        options.screen = screenKind;
        options.homeDir = home;
        // The key source is set once the session has started the screen.
        options.screenStarted = [this] {
            ui::Kit::instance().setKeySource([this] {
                // Waits are numbered from 0, so after the session this counter holds how many
                // there were.
                const int wait = waits++;
                // The screen is stored before the key is returned: screens[n] shows what key n is
                // about to act on, and the effect of that key appears in screens[n + 1]. The
                // observer runs afterwards, so changes it makes are missing from this copy.
                screens.push_back(screen());
                if (look_) look_(wait);
                return wait < static_cast<int>(keys_.size()) ? keys_[static_cast<std::size_t>(wait)]
                                                             : ui::kKeyNone;
            });
        };
        return runManagerSession(args, options);
    }

    // A configuration with the defaults, saved by a first session.
    void makeConfig() {
        // The two Enters end the pauses of a first run and Y answers the save question.
        ASSERT_EQ(session({"-C" + cfg, "-T0"}, {ui::kKeyEnter, ui::kKeyEnter, 'Y'}), 0);
        ASSERT_EQ(std::filesystem::file_size(cfg), 4696u);
    }
    // Searches every screen stored by the latest session, not what is displayed now.
    bool screenSeen(const std::string& text) const {
        for (const std::string& s : screens)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }

    std::string home, cfg;
    int waits = 0;
    std::vector<std::string> screens;

  private:
    std::vector<int> keys_;
    std::function<void(int)> look_;
};

TEST_F(ManagerSession, FirstRunBuildsTheDefaultsShowsNoMenuAndSavesOnYes) {
    ASSERT_EQ(session({"-C" + cfg, "-T0"}, {ui::kKeyEnter, ui::kKeyEnter, 'Y'}), 0);
    EXPECT_TRUE(screenSeen(" New Configuration "));
    EXPECT_TRUE(screenSeen("Do you wish to save your configuration changes (Y/N)? "));
    EXPECT_FALSE(screenSeen("A - General options"));
    EXPECT_EQ(waits, 3);  // two pauses and the question

    const std::string bytes = readFile(cfg);
    ASSERT_EQ(bytes.size(), 4696u);
    ConfigRecord saved, defaults;
    decodeConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), saved);
    // The expected values are built anew for the same directory, because the default paths depend
    // on it.
    fillDefaultValues(defaults, home);
    EXPECT_EQ(saved.signature, "C220");
    EXPECT_EQ(saved.logFile, defaults.logFile);
    EXPECT_EQ(saved.archiverUnpack[1], defaults.archiverUnpack[1]);
    EXPECT_EQ(encodeConfig(saved).size(), 4696u);
    const std::string log = readFile(home + "KRV.LOG");
    EXPECT_NE(log.find("KRVSM/2 2.27  Session: "), std::string::npos) << log;
    EXPECT_NE(log.find("   KRVSM exited with errorlevel 0"), std::string::npos);
}

TEST_F(ManagerSession, FirstRunAnsweredNoLeavesNoConfiguration) {
    // Esc and x are given while the question stands and must leave it open; the lower-case n then
    // answers it, which makes five waits.
    ASSERT_EQ(session({"-C" + cfg, "-T0"}, {ui::kKeyEnter, ui::kKeyEnter, ui::kKeyEsc, 'x', 'n'}),
              0);
    EXPECT_EQ(waits, 5);  // Esc and x do not answer the question
    EXPECT_FALSE(std::filesystem::exists(cfg));
    EXPECT_NE(readFile(home + "KRV.LOG").find("   Configuration edits not saved by user"),
              std::string::npos);
}

TEST_F(ManagerSession, HeadlessFirstRunSavesNothingAndSaysSo) {
    ASSERT_EQ(session({"-C" + cfg, "-T0"}, {}, nullptr, ui::BackendKind::Headless), 0);
    EXPECT_FALSE(std::filesystem::exists(cfg));
    EXPECT_NE(readFile(home + "KRV.LOG").find("not saved: no answer could be read"),
              std::string::npos);
}

TEST_F(ManagerSession, MenuWalkWithoutAKeptFormEndsWithoutTheQuestion) {
    makeConfig();
    const std::string before = readFile(cfg);
    std::vector<std::string> at;
    // Key by key: g opens a submenu, Down and F1 show the help of its second item, and two Escs
    // close the help and the submenu. N and i each open another submenu that Esc closes. Then a
    // opens a form, Down moves within it, Esc abandons it, and the last Esc leaves the main menu.
    ASSERT_EQ(session({"-c" + cfg, "-T0"},
                      {'g', ui::kKeyDown, ui::kKeyF1, ui::kKeyEsc, ui::kKeyEsc, 'N', ui::kKeyEsc,
                       'i', ui::kKeyEsc, 'a', ui::kKeyDown, ui::kKeyEsc, ui::kKeyEsc}),
              0);
    // Checked first, and fatally, because the lookups below index the stored screens up to number
    // 12.
    ASSERT_EQ(screens.size(), 13u);
    const auto has = [&](int wait, const std::string& text) {
        return screens[static_cast<std::size_t>(wait)].find(text) != std::string::npos;
    };
    EXPECT_TRUE(has(0, "KRV System Manager/2 2.27"));
    EXPECT_TRUE(has(0, " OS: Linux   Editing: " + platform::upperCase(cfg) + "  "));
    EXPECT_TRUE(has(0, "O - Advanced options"));
    EXPECT_TRUE(has(1, "G - Import foreign duplication database"));
    EXPECT_TRUE(has(3, "Adds the files named by a file name"));  // help of item B
    EXPECT_TRUE(has(6, "B - Edit process data file"));
    EXPECT_TRUE(has(8, "C - Merge pre-built BBS ad database"));
    EXPECT_TRUE(has(10, " A - General options "));  // the form, abandoned with Esc
    EXPECT_TRUE(has(10, "Error disposition  (Keep/Delete/Rename)"));
    EXPECT_FALSE(has(12, "Error disposition"));
    EXPECT_EQ(waits, 13);  // nothing asked after the menu: no key wait for a question
    EXPECT_FALSE(screenSeen("Do you wish to save"));
    EXPECT_EQ(readFile(cfg), before);
}

TEST_F(ManagerSession, AKeptFormMarksTheStatusBarAndAsksTheQuestion) {
    makeConfig();
    std::string bar;
    ASSERT_EQ(session({"-C" + cfg, "-T0"}, {ui::kKeyEsc, 'y'},
                      [&](int wait) {
                          if (wait == 0) {
                              markConfigChanged();
                              // Read straight from the kit, since the stored copy of this wait was
                              // taken before the change was marked.
                              bar = ui::Kit::instance().rowText(24);
                          }
                      }),
              0);
    // Searching backwards from position 0 can match only at the start of the row. The star follows
    // the path after one space, where an unchanged configuration shows two spaces.
    EXPECT_EQ(bar.rfind(" OS: Linux   Editing: " + platform::upperCase(cfg) + " *", 0), 0u) << bar;
    EXPECT_TRUE(screenSeen("Do you wish to save"));
    EXPECT_EQ(std::filesystem::file_size(cfg), 4696u);
}

TEST_F(ManagerSession, AFormKeptFromTheMenuReachesTheFileThroughTheQuestion) {
    makeConfig();
    // h opens the form, w sets the mode, 1 and 2 type the limit 12, F10 keeps the form, Esc leaves
    // the menu and y saves.
    ASSERT_EQ(session({"-C" + cfg, "-T0"}, {'h', 'w', '1', '2', ui::kKeyF10, ui::kKeyEsc, 'y'}), 0);
    EXPECT_TRUE(screenSeen("Default age limit  (months)"));
    EXPECT_TRUE(screenSeen("Do you wish to save"));
    const std::string bytes = readFile(cfg);
    ConfigRecord saved;
    decodeConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), saved);
    EXPECT_EQ(saved.ageCheckMode, 2);  // W: neWest
    EXPECT_EQ(saved.defaultAgeLimit, 12);
}

TEST_F(ManagerSession, StartUpFailuresEndWithTheirErrorlevels) {
    EXPECT_EQ(session({"-T0"}, {}, nullptr, ui::BackendKind::Headless), kManagerConfigPath);
    // A missing configuration in a non-interactive run is not built.
    EXPECT_EQ(session({"-C" + cfg, "-S", "-T0"}, {}, nullptr, ui::BackendKind::Headless),
              kManagerConfigOpen);
    // Four signature bytes and 4692 zeros make 4696, the full size of a configuration, so the
    // length cannot be what is rejected. The file is written only now because the case above needs
    // it to be absent.
    test::writeFile(cfg, std::string("C219") + std::string(4692, '\0'));
    EXPECT_EQ(session({"-C" + cfg, "-T0"}, {}, nullptr, ui::BackendKind::Headless),
              kManagerConfigUpdate);
}

TEST_F(ManagerSession, NonInteractivePausesTakeTheSwitchedTime) {
    makeConfig();
    // Pauses recorded while the configuration was being made must not be taken for the one under
    // test.
    g_sleeps.clear();
    // The operation ends with a pause of the -T time, capped at 10.
    EXPECT_EQ(session({"-C" + cfg, "-I", "-T25"}, {}, nullptr, ui::BackendKind::Headless), 0);
    ASSERT_FALSE(g_sleeps.empty());
    // 25 seconds are cut to 10, which the hook receives as 10000 milliseconds.
    EXPECT_EQ(g_sleeps.front(), 10000);
    const std::string log = readFile(home + "KRV.LOG");
    EXPECT_NE(log.find("   (Non-interactive execution)"), std::string::npos) << log;
    EXPECT_NE(log.find("Process data file initialization successful"), std::string::npos) << log;
}

TEST_F(ManagerSession, MenuItemsHaveTheirLettersInOrder) {
    const auto check = [](const std::vector<ManagerItem>& items, const char* letters) {
        // The sizes must match before the loop uses one index for both the items and the letters.
        ASSERT_EQ(items.size(), std::strlen(letters));
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].label[0], letters[i]);
            EXPECT_EQ(std::string(items[i].label).substr(1, 3), " - ");
            EXPECT_NE(items[i].start, nullptr);
        }
    };
    check(mainMenuItems(), "ABCDEFGHIJKLMNO");
    check(dupCheckMenuItems(), "ABCDEFG");
    check(adMenuItems(), "ABCD");
    check(processDataMenuItems(), "AB");
}

TEST_F(ManagerSession, EveryItemHasAHelpTopic) {
    ASSERT_TRUE(ui::loadMessageFile(home + "KRVSM.HLP"));
    // The streamed front() is evaluated only when the check fails, that is, when there is a first
    // problem to show.
    EXPECT_TRUE(ui::messageFileProblems().empty()) << ui::messageFileProblems().front();
    for (const auto* items :
         {&mainMenuItems(), &dupCheckMenuItems(), &adMenuItems(), &processDataMenuItems()}) {
        for (const ManagerItem& item : *items)
            EXPECT_FALSE(ui::helpTopic(item.help).empty()) << item.label;
    }
}

// Every field of the forms has its help: the form in the high byte, the field from 1.
TEST_F(ManagerSession, EveryFormFieldHasAHelpTopic) {
    ASSERT_TRUE(ui::loadMessageFile(home + "KRVSM.HLP"));
    // Both ends of a range are included: 0x0101 to 0x010C are fields 1 to 12 of form 1. A field
    // added to a form needs its range extended here to be checked.
    const struct {
        std::uint16_t first, last;
    } fields[] = {{0x0101, 0x010C}, {0x0201, 0x020B}, {0x0301, 0x0309}, {0x0401, 0x040C},
                  {0x0501, 0x0509}, {0x0601, 0x0604}, {0x0711, 0x0717}, {0x0721, 0x0723},
                  {0x0741, 0x0741}, {0x0751, 0x0751}, {0x0771, 0x0772}, {0x0801, 0x0802},
                  {0x0911, 0x0913}, {0x0921, 0x0921}, {0x0931, 0x0931}, {0x0A01, 0x0A09},
                  {0x0B01, 0x0B0A}, {0x0C01, 0x0C07}, {0x0D01, 0x0D06}, {0x0F01, 0x0F08}};
    for (const auto& range : fields) {
        for (unsigned n = range.first; n <= range.last; ++n) {
            EXPECT_FALSE(ui::helpTopic(static_cast<std::uint16_t>(n)).empty()) << std::hex << n;
            EXPECT_FALSE(ui::helpTitle(static_cast<std::uint16_t>(n)).empty()) << std::hex << n;
        }
    }
}

// Every help text fits the help window's width.
TEST_F(ManagerSession, HelpTextsFitTheHelpWindow) {
    ASSERT_TRUE(ui::loadMessageFile(home + "KRVSM.HLP"));
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (unsigned n = 0; n <= 0xFFFF; ++n) {
        const std::string text = ui::helpTopic(static_cast<std::uint16_t>(n));
        std::size_t start = 0;
        // An empty text skips this loop, so numbers without a topic pass.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // The last line may lack a line break and then ends with the text. For "ab\ncde" the
            // lengths are 2 and 3: start goes from 0 to 3 and then to 7, past the size of 6, which
            // ends the loop.
            if (end == std::string::npos) end = text.size();
            EXPECT_LE(end - start, static_cast<std::size_t>(ui::kHelpTextWidth))
                << std::hex << n << ": " << text.substr(start, end - start);
            start = end + 1;
        }
    }
}

}  // namespace
}  // namespace krv
