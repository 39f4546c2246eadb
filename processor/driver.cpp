// The processing driver: the mode decides which directory sets are worked on and with
// which file pattern; the outcome becomes the errorlevel and the semaphore files.
#include "processor/driver.h"

#include <cstdio>
#include <vector>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/fileutil.h"
#include "common/pdt.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "processor/driver_sets.h"
#include "processor/dropfile.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {

namespace {

// nodeWorkDirectories(): dup data, extracted descriptions, internal descriptions.
constexpr std::size_t kDupDataDir = 0;
constexpr std::size_t kInternalDescDir = 2;

const char* modeName(int mode) {
    switch (mode) {
        case kModeBatch:
            return "Batch";
        case kModeOverride:
            return "Override";
        case kModeRetest:
            return "Retest";
        case kModeConvert:
            return "Convert";
        case kModeUpload:
            return "Upload";
        case kModeTest:
            return "Online Test";
        case kModeAttach:
            return "File Attachment";
        default:
            return "";
    }
}

// Override takes the failure directory (and list) as the source; passed files go to the
// destination, or back to the source directory when there is none.
void swapForOverride(DirectorySet& set) {
    if (!set.failDir.empty()) {
        if (set.destDir.empty()) set.destDir = set.sourceDir;
        set.sourceDir = set.failDir;
        set.failDir.clear();
    }
    if (!set.failList.empty()) {
        if (set.destList.empty()) set.destList = set.sourceList;
        set.sourceList = set.failList;
        set.failList.clear();
    }
}

void createEmptyFile(const std::string& path) {
    FILE* stream = platform::openFile(path, "wb", platform::Share::DenyNone);
    if (stream != nullptr) std::fclose(stream);
}

// Where and what -F names: the directory of the single set and the file pattern. A
// directory named without its trailing '/' is taken as the directory. On line -F names
// the caller's one upload, literally: false when its name is not a DOS name, so that no
// wildcard, blank or control byte in it is ever taken for a pattern of several files.
// The sysop's own -F may be a DOS pattern ("*.ZIP"), and nothing else.
bool splitFileArgument(const std::string& fileArg, std::string& directory, std::string& pattern) {
    pattern = "*.*";
    directory.clear();
    if (fileArg.empty()) return true;
    if (platform::isDirectory(fileArg)) {
        directory = withTrailingSlash(fileArg);
        return true;
    }
    directory = platform::dirPart(fileArg);
    const std::string name = platform::baseName(fileArg);
    if (name.empty()) return true;
    pattern = name;
    return runState().online() ? platform::fitsDosName(name) : platform::fitsDosPattern(name);
}

class ProcessingWindow {
  public:
    explicit ProcessingWindow(bool escAbort) {
        const ui::WindowSpec spec{
            .top = 6, .left = 12, .bottom = 21, .right = 67, .textAttr = 0x1F, .borderAttr = 0x1E};
        ui::Kit& kit = ui::Kit::instance();
        id_ = kit.open(spec);
        char title[64];
        std::snprintf(title, sizeof title, " %s Processing Mode ", modeName(runState().runMode));
        kit.borderText(title, -1, spec.borderAttr);
        if (escAbort) kit.borderText(" ESC-Abort ", -1, spec.borderAttr, true);
        logPrintf("  %s\n", title);
    }
    ~ProcessingWindow() { ui::Kit::instance().close(id_); }
    ProcessingWindow(const ProcessingWindow&) = delete;
    ProcessingWindow& operator=(const ProcessingWindow&) = delete;

  private:
    ui::WindowId id_ = 0;
};

// The sets of the sysop modes, one after the other. kDriverSetFailed ends the walk.
int walkConfiguredSets(const std::vector<DirectorySet>& sets, const std::string& pattern) {
    const bool override = runState().runMode == kModeOverride;
    const int count = static_cast<int>(sets.size());
    int result = 0;
    for (int index = 1; index <= count; ++index) {
        DirectorySet set = sets[static_cast<std::size_t>(index - 1)];
        if (override) swapForOverride(set);
        logPrintf("   Processing directory:  %s\n", set.sourceDir.c_str());
        const int setResult = processSet(pattern, set, count, index);
        if (setResult == kSetFailed) return kDriverSetFailed;
        result |= setResult;
        if (platform::stopSignal() != 0) break;  // ended from outside: no further sets
    }
    return result;
}

// The single set of an online run: -F's directory, for Upload matched to a configured
// set by conference or directory for its limits.
int processOnlineSet(const std::vector<DirectorySet>& sets, const std::string& directory,
                     const std::string& pattern, const std::string& descriptionArg) {
    RunState& run = runState();
    DirectorySet set;
    set.conference = 0;
    set.sourceDir = directory;
    int index = 0;
    if (run.runMode == kModeUpload) {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (sets[i].conference == onlineUser().conference || sets[i].sourceDir == directory) {
                set.totalDupLimit = sets[i].totalDupLimit;
                set.execDupLimit = sets[i].execDupLimit;
                set.ageLimit = sets[i].ageLimit;
                set.conference = sets[i].conference;
                index = static_cast<int>(i) + 1;
                break;
            }
        }
        if (index != 0)
            logPrintf("   Matched to upload directory set %d\n", index);
        else
            reportProblem(kSeverityWarning, "Upload located in an unconfigured subdirectory");
    }
    if (run.runMode != kModeTest && !descriptionArg.empty())
        set.sourceList =
            (descriptionArg.find('/') == std::string::npos ? run.startDir : "") + descriptionArg;
    return processSet(pattern, set, 0, index);
}

}  // namespace

