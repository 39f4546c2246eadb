// The steps the driver hands each file on to.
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

}  // namespace krv
