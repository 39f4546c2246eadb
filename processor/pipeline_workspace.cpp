// The work space of a level (where it unpacks, its unpack directory and the clean-up)
// and the children it runs there: unpacker, self-test and the virus/file testers.
#include <cstdio>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/runner.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"

namespace krv::pipeline {

namespace {

// Room an upload needs to be unpacked when its archive does not tell its total.
constexpr std::uint64_t kUnpackFactor = 6;

std::string unpackDirName() {
    char name[8];
    std::snprintf(name, sizeof name, "$%04hX", runState().workNode);
    return name;
}

std::uint64_t neededFor(const FileEntry& entry) {
    const std::int64_t size = entry.originalSize < 0 ? 0 : entry.originalSize;
    return static_cast<std::uint64_t>(size) * kUnpackFactor;
}

// Makes the unpack directory in the current directory and enters it. At the first
// level an existing one is a leftover of an earlier run: it is emptied and used.
void enterUnpackDir(Level& level) {
    const std::string name = unpackDirName();
    level.parentDir = platform::currentDirectory();
    if (platform::makeDirectory(name) != 0) {
        if (level.number == 1 && platform::isDirectory(name)) {
            removeTree(name + "/*.*", true);
        } else {
            level.result = kFailWorkSpace;
            return;
        }
    }
    if (platform::setCurrentDirectory(name) != 0) {
        platform::removeDirectory(name);
        level.result = kFailWorkSpace;
        return;
    }
    level.unpackPath = platform::currentDirectory();
}

}  // namespace

void prepareWorkSpace(Level& level, const FileEntry& entry) {
    const std::string here = platform::currentDirectory();
    if (level.number == 1) {
        const std::uint64_t room = freeSpace(config().archiveWorkDir);
        level.useWorkDir = level.prescreenTotal != 0
                               ? room > static_cast<std::uint64_t>(level.prescreenTotal)
                               : neededFor(entry) < room;
    }
    if (level.useWorkDir) {
        level.returnDir = here;
        level.archivePath = here + level.fullName;
        if (changeDirectory(config().archiveWorkDir) != 0) {
            if (level.result == 0) level.result = kFailWorkSpace;
            return;
        }
    } else {
        level.archivePath = here + level.fullName;
        if (neededFor(entry) > freeSpace(here) && level.result == 0) {
            level.result = kFailWorkSpace;
        }
    }
    const int before = level.result;
    enterUnpackDir(level);
    if (before != 0) level.result = before;
}

void cleanUpWorkSpace(Level& level) {
    if (!level.unpackPath.empty()) {
        platform::setCurrentDirectory(level.parentDir);
        removeTree(level.unpackPath + "*.*", true);
        std::string dir = level.unpackPath;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (platform::removeDirectory(dir) != 0) {
            logPrintf("   Work directory %s could not be removed\n", dir.c_str());
        }
        level.unpackPath.clear();
    }
    if (level.useWorkDir && !level.returnDir.empty()) {
        platform::setCurrentDirectory(level.returnDir);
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
    if (errorlevel != expected) level.result = kFailUnpack;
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
        if (errorlevel != expected) level.result = kFailChecker;
    }
    if (ran && runState().online() && level.number == 1) {
        sendDisplayItem(DisplayItem::Check, level.result >= 0, lastProgram);
    }
}

}  // namespace krv::pipeline
