// krvsm2's start-up, dispatch, save question and exit.
#include "manager/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/dupdb_switch.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/runlog.h"
#include "manager/editors.h"
#include "manager/menu.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/system.h"
#include "ui/help.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {

namespace {

constexpr const char* kVersion = "2.27";
constexpr const char* kVersionSuffix = " ";
constexpr int kTicksPerSecond = 18;
constexpr std::uint8_t kDesktopChar = 0xB0;  // light shade
constexpr std::uint8_t kDesktopAttr = 0x17;
constexpr std::uint8_t kStatusAttr = 0x70;  // black on white
constexpr std::uint8_t kTitleAttr = 0x3F;
constexpr std::uint8_t kQuestionAttr = 0x1F;
constexpr std::uint8_t kQuestionBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

void drawDesktop() {
    ui::Kit& kit = ui::Kit::instance();
    kit.fill(0, 0, kit.rows() - 1, kit.cols() - 1, kDesktopChar, kDesktopAttr);
    kit.open({0, 0, 3, 32, ui::kBorderSingle, kTitleAttr, kTitleAttr, -1});
    kit.gotoXY(0, 0);
    kit.printCentred(std::string("KRV System Manager/2 ") + kVersion + kVersionSuffix + "\n");
    drawStatusBar();
}

void readStartDateTime(ManagerState& ms, const ConfigRecord& cfg) {
    dateState().style = {cfg.dateOrder, cfg.dateSeparator ? cfg.dateSeparator : '-',
                         cfg.timeSeparator ? cfg.timeSeparator : ':'};
    const platform::LocalDateTime now = platform::localNow();
    setRunDate(now.year, now.month, now.day, now.hour, now.minute, now.second);
    ms.startDate = dateState().runDate;
    ms.startTime = dateState().runTime;
}

// The run log in the archive work directory. One that an earlier session could not add
// to the disk log (or left when it was killed) goes there first, so that it is not
// overwritten.
int openRunLog(const ManagerState& ms, const ConfigRecord& cfg) {
    const std::string path = managerRunLogName(withTrailingSlash(cfg.archiveWorkDir));
    if (platform::fileExists(path)) recoverRunLog(path, cfg.logFile, "KRVSM");
    RunLogHeader header;
    header.version = kVersion;
    header.suffix = kVersionSuffix;
    header.date = ms.startDate;
    header.time = ms.startTime;
    header.nonInteractive = !ms.waitForKey;
    return createRunLog(path, header) == 0 ? 0 : kManagerRunLog;
}

// Dispatch after start-up: only the first that applies runs. Returns the errorlevel of a
// command-line operation: kManagerOperationFailed when it failed, so that the job that
// ran it can tell (the reason is in the run log and the disk log).
int dispatch(ManagerState& ms) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId base = kit.active();
    int status = 0;
    if (ms.initProcessData) {
        status = initProcessData();
    } else if (ms.addGiven) {
        status = addToDupDatabase(ms.addSpec, ms.unpackAll, ms.recurse);
    } else if (ms.compile) {
        status = compileDupDatabase(ms.purgeGiven ? ms.purgeMonths : 0, "");
    } else if (!ms.configCreated) {
        runMainMenu();
    }
    // An operation that failed may leave its windows open.
    if (status != 0) {
        while (kit.active() != base && kit.active() != 0) kit.close(kit.active());
    }
    return status != 0 ? kManagerOperationFailed : 0;
}

}  // namespace

void drawStatusBar() {
    const ManagerState& ms = managerState();
    ui::Kit& kit = ui::Kit::instance();
    const int row = kit.rows() - 1;
    char os[32];
    std::snprintf(os, sizeof os, " OS: %-8s", osName(reportState().osIndex));
    std::string line =
        std::string(os) + "Editing: " + ms.configPath + (ms.configUnchanged ? "  " : " *");
    if (line.size() > static_cast<std::size_t>(kit.cols()))
        line.resize(static_cast<std::size_t>(kit.cols()));
    kit.fill(row, 0, row, kit.cols() - 1, ' ', kStatusAttr);
    kit.putText(row, 0, line, kStatusAttr);
}

void markConfigChanged() {
    ManagerState& ms = managerState();
    if (!ms.configUnchanged) return;
    ms.configUnchanged = false;
    drawStatusBar();
}

void pauseForUser() {
    const ManagerState& ms = managerState();
    ui::Kit& kit = ui::Kit::instance();
    if (ms.waitForKey) {
        kit.print("Press any key to continue...");
        kit.refresh();
        kit.readKey();
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "(Pausing for %u seconds...)",
                  static_cast<unsigned>(reportState().pauseTicks / kTicksPerSecond));
    kit.print(line);
    kit.refresh();
    sleepTicks(reportState().osIndex, reportState().pauseTicks);
}

