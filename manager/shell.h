// The sysop's own programs, started from inside the configuration forms: the text and
// graphics editors on the file a field names (F2, F3) and a command shell (F5). Each
// has the whole terminal while it runs; the form's screen comes back as it was.
#pragma once

#include <string>

namespace krv {

inline constexpr const char* kEditorFailedText = "Can't load editor";
inline constexpr const char* kShellFailedText = "Can't load command processor";
// What a shell started from the manager shows before its own prompt.
inline constexpr const char* kShellPromptMark = "[KRVSM] ";

// Opens `fileName` (trailing blanks removed) in `textEditor` (F2) or `graphicsEditor`
// (F3): the template's first word holding "@FILE@" gets the file's path as it is on
// disk, as one argument; a template without it starts the editor on no file. An editor
// that cannot be started or ends with an errorlevel other than 0 is reported. The
// program's result.
int editFieldFile(int key, const std::string& fileName);

// A command shell: $COMSPEC, else /bin/sh. Reported only when it cannot be started or
// is killed: how the sysop's last command ended is not the shell's failure. The result.
int openShell();

}  // namespace krv
