#include "common/dupdb_switch.h"

#include <cerrno>
#include <cstdio>

#include "common/disksort.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/replace.h"

namespace krv {

namespace {

constexpr int kMarkerWaitMs = 10000;

RebuildStepHook g_stepHook = nullptr;

bool sameDirectory(const DupSwitchNames& n) {
    return platform::dirPart(n.main) == platform::dirPart(n.index);
}

int syncDirectories(const DupSwitchNames& n) {
    int result = platform::syncDirectory(platform::dirPart(n.main));
    if (!sameDirectory(n) && platform::syncDirectory(platform::dirPart(n.index)) != 0) result = -1;
    return result;
}

// The renames and the marker's removal, the marker held (locked) by the caller.
int completeSwitch(const DupSwitchNames& n) {
    const std::pair<const std::string*, const std::string*> moves[] = {{&n.asideMain, &n.main},
                                                                       {&n.asideIndex, &n.index}};
    for (const auto& [aside, real] : moves) {
        if (!platform::fileExists(*aside)) continue;  // already in place
        if (platform::renameOver(*aside, *real) != 0 && errno != ENOENT) return -1;
        rebuildStep("renamed");
    }
    if (syncDirectories(n) != 0) return -1;
    rebuildStep("renames flushed");
    if (platform::removeFile(n.marker) != 0 && errno != ENOENT) return -1;
    platform::syncDirectory(platform::dirPart(n.marker));
    return 0;
}

}  // namespace

void setRebuildStepHook(RebuildStepHook hook) {
    g_stepHook = hook;
}

void rebuildStep(const char* step) {
    if (g_stepHook != nullptr) g_stepHook(step);
}

DupSwitchNames dupSwitchNames(const std::string& mainPath, const std::string& indexPath) {
    DupSwitchNames n;
    // Beside the files themselves: a name that is a link stays a link to the new file.
    n.main = platform::followLinks(mainPath);
    n.index = platform::followLinks(indexPath);
    n.asideMain = platform::dirPart(n.main) + kDupAsideMain;
    n.asideIndex = platform::dirPart(n.index) + kDupAsideIndex;
    n.marker = platform::dirPart(n.main) + kDupSwitchMarker;
    return n;
}

int finishDupSwitch(const std::string& mainPath, const std::string& indexPath) {
    const DupSwitchNames n = dupSwitchNames(mainPath, indexPath);
    FILE* marker = platform::openFile(n.marker, "rb+", platform::Share::DenyNone);
    if (marker == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;  // no marker: nothing half done
        return -1;
    }
    // One finisher at a time; one that comes second finds the marker gone (or a newer
    // marker of a later rebuild, which is not the one it opened) and leaves it.
    int result = 0;
    if (platform::lockRange(marker, 0, 1, kMarkerWaitMs) != 0) {
        result = -1;
    } else {
        if (platform::streamIsNamed(marker, n.marker)) result = completeSwitch(n);
        platform::unlockRange(marker, 0, 1);
    }
    const int saved = errno;
    std::fclose(marker);
    errno = saved;
    return result;
}

int switchDupDatabase(const std::string& mainPath, const std::string& indexPath) {
    const DupSwitchNames n = dupSwitchNames(mainPath, indexPath);
    // The new files' names must be on disk before the marker says they are the database.
    if (syncDirectories(n) != 0) return -1;
    FILE* marker = platform::createNewFile(n.marker, "wb", platform::Share::DenyNone);
    if (marker == nullptr) return -1;
    const char text[] = "KRV database switch\n";
    bool made = std::fwrite(text, 1, sizeof text - 1, marker) == sizeof text - 1;
    made = made && platform::syncStream(marker) == 0 &&
           platform::syncDirectory(platform::dirPart(n.marker)) == 0;
    rebuildStep("marker made");
    if (!made) {
        platform::removeFile(n.marker);
        std::fclose(marker);
        return -1;
    }
    // From here on the new pair is the database: whatever stops this run, the next
    // program to open the database completes the switch.
    int result = 1;
    if (platform::lockRange(marker, 0, 1, kMarkerWaitMs) == 0) {
        if (completeSwitch(n) == 0) result = 0;
        platform::unlockRange(marker, 0, 1);
    }
    std::fclose(marker);
    return result;
}

int removeDupLeftovers(const std::string& mainPath, const std::string& indexPath,
                       std::vector<std::string>* removed) {
    const DupSwitchNames n = dupSwitchNames(mainPath, indexPath);
    const std::string dir = platform::dirPart(n.main);
    const std::string names[] = {n.asideMain, n.asideIndex, dir + kSortWorkA, dir + kSortWorkB,
                                 dir + kDupCompileSource};
    int result = 0;
    for (const std::string& name : names) {
        if (!platform::fileExists(name)) continue;
        if (platform::removeFile(name) != 0) {
            result = -1;
        } else if (removed != nullptr) {
            removed->push_back(name);
        }
    }
    return result;
}

}  // namespace krv
