// One directory set: its limits, file table, general filters and the per-file loop
// with its status lines and the sysop's ESC question, then the post-processing.
#include <cstdio>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "processor/driver_sets.h"
#include "processor/dupdata.h"
#include "processor/hooks.h"
#include "processor/pipeline.h"
#include "processor/results_move.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace krv {

namespace {

constexpr const char* kPreVerifyName = "VERIFY.KRV";

void pause() {
    sleepTicks(reportState().osIndex, reportState().pauseTicks);
}

std::string setLabel(const DirectorySet& set) {
    return set.sourceDir.empty() ? std::string("Unconfigured") : set.sourceDir;
}

// Cuts the name at its last '.', keeping the base name (a DOS name has one dot at most).
void cutToBaseName(FileEntry& entry) {
    const std::size_t dot = entry.name.rfind('.');
    if (dot != std::string::npos) entry.name.erase(dot);
}

// The sysop's ESC question. true when the set is to end after this file. A keyboard
// that delivers no answer changes nothing.
bool askToDiscontinue() {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{
        .top = 12, .left = 4, .bottom = 14, .right = 75, .textAttr = 0x4F, .borderAttr = 0x4F};
    const ui::WindowId box = kit.open(spec);
    statusPrintCentred("Do you wish to discontinue processing of this directory set (Y/N)? ");
    bool stop = false;
    for (;;) {
        const int key = kit.readKey();
        if (key == 'Y' || key == 'y') {
            stop = true;
            break;
        }
        if (key == 'N' || key == 'n') break;
        if (key == ui::kKeyNone) {
            logPrintf("      No answer to the discontinue question...continuing\n");
            break;
        }
    }
    kit.close(box);
    return stop;
}

// The per-file work up to the result: format, test speed, then the step that suits it.
void processFile(FileEntry& entry) {
    RunState& run = runState();
    ConfigRecord& cfg = config();
    DriverServices& services = driverServices();
    cutToBaseName(entry);
    const std::string fullName = fileNameWithExt(entry.name, entry.oldExt);
    entry.format = services.identify(fullName);
    if (run.online()) {
        const bool forced = chooseTestSpeed(entry, run.runMode, cfg);
        const char* marker = forced ? " FORCED " : "";
        statusPrint(" Testing mode:   %s%s\n", marker, testSpeedName(cfg.onlineTestMode));
        logPrintf("  %s%s mode enabled...running on node %d\n", marker,
                  testSpeedName(cfg.onlineTestMode), static_cast<int>(run.workNode));
    }
    SetState& state = setState();
    if (run.runMode == kModeUpload && fullName == kPreVerifyName) {
        cfg.onlineTestMode = kSpeedNormal;
        if (!state.set.sourceList.empty()) {
            platform::removeFile(state.set.sourceList);
            state.set.sourceList.clear();
        }
        dropUploadStream();
        entry.result = services.preVerify(entry);
        logPrintf("   Pre-verification file detected...file will %s if uploaded\n",
                  entry.result != 0 ? "fail" : "pass");
        // The pre-verification file itself never passes.
        if (entry.result == 0) entry.result = kFailUnknown;
    } else if (entry.format <= 10) {
        const bool slot = entry.format >= 0 && entry.format < kArchiverSlots;
        statusPrint(" Format:          %s",
                    slot ? cfg.archiverExt[entry.format].c_str() : "Unknown");
        entry.result = services.processArchive(fullName, entry.format, entry, 1);
        dropUploadStream();
    } else {
        statusPrint(" Format:          %s\n", entry.format == 99 ? "JPEG" : "GIF");
        dropUploadStream();
        entry.result = services.checkImage(fullName, entry.format, entry, 1);
    }
}

// The outcome of an online run: the upload's failure code, 0 when it passed. An upload
// that was not tested has not passed: not found or skipped (its name, its kind) it fails
// as not identified; kept for a later run it fails as a work space failure, or as a
// duplicate when the inquiry could not be made.
int onlineResult(const std::vector<FileEntry>& table, const std::string& pattern) {
    SetState& state = setState();
    if (table.empty()) {
        state.uploadUntested = true;
        const std::string path = state.set.sourceDir + pattern;
        logPrintf("      FAILURE: Not tested '%s': %s\n", platform::upperCase(pattern).c_str(),
                  platform::fileExists(path) ? "it could not be taken as an upload (see above)"
                                             : "there is no such file");
        return -kFailUnknown;
    }
    const FileEntry& first = table.front();
    if (first.isDeferred()) {
        state.uploadUntested = true;
        // The step that could not finish is not the upload's fault, and its code would say
        // so: only a duplicate inquiry that could not be made keeps its own.
        return first.result == kFailDuplicate ? -kFailDuplicate : -kFailWorkSpace;
    }
    return first.result < 0 ? -first.result : 0;
}

// The uploads of the set share one level directory, emptied between them; it goes
// with the set however the set ends.
struct LevelDirectoriesKept {
    LevelDirectoriesKept() { keepLevelDirectories(true); }
    ~LevelDirectoriesKept() { keepLevelDirectories(false); }
    LevelDirectoriesKept(const LevelDirectoriesKept&) = delete;
    LevelDirectoriesKept& operator=(const LevelDirectoriesKept&) = delete;
};

}  // namespace

