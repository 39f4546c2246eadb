// krv2's main sequence, start-up and shutdown.
#include "processor/startup.h"

#include <cstdio>
#include <cstdlib>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/dupdb_switch.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/runlog.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "processor/driver.h"
#include "processor/driver_sets.h"
#include "processor/dropfile.h"
#include "processor/remote.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {

namespace {

constexpr const char* kVersion = "2.27";
constexpr const char* kVersionSuffix = " ";
constexpr int kTicksPerSecond = 18;
// Codes of dupCheckMode and ageCheckMode.
constexpr std::uint8_t kDupCheckNone = 0;
constexpr std::uint8_t kDupCheckInternal = 1;
constexpr std::uint8_t kAgeCheckNone = 0;

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04hX", value);
    return text;
}

// Backdrop, banner and the Startup box the progress lines go into.
void openStartupScreen(RunState& run) {
    ui::Kit& kit = ui::Kit::instance();
    kit.start(ui::BackendKind::Auto);
    kit.fill(0, 0, kit.rows() - 1, kit.cols() - 1, 176, 0x17);
    kit.open({0, 0, 3, 32, ui::kBorderSingle, 0x3F, 0x3F, -1});
    kit.gotoXY(0, 0);
    kit.print(std::string("    Korvane/2 ") + kVersion + kVersionSuffix);
    run.startupWindow = kit.open({9, 23, 18, 56, ui::kBorderDouble, 0x1F, 0x1E, 0x08});
    kit.borderText(" Startup ", -1, 0x1E);
}

