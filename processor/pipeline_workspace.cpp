// The work space of a level (where it unpacks, its unpack directory and the clean-up)
// and the children it runs there: unpacker, self-test and the virus/file testers.
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/runner.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/hooks.h"
#include "processor/pipeline.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"

namespace krv::pipeline {

namespace {

// Room an upload needs to be unpacked when its archive does not tell its total.
constexpr std::uint64_t kUnpackFactor = 6;
// Names the node may take for the level directory of an upload ("$0001", "$0001.1", ...),
// and for each nested level inside it.
constexpr int kUploadNames = 100;
constexpr int kNestedNames = 10;

std::uint64_t neededFor(const FileEntry& entry) {
    const std::int64_t size = entry.originalSize < 0 ? 0 : entry.originalSize;
    return static_cast<std::uint64_t>(size) * kUnpackFactor;
}

std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir;
}

std::string withoutSlash(std::string dir) {
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Level directories of this run that could not be removed: never used again.
std::set<std::string>& givenUp() {
    static std::set<std::string> names;
    return names;
}

// The nearest level above `level` that has a level directory of its own.
Level* enclosingArchiveLevel(const Level& level) {
    std::vector<Level*>& chain = levelChain();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (*it != &level && (*it)->format != kFormatPath) return *it;
    }
    return nullptr;
}

// Makes `path` as a directory of ours that holds nothing: a directory this call made is
// new, so it is not looked at again. false when it exists already (errno EEXIST) or
// cannot be made.
bool makeFresh(const std::string& path) {
    return platform::makeDirectory(path) == 0;
}

// A leftover of an earlier run that holds the aside copy of an upload, from a repack
// that was interrupted while the new archive took its place: kept for the sysop.
bool holdsUploadCopy(const std::string& dir) {
    return platform::fileExists(dir + "/" + nodeWorkName() + ".kro");
}

// An upload's level directory emptied after its upload, for the next upload of the set
// (while keeping is on): taken again only while it is the same directory and holds
// nothing.
struct KeptLevelDir {
    bool keeping = false;
    std::string path;  // without the trailing '/'; "" when none is kept
    platform::DirectoryId id;
};

KeptLevelDir& keptLevelDir() {
    static KeptLevelDir kept;
    return kept;
}

// The kept directory, when `path` names it still and it holds nothing.
bool takeKeptLevelDir(const std::string& path) {
    KeptLevelDir& kept = keptLevelDir();
    if (kept.path.empty() || kept.path != path) return false;
    kept.path.clear();
    platform::DirectoryId now;
    return platform::directoryId(path, now) && now == kept.id && platform::isEmptyDirectory(path);
}

// Empties an upload's level directory and keeps it for the next upload; false when it
// cannot be emptied completely (the caller then removes it as usual).
// Whatever comes into it after the emptying is found when it is taken again.
bool keepEmptied(const std::string& dir) {
    KeptLevelDir& kept = keptLevelDir();
    platform::DirectoryId id;
    if (!kept.path.empty() || platform::emptyDirectory(dir, id) != 0) return false;
    kept.path = dir;
    kept.id = id;
    return true;
}

// The level directory of the upload in `base`: the node's own name when it is free or
// its leftover can be removed completely, else the next name the node may use.
bool makeUploadDir(Level& level, const std::string& base) {
    for (int i = 0; i < kUploadNames; ++i) {
        std::string path = base + nodeWorkName();
        if (i > 0) path += "." + std::to_string(i);
        if (givenUp().count(path) != 0) continue;
        if (takeKeptLevelDir(path) || makeFresh(path)) {
            level.levelDir = withSlash(path);
            return true;
        }
        if (errno != EEXIST) {
            level.workProblem = "work directory " + path + " could not be made";
            return false;
        }
        if (!platform::isDirectory(path)) {
            // Not something this node made: left alone.
        } else if (holdsUploadCopy(path)) {
            logPrintf("   Work directory %s holds an upload kept from an interrupted repack\n",
                      path.c_str());
        } else if (platform::removeDirectoryTree(path) == 0 && makeFresh(path)) {
            level.levelDir = withSlash(path);
            return true;
        } else {
            logPrintf("   Work directory %s could not be removed; it is not used again\n",
                      path.c_str());
        }
        givenUp().insert(path);
    }
    level.workProblem = "no usable work directory in " + base;
    return false;
}

// A count of bytes with its thousands grouped ("12,345,678").
std::string groupedBytes(std::uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// The archive work directory, with its trailing '/', when the upload fits in it; "" with
// the level's work problem when it does not or cannot be used.
std::string workDirWithRoom(Level& level, const FileEntry& entry) {
    const std::string& setting = config().archiveWorkDir;
    if (setting.empty() || setting.front() != '/') {
        // A relative setting would name a directory below the upload's own.
        level.workProblem = "the archive work directory '" + setting + "' is not a full path";
        return "";
    }
    const std::string dir = withSlash(platform::resolvePath(withoutSlash(setting)));
    // Looked at once per upload directory: the uploads of a set all come from one. A
    // work directory that goes meanwhile cannot be made use of, which says so then.
    static std::string checkedDir, checkedFor;
    if (dir != checkedDir || level.startDir != checkedFor) {
        checkedDir.clear();
        if (!platform::isDirectory(withoutSlash(dir))) {
            level.workProblem = "the archive work directory " + dir +
                                (platform::fileExists(withoutSlash(dir)) ? " is not a directory"
                                                                         : " does not exist");
            return "";
        }
        platform::DirectoryId work;
        platform::DirectoryId upload;
        if (platform::directoryId(withoutSlash(dir), work) &&
            platform::directoryId(withoutSlash(level.startDir), upload) && work == upload) {
            level.workProblem = "the archive work directory " + dir + " is the upload's own";
            return "";
        }
        checkedDir = dir;
        checkedFor = level.startDir;
    }
    const std::uint64_t needed = level.prescreenTotal > 0
                                     ? static_cast<std::uint64_t>(level.prescreenTotal)
                                     : neededFor(entry);
    const std::uint64_t room = freeSpace(dir);
    level.useWorkDir = room > needed;
    if (!level.useWorkDir) {
        level.workProblem = "no room to unpack in " + dir + " (needs " + groupedBytes(needed) +
                            " bytes, " + groupedBytes(room) + " free)";
        return "";
    }
    return dir;
}

// A nested level's directory, in its parent's level directory and outside the tree the
// parent packs.
bool makeNestedDir(Level& level, Level& parent) {
    for (int i = 0; i < kNestedNames; ++i) {
        const std::string path =
            parent.levelDir + nodeWorkName() + "." + std::to_string(++parent.nestedLevels);
        if (makeFresh(path)) {
            level.levelDir = withSlash(path);
            return true;
        }
        if (errno != EEXIST) break;
    }
    level.workProblem = "work directory in " + parent.levelDir + " could not be made";
    return false;
}

// The fresh unpack directory in the level directory, entered; its identity is kept, so
// that every later step can check where it runs.
bool enterUnpackDir(Level& level) {
    const std::string path = level.levelDir + nodeWorkName();
    platform::DirectoryId made;
    platform::DirectoryId entered;
    if (!makeFresh(path) || !platform::directoryId(path, made) ||
        platform::setCurrentDirectory(path) != 0 || !platform::directoryId(".", entered) ||
        !(made == entered)) {
        level.workProblem = "unpack directory " + path + " could not be made";
        return false;
    }
    level.unpackPath = withSlash(path);
    level.unpackId = entered;
    level.inTree = true;
    return true;
}

}  // namespace

std::string nodeWorkName() {
    char name[8];
    std::snprintf(name, sizeof name, "$%04hX", runState().workNode);
    return name;
}

void deferUpload(Level& level, FileEntry& entry, int code, const std::string& reason) {
    level.result = code;
    // The first reason found is the one the upload's result line gives.
    if (!entry.isDeferred()) entry.deferred = reason;
}

bool deferIfNotStarted(Level& level, FileEntry& entry, int errorlevel, int code,
                       const CommandArgs& command, const char* step) {
    if (errorlevel != -1) return false;
    deferUpload(level, entry, code,
                command.empty()
                    ? std::string("no ") + step + " command is configured"
                    : "the " + std::string(step) + " " + platform::upperCase(command.program) +
                          " could not be started");
    return true;
}

void prepareWorkSpace(Level& level, FileEntry& entry) {
    const std::string here = level.startDir;
    if (here.empty()) {
        // A nested archive deeper in its tree than any path can name: no unpacker could
        // be told where it is.
        level.workProblem = "archive " + level.fullName + " lies too deep to be named";
        if (level.result == 0) {
            logPrintf("   Nested archive %s lies too deep in the archive to be unpacked\n",
                      platform::printableName(platform::upperCase(level.fullName)).c_str());
            level.result = kFailUnpack;
        }
        return;
    }
    level.archivePath = here + level.fullName;
    bool made = false;
    if (level.number == 1) {
        // An upload is only ever unpacked in the archive work directory: nothing of ours
        // goes beside it, so without room there it waits for a later run.
        const std::string dir = workDirWithRoom(level, entry);
        made = !dir.empty() && makeUploadDir(level, dir);
    } else if (Level* parent = enclosingArchiveLevel(level);
               parent != nullptr && !parent->levelDir.empty()) {
        made = makeNestedDir(level, *parent);
    } else {
        level.workProblem = "no work directory for a nested archive";
    }
    if (made) made = enterUnpackDir(level);
    // Whatever the level already knows, the clean-up runs the same way; only a level
    // that needed the work space keeps the upload for later.
    if (!made && level.result == 0) deferUpload(level, entry, kFailWorkSpace, level.workProblem);
}

void cleanUpWorkSpace(Level& level) {
    if (platform::returnToDirectory(level.startHandle) != 0) {
        platform::setCurrentDirectory(level.startDir);
    }
    level.unpackPath.clear();
    level.inTree = false;
    if (level.levelDir.empty()) return;
    const std::string dir = withoutSlash(level.levelDir);
    if (level.keepLevelDir) {
        givenUp().insert(dir);
    } else if (level.number == 1 && level.useWorkDir && keptLevelDir().keeping &&
               keepEmptied(dir)) {
        // Emptied: the next upload takes it again.
    } else if (platform::removeDirectoryTree(dir) != 0) {
        logPrintf("   Work directory %s could not be removed; it is not used again\n", dir.c_str());
        givenUp().insert(dir);
    }
    level.levelDir.clear();
}

bool guardUnpackDir(Level& level, FileEntry& entry, const char* step) {
    platform::DirectoryId here;
    if (level.inTree && platform::directoryId(".", here) && here == level.unpackId) return true;
    deferUpload(level, entry, kFailWorkSpace,
                !level.workProblem.empty()
                    ? level.workProblem
                    : std::string(step) + " not run: the unpack directory was not entered");
    return false;
}

void removeSpecialEntries(Level& level, FileEntry& entry) {
    if (!guardUnpackDir(level, entry, "scan")) return;
    std::vector<std::string> removed;
    const int result = platform::removeSpecialEntries("", &removed, level.unpacked);
    level.unpackedCurrent = result == 0;
    for (const std::string& name : removed) {
        logPrintf("   Link or special file %s in the archive removed\n",
                  platform::printableName(platform::upperCase(name)).c_str());
    }
    if (result != 0) {
        deferUpload(level, entry, kFailWorkSpace,
                    "unpacked tree in " + level.unpackPath + " could not be looked through");
    }
}

int runCommand(const CommandArgs& command, const std::string& archive, int errorlevel,
               bool inWindow, const char* title) {
    if (command.empty()) {
        reportProblem(kSeverityError, "No command configured for%s", title);
        return -1;
    }
    const RunCommand filled = substituteTokens(
        command.words, {{"@ARC@", platform::resolvePath(archive)}, {"@FILE@", ""}});
    return runProgram(filled, errorlevel, inWindow, true, title);
}

void unpackLevel(Level& level, FileEntry& entry) {
    const ConfigRecord& cfg = config();
    const auto slot = static_cast<std::size_t>(level.format);
    const CommandArgs& command =
        level.fast ? cfg.archiverTestArgs[slot] : cfg.archiverUnpackArgs[slot];
    const int expected = cfg.archiverErrorlevel[slot];
    const int errorlevel =
        runCommand(command, level.archivePath, expected, cfg.archiverWindow[slot] != 0,
                   level.fast ? " Self-Testing Archive " : " Unpacking Archive ");
    entry.exitCode = errorlevel;
    if (errorlevel != expected &&
        !deferIfNotStarted(level, entry, errorlevel, kFailUnpack, command, "unpacker")) {
        // An unpacker that stopped on a full disk has not judged the upload.
        if (!level.levelDir.empty() && freeSpace(level.levelDir) < kWorkRoomSlack) {
            deferUpload(level, entry, kFailUnpack, "no room to unpack in " + level.levelDir);
        } else {
            level.result = kFailUnpack;
        }
    }
    if (runState().online() && level.number == 1) {
        sendDisplayItem(DisplayItem::Unpack, level.result >= 0, command.program);
    }
}

void runTesters(Level& level, FileEntry& entry) {
    const ConfigRecord& cfg = config();
    const int now = runState().online() ? kRunTimeOnline : kRunTimeEvent;
    const int count = cfg.testerCount < kTesterSlots ? cfg.testerCount : kTesterSlots;
    std::string lastProgram;
    bool ran = false;
    for (int i = 0; i < count && level.result == 0; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const std::string& text = cfg.testerCommand[slot];
        if (text.empty() || text[0] == ';') continue;
        if ((cfg.testerRunTime[slot] & now) == 0) continue;
        const int expected = cfg.testerErrorlevel[slot];
        const int errorlevel = runCommand(cfg.testerArgs[slot], level.archivePath, expected,
                                          cfg.testerWindow[slot] != 0, " Virus/File Checking ");
        entry.exitCode = errorlevel;
        lastProgram = cfg.testerArgs[slot].program;
        ran = true;
        if (errorlevel != expected &&
            !deferIfNotStarted(level, entry, errorlevel, kFailChecker, cfg.testerArgs[slot],
                               "virus/file tester")) {
            // A tester that stopped on a full disk has not judged the upload: it must
            // never take the virus disposition.
            if (!level.levelDir.empty() && freeSpace(level.levelDir) < kWorkRoomSlack)
                deferUpload(level, entry, kFailChecker,
                            "no room for the virus/file checking in " + level.levelDir);
            else
                level.result = kFailChecker;
        }
    }
    if (ran && runState().online() && level.number == 1) {
        sendDisplayItem(DisplayItem::Check, level.result >= 0, lastProgram);
    }
}

}  // namespace krv::pipeline

namespace krv {

void keepLevelDirectories(bool keep) {
    pipeline::KeptLevelDir& kept = pipeline::keptLevelDir();
    kept.keeping = keep;
    if (keep || kept.path.empty()) return;
    if (platform::removeDirectoryTree(kept.path) != 0) {
        logPrintf("   Work directory %s could not be removed; it is not used again\n",
                  kept.path.c_str());
        pipeline::givenUp().insert(kept.path);
    }
    kept.path.clear();
}

}  // namespace krv
