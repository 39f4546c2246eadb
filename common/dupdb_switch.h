// Switching a rebuilt duplication database (main file and index) into place so that a
// crash at any moment leaves either the old pair or the new one under the real names.
//
// The new files are written aside first (the main file as "$KRVSORT.WRK" beside the
// main file, the index as "$KRVINDX.WRK" beside the index) and flushed to disk. Then the
// marker "$KRVSWCH.MRK" is created beside the main file: from that moment the new pair
// is the database. Both files are renamed over the old ones and the marker is removed.
// Every program that opens the database first finishes a switch whose marker it finds
// (renaming what is still aside), before it reads anything. Without a marker, files
// found aside are leftovers of a rebuild that never finished, and the next rebuild
// removes them.
#pragma once

#include <string>
#include <vector>

namespace krv {

inline constexpr const char* kDupAsideMain = "$KRVSORT.WRK";
inline constexpr const char* kDupAsideIndex = "$KRVINDX.WRK";
inline constexpr const char* kDupSwitchMarker = "$KRVSWCH.MRK";
// The records a purge or merge hands to the sort, beside the main file.
inline constexpr const char* kDupCompileSource = "$KRVSRC.WRK";

struct DupSwitchNames {
    std::string main, index;            // the real names
    std::string asideMain, asideIndex;  // the new pair while it is written
    std::string marker;
};
DupSwitchNames dupSwitchNames(const std::string& mainPath, const std::string& indexPath);

// Finishes a switch left half done. 0 when there was none or it is finished now; -1
// (errno set) when it could not be finished: the database must not be used then.
int finishDupSwitch(const std::string& mainPath, const std::string& indexPath);

// Switches in the new pair, which the caller has written completely aside and flushed.
// 0 when the new pair is in place; 1 when it is the database but a rename failed (the
// next program to open the database completes it); -1 before the marker could be made
// (the old pair is still the database, the new one is still aside).
int switchDupDatabase(const std::string& mainPath, const std::string& indexPath);

// Removes the files a rebuild that never reached its switch left aside (call after
// finishDupSwitch). `removed` gets the names removed. 0, or -1 when one remains.
int removeDupLeftovers(const std::string& mainPath, const std::string& indexPath,
                       std::vector<std::string>* removed = nullptr);

// Called at every step of a rebuild and its switch where the process could be stopped,
// with a name for the step; the crash tests stop the process there. nullptr for none.
using RebuildStepHook = void (*)(const char* step);
void setRebuildStepHook(RebuildStepHook hook);
void rebuildStep(const char* step);

}  // namespace krv