void readRunDateTime(const ConfigRecord& cfg) {
    dateState().style = {cfg.dateOrder, cfg.dateSeparator, cfg.timeSeparator};
    const platform::LocalDateTime now = platform::localNow();
    setRunDate(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

// Counts the node down from the one asked for until its run log name is free, and
// creates the run log there at once when there is a disk log, so that two runs starting
// together never end up on one node. `deadLogs` gets the leftover logs passed over.
int claimNode(RunState& run, const ConfigRecord& cfg, std::vector<std::string>& deadLogs) {
    run.givenNode = run.workNode;
    if (cfg.logFile.empty() && reportState().debugLevel > 0) {
        reportProblem(kSeverityError, "Can't use debug mode without a log file");
        return kExitLogFailed;
    }
    RunLogHeader header;
    header.version = kVersion;
    header.suffix = kVersionSuffix;
    header.date = dateState().runDate;
    header.time = dateState().runTime;
    header.localMode = run.localMode;
    NodeSearch found;
    const int status =
        findFreeNode(cfg.dataWorkDir, run.workNode, found, cfg.logFile.empty() ? nullptr : &header);
    if (status != 0) return kExitLogFailed;
    run.workNode = found.workNode;
    run.nodeTag = hex4(found.workNode);
    run.runLog = found.runLogPath;
    run.junkFound = found.junk;
    deadLogs = found.deadLogs;
    return 0;
}

// Removes a dead node's work directory `name` in `base`, emptied first when its
// contents are only copies. true when it is gone (or was never there).
bool removeLeftoverDirectory(const std::string& base, const std::string& name, bool contentsGo) {
    const std::string path = withTrailingSlash(base) + name;
    if (!platform::isDirectory(path)) return true;
    if (contentsGo) removeTree(path + "/*.*", true);
    if (platform::removeDirectory(path) == 0) {
        logPrintf("   Leftover %s removed\n", path.c_str());
        return true;
    }
    logPrintf("   Leftover %s kept: it still holds files\n", path.c_str());
    return false;
}

}  // namespace

// Everything a node that ended without its way out left behind, found by the node
// search: its run log goes into the disk log, marked as the log of an interrupted run,
// and its work directories go with it. Unpacked copies and internal description copies
// are only copies; extracted descriptions and duplicate data are kept unless empty,
// so that nothing of an upload is lost. Each finding is named in a warning.
void cleanUpAfterDeadNodes(const RunState& run, const ConfigRecord& cfg,
                           const std::vector<std::string>& deadLogs) {
    for (const std::string& log : deadLogs) {
        const std::string name = platform::baseName(log);
        const std::string tag = name.substr(name.size() - 4);
        // The work goes while the dead node's log still keeps its number from new runs.
        const auto removeWork = [&] {
            logPrintf("   Log of the interrupted run on node %s added to the disk log\n",
                      tag.c_str());
            removeLeftoverDirectory(cfg.dataWorkDir, "$DIZ" + tag, true);
            removeLeftoverDirectory(cfg.dataWorkDir, "$DAT" + tag, false);
            removeLeftoverDirectory(cfg.dataWorkDir, "$DSC" + tag, false);
            // A repack cut short between its two renames left the upload itself there,
            // under the aside name: that directory stays for the sysop.
            const std::string levelDir = withTrailingSlash(cfg.archiveWorkDir) + "$" + tag;
            if (platform::fileExists(levelDir + "/$" + tag + ".kro"))
                logPrintf(
                    "   Leftover %s kept: it holds an upload kept from an interrupted "
                    "repack\n",
                    levelDir.c_str());
            else
                removeLeftoverDirectory(cfg.archiveWorkDir, "$" + tag, true);
            // The extraction copy of a description list: the list itself holds all of it
            // until it is replaced by the copy, and the copy goes only after that.
            const std::string listCopy = withTrailingSlash(cfg.dataWorkDir) + "$SRC" + tag;
            if (platform::fileExists(listCopy) && platform::removeFile(listCopy) == 0)
                logPrintf("   Leftover %s removed\n", listCopy.c_str());
        };
        const Recovery done = cfg.logFile.empty()
                                  ? Recovery::Kept
                                  : recoverRunLog(log, cfg.logFile, run.nodeTag, removeWork);
        if (done == Recovery::InUse) continue;  // not dead after all, or another run has it
        reportProblem(
            kSeverityWarning,
            "Junk detected in work subdirectories: %s, an interrupted run's log, %s", name.c_str(),
            done == Recovery::Kept ? "kept (disk log not available)" : "added to the disk log");
    }
}

namespace {

void logDebugSummary(const RunState& run) {
    statusPrint("\nNode: %d/%d\n", run.workNode, run.givenNode);
    if (!run.online()) return;
    const OnlineUser& user = onlineUser();
    statusPrint("Online user information structure:\n");
    statusPrint("   Name: %s\n", user.userName.c_str());
    statusPrint("   Graphics: %d\n", user.graphics);
    statusPrint("   ANSI: %d\n", user.ansi ? 1 : 0);
    statusPrint("   Conference: %u\n", user.conference);
    statusPrint("   Language: %s\n", user.language.c_str());
}

}  // namespace

void adjustConfigForMode(int mode, ConfigRecord& cfg) {
    if (mode & (kModeRetest | kModeConvert | kModeTest | kModeAttach)) {
        cfg.dupCheckMode = kDupCheckNone;
        cfg.ageCheckMode = kAgeCheckNone;
        cfg.insertNoDescLine = 0;
        if (mode & (kModeRetest | kModeConvert)) cfg.verboseLog = 0;
    }
    if (!(mode & kOnlineModes)) cfg.onlineTestMode = 0;
}

namespace {

// The delay after every box: debug mode needs at least two seconds to read the screen.
void settlePause(RunState& run, ReportState& rs) {
    if (rs.debugLevel > 0 && run.pauseSeconds < 2) {
        rs.pauseTicks = 2 * kTicksPerSecond;
        reportProblem(kSeverityError, "Debug mode time delay forced to 2 seconds...continuing");
        run.pauseSeconds = 2;
    }
    rs.pauseTicks = run.pauseSeconds * kTicksPerSecond;
}

int readConfiguration(RunState& run, ConfigRecord& cfg) {
    statusPrint("\n Reading configuration file");
    LoadOptions options;
    options.reader = ConfigReader::Processor;
    options.programDir = run.programDir;
    options.startDir = run.startDir;
    LoadOutcome outcome;
    const int status = loadConfig(run.configPath, cfg, options, &outcome);
    if (status != kConfigOk) return status;
    run.fileSharing = outcome.fileSharing;
    adjustConfigForMode(run.runMode, cfg);
    return 0;
}

// The caller on line: old semaphores go, and the drop file says who is there unless
// the upload is local.
int meetOnlineUser(RunState& run, const ConfigRecord& cfg) {
    if (!cfg.passedSemaphore.empty()) platform::removeFile(cfg.passedSemaphore);
    if (!cfg.failedSemaphore.empty()) platform::removeFile(cfg.failedSemaphore);
    if (run.localMode) {
        if (run.workNode == 0) run.workNode = 10;
        onlineUser().userName = "LOCAL UPLOAD";
        onlineUser().connectSpeed = 0;
        return 0;
    }
    statusPrint("\n Reading BBS drop file");
    return readDropFile();
}

int openLogAndWarn(RunState& run, const ConfigRecord& cfg) {
    std::vector<std::string> deadLogs;
    const int status = claimNode(run, cfg, deadLogs);
    if (status != 0) return status;
    cleanUpAfterDeadNodes(run, cfg, deadLogs);
    if (run.online() && !run.localMode && run.workNode != run.givenNode)
        reportProblem(kSeverityWarning, "Node work subdirectory not empty/available...decremented");
    return 0;
}

int loadBuffers(RunState& run, const ConfigRecord& cfg) {
    if (allocateDiskBuffer(cfg.diskBufferSize) != 0) {
        reportMessage(kSeverityError, kMsgNoMemory, "s", kMsgNoMemoryText, "disk buffer");
        return kExitNoMemory;
    }
    if (cfg.dupCheckMode == kDupCheckInternal) {
        statusPrint("\n Initializing internal database");
        // A rebuild that stopped half way through its switch is completed first.
        if (finishDupSwitch(cfg.dupDatabase, cfg.dupIndex) != 0) {
            reportProblem(kSeverityError,
                          "Can't complete the switch to the new duplication database files");
            return kExitDatabaseOpen;
        }
        const int status =
            openDupDatabase(run, cfg.dupIndex, cfg.dupDatabase, cfg.highPerfIndex != 0);
        if (status != 0) return status;
    }
    if (cfg.removeAds) {
        statusPrint("\n Initializing BBS ad database");
        const int status = loadAdTable(run, cfg.adDatabase);
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace

int startUp() {
    RunState& run = runState();
    ReportState& rs = reportState();
    rs.program = Program::Krv2;

    run.startDir = platform::currentDirectory();
    run.programDir = platform::executableDirectory();
    ui::loadMessageFile(run.programDir + "KRVSM.HLP");
    openStartupScreen(run);

    statusPrint(" Collecting system information");
    rs.osIndex = 1;
    statusPrint("\n Running under %s...", osName(rs.osIndex));
    settlePause(run, rs);

    ConfigRecord& cfg = config();
    int status = readConfiguration(run, cfg);
    if (status != 0) return status;
    readRunDateTime(cfg);
    if (run.online()) {
        status = meetOnlineUser(run, cfg);
        if (status != 0) return status;
    }
    status = openLogAndWarn(run, cfg);
    if (status != 0) return status;
    startNameReports();  // the log is open: a choice among spellings is named in it
    if (run.online() && !run.localMode) logDropFileNotes();

    run.remoteDisplay = kRemoteOff;
    if (run.online()) {
        statusPrint("\n Initializing comm I/O");
        status = openRemoteDisplay(run.localMode);
        if (status != 0) return status;
    }
    status = loadBuffers(run, cfg);
    if (status != 0) return status;

    if (rs.debugLevel > 0) logDebugSummary(run);
    checkMessageFileVersion();

    sleepTicks(rs.osIndex, rs.pauseTicks);
    ui::Kit::instance().close(run.startupWindow);
    run.startupWindow = 0;
    return 0;
}

int closeDown(int errorlevel) {
    RunState& run = runState();

    if (const int sig = platform::stopSignal(); sig != 0)
        logPrintf("   Run ended from outside by %s\n", platform::signalName(sig).c_str());

    if (reportState().logStream) errorlevel = appendRunLog(config().logFile, errorlevel);

    if (!run.startDir.empty()) platform::setCurrentDirectory(run.startDir);

    if (run.online()) parkRemoteCursor();
    if (run.remoteDisplay == kRemotePortHandle) closeRemotePort();

    if (run.dupStream) {
        const bool closed = std::fclose(run.dupStream) == 0;
        run.dupStream = nullptr;
        if (!closed) {
            reportProblem(kSeverityError, "Can't close all open files");
            errorlevel = kExitCloseFailed;
        }
    }

    ui::Kit::instance().closeAll();
    ui::Kit::instance().stop();
    return errorlevel;
}

void shutdown(int errorlevel) {
    std::fflush(stdout);
    std::exit(closeDown(errorlevel));
}

void runKrv2(int argc, char** argv) {
    // Before anything is written: a reader of our output that went away must not end
    // the run unrecorded, and Ctrl+C, SIGTERM and SIGHUP end it in order.
    platform::installStopSignals();
    std::fputs(bannerText().c_str(), stdout);
    std::fflush(stdout);

    RunState& run = runState();
    ReportState& rs = reportState();
    run.programPath = argc > 0 ? argv[0] : "krv2";
    run.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = parseCommandLine(run.arguments, run, rs.debugLevel, rs.quietMode);
    if (parsed.status != 0) {
        std::fputs(parsed.message.c_str(), stdout);
        std::fflush(stdout);
        std::exit(parsed.status);
    }

    const int status = startUp();
    if (status != 0) shutdown(status);

    if (rs.debugLevel > 0) {
        config().verboseLog = 1;
        logPrintf("\nKRV command line: '%s", run.programPath.c_str());
        // -F and -D carry the caller's file names: control bytes are written out.
        for (const std::string& arg : run.arguments)
            logPrintf(" %s", platform::printableName(arg).c_str());
        logPrintf("'\n");
        logPrintf("SHARE capability%sdetected\n", run.fileSharing ? " " : " not ");
    }
    if (run.runMode == kModeNone) {
        reportProblem(kSeverityError, "No processing mode (-M) defined");
        shutdown(kExitBadMode);
    }
    if ((run.runMode & kModesNeedingFile) && !run.fileGiven) {
        reportProblem(kSeverityError, "No filename or subdirectory (-F) defined");
        shutdown(kExitBadMode);
    }
    shutdown(runDriver(run.fileArg, run.descriptionArg));
}

}  // namespace krv
