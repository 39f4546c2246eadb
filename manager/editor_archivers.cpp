// Main-menu items E and F: the ten archiver slots and the ten virus/file tester slots.
// Both edit one slot of the record in memory, then put the used slots first again,
// count them and check them; the record reaches the file with the save at the end.
#include <cstdio>

#include "common/config.h"
#include "common/report.h"
#include "manager/editors.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "platform/path.h"
#include "ui/help.h"
#include "ui/picklist.h"

namespace krv {

namespace {

constexpr std::uint16_t kHelpArchivers = 0x0500;
constexpr std::uint16_t kHelpTesters = 0x0600;

constexpr std::uint16_t kMsgPrimaryConverts = 0xE150;
constexpr const char* kMsgPrimaryConvertsText =
    "The primary archive format must use the Default convert setting";
constexpr std::uint16_t kMsgNoCommentTemplate = 0xE153;
constexpr const char* kMsgNoCommentTemplateText =
    "A Comment command is set but no archive comment template is configured";
constexpr std::uint16_t kMsgPrimaryMoved = 0xE154;  // "ds": slot number, extension
constexpr const char* kMsgPrimaryMovedText =
    "The primary archive format named an unused slot; slot %d (%s) is the primary format now";
constexpr std::uint16_t kMsgErrorlevelRange = 0xE155;  // "dsd": typed, which, kept
constexpr const char* kMsgErrorlevelRangeText =
    "Errorlevel %d can never be returned (at most 255); the %s keeps errorlevel %d";
constexpr std::uint16_t kMsgSlowEventTester = 0xE160;
constexpr const char* kMsgSlowEventTesterText =
    "Online test mode Slow: a tester that runs at Event time only is not run online";
constexpr std::uint16_t kMsgFastOnlineTester = 0xE161;
constexpr const char* kMsgFastOnlineTesterText =
    "Online test mode Fast: a tester that runs Online only is never run";

constexpr std::uint8_t kConvertDefault = 0;
constexpr std::uint8_t kOnlineFast = 1;
constexpr std::uint8_t kOnlineSlow = 3;
constexpr std::int16_t kRunOnline = 1;
constexpr std::int16_t kRunEvent = 2;

constexpr const char* kConvertCodes = "D=0 N=1 A=2";
constexpr const char* kRunTimeCodes = "N=0 O=1 E=2 B=3";

std::string yesNo(bool value) {
    return value ? "Y" : "N";
}
bool isYes(const std::string& text) {
    return !text.empty() && (text[0] == 'Y' || text[0] == 'y');
}

ui::ListSpec listSpec(int top, int left, int bottom, int right, std::uint16_t help) {
    ui::ListSpec spec;
    spec.window = formWindow(top, left, bottom, right);
    spec.help = help;
    return spec;
}

// A command's words and redirection, reported under `what`.
void checkCommand(const std::string& command, const char* what, bool noRedirect) {
    checkCommandLine(command, what, !noRedirect);
}

// A program's exit status is 0 to 255: a higher errorlevel would fail every run, and
// with it every upload the program handles. Such a value is reported and not stored;
// the range is the field table's, which krvcfg keeps too.
void storeErrorlevel(std::int16_t& stored, const std::string& text, const char* field,
                     const char* what) {
    const std::int64_t value = textNumber(text);
    const std::int64_t highest = findField(field)->maxValue;
    if (value > highest) {
        reportMessage(kSeverityError, kMsgErrorlevelRange, "dsd", kMsgErrorlevelRangeText,
                      static_cast<int>(value), what, static_cast<int>(stored));
        return;
    }
    stored = static_cast<std::int16_t>(value);
}

}  // namespace

std::vector<std::string> archiverEntries(const ConfigRecord& cfg) {
    std::vector<std::string> entries;
    for (int i = 0; i < kArchiverSlots; ++i) {
        char text[16];
        if (cfg.archiverExt[i].empty())
            std::snprintf(text, sizeof text, "  Unused  ");
        else
            std::snprintf(text, sizeof text, "   %3.3s    ", cfg.archiverExt[i].c_str());
        entries.emplace_back(text);
    }
    return entries;
}

std::string testerProgramName(const std::string& command) {
    std::size_t start =
        command.find_first_not_of(' ', command.empty() || command[0] != ';' ? 0 : 1);
    if (start == std::string::npos) return "";
    std::string program = command.substr(start, command.find(' ', start) - start);
    const std::size_t slash = program.find_last_of("/\\");
    if (slash != std::string::npos) program.erase(0, slash + 1);
    const std::size_t dot = program.find('.');
    if (dot != std::string::npos) program.erase(dot);
    return platform::upperCase(program);
}

std::vector<std::string> testerEntries(const ConfigRecord& cfg) {
    std::vector<std::string> entries;
    for (int i = 0; i < kTesterSlots; ++i) {
        char text[24];
        if (cfg.testerCommand[i].empty())
            std::snprintf(text, sizeof text, "  Unused    ");
        else  // the list is twelve columns wide
            std::snprintf(text, sizeof text, "  %-8.8s  ",
                          testerProgramName(cfg.testerCommand[i]).c_str());
        entries.emplace_back(text);
    }
    return entries;
}

void compactArchivers(ConfigRecord& cfg) {
    compactArchiverSlots(cfg);
    const int used = cfg.archiverCount;
    if (used > 0 && (cfg.primaryArchiver < 0 || cfg.primaryArchiver >= used)) {
        // Nothing moved up into it: krv2 would pack with an empty slot and fail every
        // upload it converts. The last used slot, nearest to it, takes its place.
        cfg.primaryArchiver = static_cast<std::int16_t>(used - 1);
        reportMessage(kSeverityError, kMsgPrimaryMoved, "ds", kMsgPrimaryMovedText,
                      cfg.primaryArchiver + 1, cfg.archiverExt[cfg.primaryArchiver].c_str());
    }
}

void checkArchivers(ConfigRecord& cfg) {
    for (int i = 0; i < cfg.archiverCount && i < kArchiverSlots; ++i) {
        if (i == cfg.primaryArchiver && cfg.archiverConvert[i] != kConvertDefault)
            reportMessage(kSeverityError, kMsgPrimaryConverts, "", kMsgPrimaryConvertsText);
        checkCommand(cfg.archiverPack[i], "pack", false);
        checkCommand(cfg.archiverUnpack[i], "unpack", true);
        checkCommand(cfg.archiverTest[i], "self-test", true);
        if (!cfg.archiverComment[i].empty() && cfg.commentTemplate.empty())
            reportMessage(kSeverityError, kMsgNoCommentTemplate, "", kMsgNoCommentTemplateText);
        checkCommand(cfg.archiverComment[i], "commenting", false);
    }
}

void checkTesters(const ConfigRecord& cfg) {
    for (int i = 0; i < cfg.testerCount && i < kTesterSlots; ++i) {
        checkCommand(cfg.testerCommand[i], "file tester", true);
        if (cfg.onlineTestMode == kOnlineSlow && cfg.testerRunTime[i] == kRunEvent)
            reportMessage(kSeverityWarning, kMsgSlowEventTester, "", kMsgSlowEventTesterText);
        if (cfg.onlineTestMode == kOnlineFast && cfg.testerRunTime[i] == kRunOnline)
            reportMessage(kSeverityWarning, kMsgFastOnlineTester, "", kMsgFastOnlineTesterText);
    }
}

void editArchivers() {
    ui::setHelpCategory(kHelpArchivers);
    ConfigRecord& cfg = config();
    const int i = ui::pickList(listSpec(8, 34, 19, 45, kHelpArchivers), archiverEntries(cfg));
    if (i == ui::kListAbandoned) return;
    std::string ext = cfg.archiverExt[i];
    std::string primary = yesNo(i == cfg.primaryArchiver);
    std::string convert = codeLetter(kConvertCodes, cfg.archiverConvert[i]);
    if (convert.empty()) convert = "D";
    std::string window = yesNo(cfg.archiverWindow[i] != 0);
    std::string errorlevel = numberText(cfg.archiverErrorlevel[i]);
    std::string pack = cfg.archiverPack[i];
    std::string unpack = cfg.archiverUnpack[i];
    std::string test = cfg.archiverTest[i];
    std::string comment = cfg.archiverComment[i];
    const std::string anyText(60, '*');
    const std::vector<ui::FormField> fields = {
        {"Extension", 0, 1, &ext, 0, 28, "FFF", ui::EntryKind::Plain, 0x0501, true},
        {"Primary format  (Yes/No)", 1, 1, &primary, 1, 28, "Y", ui::EntryKind::Plain, 0x0502,
         true},
        {"Convert  (Default/Never/Always)", 1, 34, &convert, 1, 67, "<DNA>", ui::EntryKind::Plain,
         0x0503, true},
        {"Run in a window  (Yes/No)", 2, 1, &window, 2, 28, "Y", ui::EntryKind::Plain, 0x0504,
         true},
        {"Successful errorlevel", 2, 34, &errorlevel, 2, 67, "###", ui::EntryKind::Plain, 0x0505,
         false},
        {"Pack", 3, 1, &pack, 3, 10, anyText, ui::EntryKind::Plain, 0x0506, false},
        {"Unpack", 4, 1, &unpack, 4, 10, anyText, ui::EntryKind::Plain, 0x0507, false},
        {"Test", 5, 1, &test, 5, 10, anyText, ui::EntryKind::Plain, 0x0508, false},
        {"Comment", 6, 1, &comment, 6, 10, anyText, ui::EntryKind::Plain, 0x0509, false},
    };
    if (!runEditingForm(formWindow(9, 3, 17, 75), "", fields)) return;
    cfg.archiverExt[i] = platform::upperCase(ext);
    if (isYes(primary)) cfg.primaryArchiver = static_cast<std::int16_t>(i);
    cfg.archiverConvert[i] = static_cast<std::uint8_t>(codeValue(kConvertCodes, convert, 0));
    cfg.archiverWindow[i] = isYes(window) ? 1 : 0;
    storeErrorlevel(cfg.archiverErrorlevel[i], errorlevel, "archiverErrorlevel", "archiver");
    cfg.archiverPack[i] = pack;
    cfg.archiverUnpack[i] = unpack;
    cfg.archiverTest[i] = test;
    cfg.archiverComment[i] = comment;
    compactArchivers(cfg);
    checkArchivers(cfg);
}

void editTesters() {
    ui::setHelpCategory(kHelpTesters);
    ConfigRecord& cfg = config();
    const int i = ui::pickList(listSpec(8, 33, 19, 46, kHelpTesters), testerEntries(cfg));
    if (i == ui::kListAbandoned) return;
    std::string command = cfg.testerCommand[i];
    std::string runTime = codeLetter(kRunTimeCodes, cfg.testerRunTime[i]);
    if (runTime.empty()) runTime = "N";
    std::string window = yesNo(cfg.testerWindow[i] != 0);
    std::string errorlevel = numberText(cfg.testerErrorlevel[i]);
    const std::vector<ui::FormField> fields = {
        {"Command", 0, 1, &command, 0, 10, std::string(60, '*'), ui::EntryKind::Plain, 0x0601,
         false},
        {"Run time  (Online/Event/Both/Never)", 1, 1, &runTime, 1, 38, "<BOEN>",
         ui::EntryKind::Plain, 0x0602, true},
        {"Run in a window  (Yes/No)", 2, 1, &window, 2, 38, "Y", ui::EntryKind::Plain, 0x0603,
         true},
        {"Successful errorlevel", 1, 44, &errorlevel, 1, 67, "###", ui::EntryKind::Plain, 0x0604,
         false},
    };
    if (!runEditingForm(formWindow(11, 4, 15, 76), "", fields)) return;
    cfg.testerRunTime[i] = static_cast<std::int16_t>(codeValue(kRunTimeCodes, runTime, 0));
    cfg.testerWindow[i] = isYes(window) ? 1 : 0;
    storeErrorlevel(cfg.testerErrorlevel[i], errorlevel, "testerErrorlevel", "file tester");
    cfg.testerCommand[i] = command;
    compactTesterSlots(cfg);
    checkTesters(cfg);
}

}  // namespace krv
