// Placeholder until the processing driver replaces this file: no set is processed yet.
#include "processor/driver.h"

namespace krv {

int runDriver(const std::string& /*fileArg*/, const std::string& /*descriptionArg*/) {
    return 0;
}

}  // namespace krv
