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

// The name a call that tries a path as written first should try: the path as written,
// unless the kept directory names already know it is there under another spelling (a
// board's paths are stored in upper case, its directories are not), so that the call
// is not first made on a name that is not there.
std::string nameToTryFirst(const std::string& path);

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
// true when `name` is a DOS file name: a base of 1 to 8 characters, optionally '.' and 1
// to 3 more, no second dot, and only characters a DOS name may hold: no control byte, no
// blank and none of " * + , / : ; < = > ? [ \ ] | (bytes from 0x80 are code page
// characters and allowed). A name that passes is never taken for a wildcard or a word
// list, and never splits a line.
bool fitsDosName(const std::string& name);
// true when `pattern` is a DOS file pattern: a DOS name in which '*' and '?' may stand
// for characters ("*.*", "GAME?.ZIP").
bool fitsDosPattern(const std::string& pattern);

// `text` with every control byte (below 0x20, and 0x7F) and every backslash written as
// \xNN, so that a name from an upload can be shown, logged or written to standard error
// without acting on the terminal or splitting a line.
std::string printableName(const std::string& text);

// Told when a name missing as written matched several entries ignoring case: the path
// as asked for, the path taken (the first match in directory order) and how many
// spellings the ambiguous component had. nullptr tells nobody.
using SpellingReport = void (*)(const std::string& written, const std::string& taken,
                                int spellings);
void setSpellingReport(SpellingReport report);

}  // namespace krv::platform
