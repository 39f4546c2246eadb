// The GIF/JPEG check: a picture, uploaded or found inside an archive, is measured, held
// against the configured minimums, looked at for GIFLITE and garbage after its trailer,
// given to the configured tester and recorded for the duplicate and age checks.
#pragma once

#include <string>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

// Checks the picture `name` (in the current directory) of `format` (87, 89 GIF; 99
// JPEG). `level` is 1 for an upload, the nesting depth for a picture in an archive.
// kResultKept when it passed, else a negative failure code. A picture that cannot be
// opened, or a tester that cannot be started, keeps the upload for a later run
// (entry.deferred).
int checkPicture(const std::string& name, int format, FileEntry& entry, int level);

}  // namespace krv
