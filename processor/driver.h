// The processing driver: walks the directory sets the mode selects, runs each file
// through the pipeline and turns the outcome into the errorlevel.
#pragma once

#include <string>

namespace krv {

// `fileArg` is the -F file or directory ("" when not given), `descriptionArg` the -D
// upload description file. Returns the errorlevel krv2 ends with.
int runDriver(const std::string& fileArg, const std::string& descriptionArg);

}  // namespace krv