int processSet(const std::string& pattern, const DirectorySet& set, int setCount, int setIndex) {
    RunState& run = runState();
    ConfigRecord& cfg = config();
    SetState& state = setState();
    DriverServices& services = driverServices();
    ui::Kit& kit = ui::Kit::instance();
    const UploadHoldsReleased holdsReleased;  // the set's uploads, held by its file table

    statusPrint(" Directory:       %s  (%d of %d)\n", setLabel(set).c_str(), setIndex, setCount);
    state = SetState{};
    state.set = set;
    state.setIndex = setIndex;
    state.setCount = setCount;
    state.activeTotalLimit = static_cast<std::int16_t>(effectiveTotalDupLimit(set, cfg));
    state.activeExecLimit = static_cast<std::int16_t>(effectiveExecDupLimit(set, cfg));
    state.activeAgeLimit = static_cast<std::int16_t>(effectiveAgeLimit(set, cfg));

    std::vector<ProcessDataRecord> done;
    if (run.runMode & (kModeBatch | kModeOverride)) {
        if (loadProcessData(cfg.processDataFile, setIndex, run.runMode == kModeOverride, done) != 0)
            return kSetFailed;
    }
    // Uploads an earlier run dealt with but could not move go first: they are not tested
    // again.
    if (run.runMode == kModeBatch) movePendingUploads(done, set, setIndex);
    std::vector<FileEntry> table = buildFileTable(setIndex, set.sourceDir, pattern, done);

    int failureCounter = 0;
    int filesDone = 0;
    if (table.empty()) {
        if (changeDirectory(set.sourceDir) != 0) {
            reportProblem(kSeverityError, "Can't access directory '%s'", set.sourceDir.c_str());
            return kSetFailed;
        }
        changeDirectory(run.startDir);
        statusPrint(" No new files found");
        logPrintf("      No new files found\n");
        pause();
    } else {
        if (run.online() && prepareRemoteDisplay(table.front()) != 0) return kSetFailed;
        if (extractUserDescriptions(table, done) != 0) return kSetFailed;
        if (changeDirectory(set.sourceDir) != 0) {
            reportProblem(kSeverityError, "Can't access directory '%s'", set.sourceDir.c_str());
            return kSetFailed;
        }
        if (reportState().debugLevel > 0) logPrintf("\nProcessing general filters...");
        applyGeneralFilters(table);
        if (reportState().debugLevel > 0) logPrintf("OK\n");

        int count = static_cast<int>(table.size());
        const LevelDirectoriesKept levelDirectoriesKept;
        for (int i = 0; i < count; ++i) {
            FileEntry& entry = table[static_cast<std::size_t>(i)];
            if (platform::stopSignal() != 0) {
                logPrintf("      Run ended by %s before file %d of %d\n",
                          platform::signalName(platform::stopSignal()).c_str(), i + 1, count);
                break;
            }
            kit.clearWindow();
            statusPrint(" Directory:       %s  (%d of %d)\n File:            %s  (%d of %d)\n",
                        setLabel(state.set).c_str(), setIndex, setCount, entry.name.c_str(), i + 1,
                        count);
            if (entry.privileged()) statusPrint("                  Privileged upload\n");

            if (cfg.dupCheckMode != 0) {
                state.dupDataPath = dupDataPathFor(entry);
                // Read back by the duplicate inquiry while the pipeline still appends.
                state.dupDataFile = createDupDataFile(state.dupDataPath);
                if (state.dupDataFile == nullptr) {
                    reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "dup data");
                    changeDirectory(run.startDir);
                    return kSetFailed;
                }
            }
            if (entry.result == 0)
                processFile(entry);
            else
                cutToBaseName(entry);  // a filter decided; later steps use the base name
            if (platform::stopSignal() != 0) {
                // Ended from outside: the file in hand is not judged, moved or recorded;
                // it is left as it was for a later run, like the files after it.
                if (state.dupDataFile != nullptr) {
                    std::fclose(state.dupDataFile);
                    state.dupDataFile = nullptr;
                    platform::removeFile(state.dupDataPath);
                }
                logPrintf("      Run ended by %s on file %d of %d...left for a later run\n",
                          platform::signalName(platform::stopSignal()).c_str(), i + 1, count);
                break;
            }

            if (entry.isDeferred()) {
                // Not judged: no disposition, and it counts neither as passed nor failed.
                logPrintf("   %s.%s is kept for a later run: %s\n", entry.name.c_str(),
                          entry.oldExt.c_str(), entry.deferred.c_str());
                statusPrint(" Original size:   %lld\n Result:          Kept for a later run",
                            static_cast<long long>(entry.originalSize));
            } else if (entry.result == kResultNeverProcess) {
                statusPrint(" Filtered:        File to never process\n Result:          Passed");
            } else {
                if (entry.passed()) {
                    const std::int64_t size =
                        platform::fileSize(fileNameWithExt(entry.name, entry.newExt));
                    entry.newSize = size < 0 ? 0 : size;
                } else {
                    services.chooseDisposition(entry, failureCounter);
                }
                statusPrint(" Original size:   %lld\n New size:        %lld\n Result:          %s",
                            static_cast<long long>(entry.originalSize),
                            static_cast<long long>(entry.newSize),
                            entry.passed() ? "Passed" : "Failed");
            }
            if (state.dupDataFile != nullptr) {
                std::fclose(state.dupDataFile);
                state.dupDataFile = nullptr;
            }
            pause();
            filesDone = i + 1;
            if (!run.online() && kit.keyWaiting() && kit.readKey() == ui::kKeyEsc &&
                askToDiscontinue()) {
                logPrintf("      Aborted by user on file %d of %d\n", i + 1, count);
                count = i + 1;
            }
        }
        changeDirectory(run.startDir);
        if (services.postProcess(table, filesDone, failureCounter) != 0) return kSetFailed;
    }

    int result;
    if (run.online()) {
        result = onlineResult(table, pattern);
        // An upload the run ended on was not judged: never reported as passed.
        if (filesDone == 0 && !table.empty() && platform::stopSignal() != 0) {
            setState().uploadUntested = true;
            result = -kFailUnknown;
        }
    } else {
        int passed = 0;
        for (int i = 0; i < filesDone; ++i)
            if (table[static_cast<std::size_t>(i)].passed()) ++passed;
        result = passed == 0 ? kSetNothingPassed : 0;
    }
    kit.clearWindow();
    return result;
}

}  // namespace krv
