// The two back ends behind checkDuplicates: the internal database and ZDCS.
#pragma once

#include <string>

#include "processor/dupdata.h"
#include "processor/fileentry.h"

namespace krv {

// The main file's first four bytes are locked for each inquire and update, waited for
// this long while another node holds them.
inline constexpr int kDupLockTimeoutMs = 10000;
inline constexpr int kDupLockFailed = 113;
// The inquiry could not be made for another reason, or the update's records were lost.
inline constexpr int kDupNotChecked = 114;

// Returns of runZdcs.
inline constexpr int kZdcsNoMemory = 110;
inline constexpr int kZdcsExchangeFile = -2;
inline constexpr int kZdcsBadMode = -3;
inline constexpr int kZdcsProgramFailed = -4;

// Counts the members of setState().dupDataFile known to the database into dupCount and
// exeDupCount. 0; or kDupLockFailed / kDupNotChecked with entry.deferred saying why the
// members could not be looked up (reported).
int inquireDatabase(FileEntry& entry);
// Appends one record per member of the file named setState().dupDataPath. What cannot be
// written (lock, write error) is kept as pending records for a later run: 0 then as
// well. -1 when that file cannot be opened or read, kDupLockFailed / kDupNotChecked
// when records could be neither written nor kept (all reported).
int updateDatabase(FileEntry& entry);
// Hands the members to the ZDCS interface program (inquire: and reads its verdicts).
// `unpackDir` is the upload's own unpack directory ("" when it has none): an "Ad"
// verdict deletes the member there and nowhere else. An inquiry that could not be made
// leaves entry.deferred set.
int runZdcs(int mode, FileEntry& entry, const std::string& unpackDir);

// A member's CRC is known unless every listing gave 0; such a member is neither looked
// up nor recorded, since it would match every other member of unknown CRC.
bool crcKnown(const DupDataRecord& member);

// The extension of a member name for the executable count: the text after its first
// '.', or "" when it has none.
std::string memberExtension(const std::string& name);

}  // namespace krv
