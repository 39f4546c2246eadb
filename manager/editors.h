// The directory sets editor and the archivers and file testers editors: the texts of
// their pick lists and the table work done after a slot or a set was edited, apart from
// the screens, so that they can be looked at on their own.
#pragma once

#include <string>
#include <vector>

#include "common/config.h"

namespace krv {

// Asks whether to try writing the configuration file again, now that another program
// (a krv2 run) holds it; only a sysop at the keyboard can say yes.
bool askTryAgainWhileHeld();

// The directory sets editor's table: the sets of the file, then unused slots up to
// kMaxDirectorySets.
std::vector<std::string> directorySetEntries(const std::vector<DirectorySet>& table);

// The archivers' and testers' pick lists, one entry per slot.
std::vector<std::string> archiverEntries(const ConfigRecord& cfg);
std::vector<std::string> testerEntries(const ConfigRecord& cfg);
// The name a tester is listed under: its program without directory and extension,
// upper-cased; a disabling ';' is not part of it.
std::string testerProgramName(const std::string& command);

// After an archiver slot was edited: the slots compacted as the configuration keeps
// them (compactArchiverSlots), and a primary index left on an unused slot moved to the
// last used one, reported.
void compactArchivers(ConfigRecord& cfg);

// The checks after an edit, each problem reported (and the editor goes on).
void checkArchivers(ConfigRecord& cfg);
void checkTesters(const ConfigRecord& cfg);

}  // namespace krv
