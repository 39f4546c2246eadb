// Neutral behaviour of the features whose modules are not part of the build yet. Each
// function here is replaced by its feature's own module when that arrives.
#include "processor/hooks.h"

#include <cstdio>

#include "common/config.h"
#include "common/fileutil.h"
#include "processor/setstate.h"

namespace krv {

void insertMessages(const std::vector<FileEntry>&, const std::vector<std::string>&) {}

}  // namespace krv
