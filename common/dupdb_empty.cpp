// The empty duplication database and its index.
#include "common/dupdb_empty.h"

#include <cerrno>
#include <cstdio>

#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "platform/file.h"
#include "platform/fileops.h"

namespace krv {

int makeEmptyDupDatabase(const std::string& mainPath, const std::string& indexPath,
                         bool highPerfIndex, int* detail) {
    // Created only when no file of that name is there: an existing database stays.
    FILE* main = platform::createNewFile(mainPath, "wb", platform::Share::Exclusive);
    if (main == nullptr) return errno == EEXIST ? kEmptyDatabaseExists : kEmptyDatabaseNotCreated;
    bool written =
        std::fwrite(kDupSignature.data(), 1, kDupSignature.size(), main) == kDupSignature.size();
    written = std::fclose(main) == 0 && written;
    if (!written) {
        platform::removeFile(mainPath);
        return kEmptyDatabaseNotWritten;
    }
    const int built = buildDupIndex(mainPath, indexPath, highPerfIndex);
    if (built != kBuildOk) {
        // Without its index the new main file would pass for a database that needs a
        // compile; it holds nothing yet, so it goes.
        platform::removeFile(mainPath);
        if (detail) *detail = built;
        return kEmptyDatabaseNoIndex;
    }
    return kEmptyDatabaseCreated;
}

}  // namespace krv
