// The steps the driver hands each file on to.
#include "common/config.h"
#include "common/formats.h"
#include "platform/file.h"
#include "processor/driver_sets.h"
#include "processor/hooks.h"
#include "processor/pipeline.h"
#include "processor/results.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

int identifyUpload(const std::string& name) {
    // A file that cannot be read is not an archive anyone can unpack.
    FILE* stream = platform::openFile(name, "rb", platform::Share::Exclusive);
    if (stream == nullptr) return kFormatUnknown;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (!platform::streamStatus(stream, size, mtime)) {
        std::fclose(stream);
        const int format = identifyFormat(name, formatSettingsFrom(config(), true));
        return format == kFormatCannotOpen ? kFormatUnknown : format;
    }
    const int format = identifyStream(stream, size, name, formatSettingsFrom(config(), true));
    // An archive is read again by the pre-screen of its first level, from this open.
    if (format >= 0 && format < kArchiverSlots && std::fseek(stream, 0, SEEK_SET) == 0)
        keepUploadStream(name, stream);
    else
        std::fclose(stream);
    return format;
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

}  // namespace krv