int runDriver(const std::string& fileArg, const std::string& descriptionArg) {
    RunState& run = runState();
    ConfigRecord& cfg = config();
    const int mode = run.runMode;
    const bool sysopMode = !run.online();
    ProcessingWindow window(sysopMode);

    const std::vector<std::string> workDirs = nodeWorkDirectories();
    for (const std::string& dir : workDirs) platform::makeDirectory(dir);
    // Dup data files an earlier run of this node left behind (a set that ended early)
    // belong to no upload now.
    const int stale = removeStaleDupData(workDirs[kDupDataDir]);
    if (stale != 0)
        logPrintf("   Leftover dup data files of this node %s\n",
                  stale < 0 ? "could not all be removed" : "removed");

    startNameReports();
    std::string directory;
    std::string pattern;
    int result = 0;
    FILE* configStream = nullptr;
    if (!splitFileArgument(fileArg, directory, pattern)) {
        reportProblem(kSeverityError, "Not a DOS file %s (-F), nothing processed: '%s'",
                      run.online() ? "name" : "pattern",
                      platform::printableName(platform::baseName(fileArg)).c_str());
        // Online, the upload has not been tested, so it has not passed: it fails as an
        // upload that could not be taken does.
        setState().uploadUntested = true;
        result = run.online() ? -kFailUnknown : kDriverSetFailed;
    } else if ((configStream = openWithRetry(run.configPath, "rb", platform::Share::DenyWrite)) ==
               nullptr) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process");
        result = kSetFailed;
    } else {
        std::vector<DirectorySet> sets;
        if (mode & (kModeBatch | kModeOverride | kModeUpload)) {
            if (readDirectorySets(configStream, sets) != kDirSetsOk) {
                reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process");
                sets.clear();
                result = kSetFailed;
            } else if (sets.empty()) {
                logPrintf("   No directory sets configured\n");
            }
        }
        if (result == 0) {
            if (mode & (kModeBatch | kModeOverride)) {
                result = walkConfiguredSets(sets, pattern);
            } else if (mode & (kModeRetest | kModeConvert)) {
                DirectorySet set;
                set.conference = 0;
                set.sourceDir = directory;
                logPrintf("   Processing:  %s\n", platform::printableName(fileArg).c_str());
                result = processSet(pattern, set, 1, 1);
                if (result == kSetFailed) result = kDriverSetFailed;
            } else {
                result = processOnlineSet(sets, directory, pattern, descriptionArg);
            }
        }
        std::fclose(configStream);
    }

    // Work directories go on every path. The internal description copies are only
    // copies of files inside the uploads; anything else left in a directory keeps it,
    // so that nothing in it is lost.
    removeTree(workDirs[kInternalDescDir] + "/*.*", false);
    for (const std::string& dir : workDirs) platform::removeDirectory(dir);
    changeDirectory(run.startDir);

    if (result == kDriverSetFailed) return result;

    if (run.online()) {
        // An attachment that was tested ends with 0 whatever it showed; one that could
        // not be tested has not passed.
        if (mode == kModeAttach && !(result != 0 && setState().uploadUntested)) result = 0;
        if (result == 0 && !cfg.passedSemaphore.empty()) createEmptyFile(cfg.passedSemaphore);
        if (result != 0 && !cfg.failedSemaphore.empty()) createEmptyFile(cfg.failedSemaphore);
    }
    if (mode & (kModeBatch | kModeOverride)) {
        if (packProcessData(cfg.processDataFile, run.configPath) != kPdtOk)
            result = kDriverPackFailed;
    }
    if (run.online()) sleepTicks(reportState().osIndex, reportState().pauseTicks);
    return result;
}

}  // namespace krv
