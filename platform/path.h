// The case-insensitive path resolver and path helpers.
//
// A path that does not exist as written is matched component by component in its
// directory ignoring ASCII case (first match in directory order wins). When nothing
// matches, the path is returned as written. Creating a file resolves its existing
// parents the same way and keeps the last component as given.
#pragma once

#include <string>

namespace krv::platform {

// The path as it exists on disk, or as written when it does not exist.
std::string resolvePath(const std::string& path);

// For creating: existing parent directories resolved, the last component kept as given.
std::string resolveForCreate(const std::string& path);

// The last component (after the last '/').
std::string baseName(const std::string& path);
// Everything up to and including the last '/' ("" when there is none).
std::string dirPart(const std::string& path);
// The extension of the last component without its dot ("" when there is none).
std::string extensionOf(const std::string& path);
// ASCII upper-casing, as the programs show and compare file names.
std::string upperCase(std::string text);
// true when `name` fits 8.3: a base of 1 to 8 characters, optionally '.' and 1 to 3 more,
// no second dot, no '/'.
bool fitsDosName(const std::string& name);

}  // namespace krv::platform