int managerStartUp(const SessionOptions& options) {
    ManagerState& ms = managerState();
    ReportState& rs = reportState();

    // A shell started from the manager shows where it came from.
    const std::string prompt = platform::getEnv("PROMPT").value_or("");
    platform::setEnv("PROMPT", prompt + " [KRVSM] ");

    ms.startDir = withTrailingSlash(platform::currentDirectory());
    ms.homeDir = options.homeDir.empty() ? platform::executableDirectory()
                                         : withTrailingSlash(options.homeDir);

    ui::loadMessageFile(ms.homeDir + "KRVSM.HLP");
    ui::Kit::instance().start(options.screen);
    if (options.screenStarted) options.screenStarted();
    ui::setHelpCategory(0);
    drawDesktop();

    rs.pauseTicks = ms.pauseSeconds * kTicksPerSecond;

    ConfigRecord& cfg = config();
    LoadOptions load;
    load.reader = ConfigReader::Manager;
    load.interactive = ms.waitForKey;
    load.programDir = ms.homeDir;
    load.startDir = ms.startDir;
    LoadOutcome outcome;
    const int status = loadConfig(ms.configPath, cfg, load, &outcome);
    if (status != kConfigOk) return status;
    ms.configCreated = outcome.configCreated;

    readStartDateTime(ms, cfg);
    if (!ms.noRunLog && !cfg.logFile.empty()) {
        if (openRunLog(ms, cfg) != 0) return kManagerRunLog;
    }
    if (!ms.waitForKey) {
        // The operations take the archivers' Unpack commands as words.
        tokenizeCommands(cfg);
    }
    checkMessageFileVersion();
    // A rebuild of the duplication database that stopped half way through its switch is
    // completed before anything reads the database.
    if (!cfg.dupDatabase.empty() && !cfg.dupIndex.empty() &&
        finishDupSwitch(cfg.dupDatabase, cfg.dupIndex) != 0) {
        reportProblem(kSeverityWarning,
                      "Can't complete the switch to the new duplication database files: %s",
                      std::strerror(errno));
    }
    return 0;
}

int saveQuestion() {
    ManagerState& ms = managerState();
    if (!ms.configCreated && ms.configUnchanged) return 0;
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId box = kit.open(
        {12, 8, 14, 71, ui::kBorderDouble, kQuestionAttr, kQuestionBorderAttr, kShadowAttr});
    kit.print(" Do you wish to save your configuration changes (Y/N)? ");
    kit.refresh();
    const ui::YesNo answer = ui::readYesNo();
    int status = 0;
    if (answer == ui::YesNo::Yes) {
        kit.print("Y");
        // While a krv2 run holds the file the edits would be lost with the program's
        // end: the sysop may wait for the run and try again.
        while (saveConfig(ms.configPath, config(), ms.configCreated) != kConfigOk) {
            if (!platform::isOpenElsewhere(ms.configPath) || !askTryAgainWhileHeld()) {
                status = kManagerConfigPath;
                break;
            }
        }
    } else if (answer == ui::YesNo::No) {
        kit.print("N");
        logPrintf("   Configuration edits not saved by user\n");
    } else {
        // Nobody can answer (no screen, or the keyboard has gone): nothing is changed.
        logPrintf("   Configuration edits not saved: no answer could be read\n");
    }
    if (box != 0) kit.close(box);
    return status;
}

int closeDown(int errorlevel) {
    const ManagerState& ms = managerState();
    if (reportState().logStream) errorlevel = appendRunLog(config().logFile, errorlevel);
    if (!ms.startDir.empty()) platform::setCurrentDirectory(ms.startDir);
    if (std::fflush(nullptr) != 0) {
        reportProblem(kSeverityError, "Can't close all open files");
        errorlevel = kManagerCloseFailed;
    }
    ui::Kit::instance().closeAll();
    ui::Kit::instance().stop();
    return errorlevel;
}

void exitProgram(int errorlevel) {
    std::exit(closeDown(errorlevel));
}

int runManagerSession(const std::vector<std::string>& args, const SessionOptions& options) {
    ManagerState& ms = managerState();
    ms = ManagerState{};
    ReportState& rs = reportState();
    const ReportState hooks = rs;
    rs = ReportState{};
    rs.sleepHook = hooks.sleepHook;
    rs.beepHook = hooks.beepHook;
    rs.program = Program::Krvsm2;
    rs.osIndex = 1;

    std::fputs(managerBanner().c_str(), stdout);
    std::fflush(stdout);

    const ManagerParse parsed = parseManagerCommandLine(args, ms);
    if (parsed.status != 0) {
        std::fputs(parsed.message.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return parsed.status;
    }
    rs.quietMode = ms.quietBeep;
    rs.waitForKey = ms.waitForKey;

    int status = managerStartUp(options);
    if (status == 0) {
        const int operation = dispatch(ms);
        status = saveQuestion();
        if (status == 0) status = operation;
    }
    return closeDown(status);
}

}  // namespace krv
