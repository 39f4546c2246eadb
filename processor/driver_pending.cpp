// Stand-in for the archive pipeline until its module is part of the build: every
// upload fails as not identified.
#include "processor/pipeline.h"

namespace krv {

int processArchive(const std::string&, int, FileEntry&, int) { return kFailUnknown; }

}  // namespace krv
