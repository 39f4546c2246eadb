// The process data file in the system manager: built afresh from the source directories
// of every directory set, and edited (entries tagged in a list and deleted).
//
// krv2 nodes append to the file while the manager works on it. Both rewrites are made
// under the exclusive hold that krv2's appends and packs take, on the latest file under
// the name, and replace it only once the new contents are on disk. The editor's list
// is a copy read earlier: the file is read again under the hold, and what krv2 appended
// since is kept; a file changed in any other way, or one a pack is working on, is left
// alone with a message.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/pdt.h"

namespace krv {

// One list line of a record: " NAME.EXT     set ext F P S " ("Y" or "n" per flag).
std::string processDataEntry(const ProcessDataRecord& record);

// The file after the editor's deletions: `snapshot` is the file as the list was built
// from it, `current` the file read again under the hold, `tagged` one flag per whole
// record of the snapshot. The untagged records of the snapshot, then everything that
// was appended behind it; a part of a record at the snapshot's end (a torn write) is
// dropped. false when `current` does not begin with `snapshot`.
bool rewriteWithoutTagged(const std::string& snapshot, const std::string& current,
                          const std::vector<bool>& tagged, std::string& result);

// The records of every normal file in the source directory of every set of the
// configuration file `configPath`, numbered from 1, flags 0; names that are not DOS
// names are left out with a log line. false when the configuration cannot be read.
// `setDone` (may be empty) is told after each set: the sets done and their number.
bool collectProcessData(const std::string& configPath, std::vector<ProcessDataRecord>& records,
                        const std::function<void(std::size_t, std::size_t)>& setDone = {});

}  // namespace krv
