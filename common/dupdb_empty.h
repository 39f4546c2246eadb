// The empty duplication database of a new installation: the main file holding only its
// signature, and its index, so that the upload handler can check against it from its
// first run on. Made by the system manager's first compile and by krvcfg init.
#pragma once

#include <string>

namespace krv {

enum EmptyDatabaseResult : int {
    kEmptyDatabaseCreated = 0,
    kEmptyDatabaseExists = 1,      // the main file is there: nothing was touched
    kEmptyDatabaseNotCreated = 2,  // the main file could not be created
    kEmptyDatabaseNotWritten = 3,  // ... or written (it is removed again)
    kEmptyDatabaseNoIndex = 4,     // the index could not be written (main file removed)
};

// Creates the main file (never over an existing one) and its index. `detail` receives the
// index builder's result for kEmptyDatabaseNoIndex.
int makeEmptyDupDatabase(const std::string& mainPath, const std::string& indexPath,
                         bool highPerfIndex, int* detail = nullptr);

}  // namespace krv
