// The two back ends behind checkDuplicates: the internal database and ZDCS.
#pragma once

#include <string>

#include "processor/fileentry.h"

namespace krv {

// The main file's first four bytes are locked for each inquire and update, waited for
// this long while another node holds them.
inline constexpr int kDupLockTimeoutMs = 10000;
inline constexpr int kDupLockFailed = 113;

// Returns of runZdcs.
inline constexpr int kZdcsNoMemory = 110;
inline constexpr int kZdcsExchangeFile = -2;
inline constexpr int kZdcsBadMode = -3;
inline constexpr int kZdcsProgramFailed = -4;

// Counts the members of setState().dupDataFile known to the database into dupCount and
// exeDupCount. 0, or kDupLockFailed (reported).
int inquireDatabase(FileEntry& entry);
// Appends one record per member of the file named setState().dupDataPath. 0, -1 when
// that file cannot be opened, kDupLockFailed (both reported).
int updateDatabase(FileEntry& entry);
// Hands the members to the ZDCS interface program (inquire: and reads its verdicts).
int runZdcs(int mode, FileEntry& entry);

// The extension of a member name for the executable count: the text after its first
// '.', or "" when it has none.
std::string memberExtension(const std::string& name);

}  // namespace krv
