// The steps the driver hands each file on to, and the process data records of a set.
#include "common/config.h"
#include "common/formats.h"
#include "processor/driver_sets.h"
#include "processor/hooks.h"
#include "processor/pipeline.h"
#include "processor/results.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

int identifyUpload(const std::string& name) {
    const int format = identifyFormat(name, formatSettingsFrom(config(), true));
    // A file that cannot be read is not an archive anyone can unpack.
    return format == kFormatCannotOpen ? kFormatUnknown : format;
}

DriverServices realServices() {
    return DriverServices{identifyUpload, processArchive,    checkImage,
                          preVerify,      chooseDisposition, postProcess};
}

}  // namespace

DriverServices& driverServices() {
    static DriverServices services = realServices();
    return services;
}

void resetDriverServices() {
    driverServices() = realServices();
}

int appendProcessData(int setNumber, const std::vector<FileEntry>& table, int count) {
    std::vector<ProcessDataRecord> records;
    for (int i = 0; i < count && i < static_cast<int>(table.size()); ++i) {
        const FileEntry& entry = table[static_cast<std::size_t>(i)];
        // Only what stays in the source directory needs remembering; a deleted or moved
        // file is gone, and a record of it would only hide a later upload of that name.
        if (entry.entryFlags & (kEntryMoved | kEntryDelete)) continue;
        ProcessDataRecord record;
        record.name = fileNameWithExt(entry.name, entry.newExt);
        record.oldExt = entry.oldExt;
        record.set = static_cast<std::uint16_t>(setNumber);
        if (entry.result < 0) record.flags |= kPdtFailed;
        if (entry.entryFlags & kEntryPrivUser) record.flags |= kPdtPrivileged;
        if (config().onlineTestMode == kSpeedSlow) record.flags |= kPdtSlow;
        records.push_back(record);
    }
    return appendProcessData(config().processDataFile, records);
}

}  // namespace krv
