// Stand-ins for the archive pipeline and the duplicate checking until their modules
// are part of the build: every archive fails as not identified, no member is a
// duplicate.
#include "processor/dupcheck.h"
#include "processor/pipeline.h"

namespace krv {

int processArchive(const std::string&, int, FileEntry&, int) {
    return kFailUnknown;
}
int checkDuplicates(int, FileEntry&) {
    return 0;
}

}  // namespace krv
