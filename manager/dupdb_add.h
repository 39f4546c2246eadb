// Adding files to the duplication database: plain files by their own CRC, ZIP and ARJ
// archives member by member from their directories, other archives (and every archive
// when asked) through their configured unpackers in a work directory of the manager's
// own. The operations themselves are declared in manager/operations.h.
#pragma once

#include <string>

namespace krv {

// The manager's work directory for unpacking, made in the archive work directory.
inline constexpr const char* kAddWorkDirName = "$KRVADD.WRK";

// Results of unpacking an archive to add its files.
inline constexpr int kAddNoWorkSpace = -13;
inline constexpr int kAddUnpackFailed = -3;

// true for the names of the description files an archive carries (FILE_ID.DIZ, DESC.SDI,
// VENDINFO.DIZ), ignoring case; a name with a directory part is none of them.
bool isAddDescriptionName(const std::string& storedName);

// A file spec cut into its directory (ending in '/', "" for the current one) and
// its pattern ("*.*" when it names none, or when the whole file spec names a
// directory).
struct AddSpec {
    std::string directory;
    std::string pattern;
};
AddSpec splitAddSpec(const std::string& spec);

}  // namespace krv
