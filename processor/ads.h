// BBS ads: the advertisement files other boards put into archives are recognised by
// their fingerprints in the ads table and deleted from this upload's unpacked copy;
// the sysop's own ad goes into every archive that is packed again.
#pragma once

#include <string>
#include <vector>

#include "common/adsdb.h"
#include "processor/dupdata.h"

namespace krv {

// The first entry of `table` that the member matches (CRC and size modulo 65536), or
// nullptr.
const AdRecord* findAd(const std::vector<AdRecord>& table, const DupDataRecord& member);

// true when the member is a known ad of the run's ads table. `diskName` is the file's
// name as it lies in the current directory when that is this upload's unpack directory
// ("" when the member was only listed, or is the upload itself): only then is the file
// deleted. A file that cannot be deleted is still an ad.
bool removeIfBbsAd(const DupDataRecord& member, const std::string& diskName);

// Copies the sysop's ad (adInsertFile) into the current directory, the one about to be
// packed, under its own name; never over a file of the archive.
void insertSysopAd();

}  // namespace krv
