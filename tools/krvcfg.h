// krvcfg: scripted set-up of a configuration file (init, show, set, dirset, identity).
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/config.h"

namespace krv::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;    // bad command line
inline constexpr int kExitRefused = 2;  // a value or an edit was refused; file unchanged
inline constexpr int kExitFile = 3;     // the file cannot be read, written or is not ours

// Runs krvcfg with its arguments (without the program name). Results go to `out`,
// problems to `err`.
int runKrvcfg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The message file beside the program, which holds the default commands and texts.
std::string messageFilePath();

// One element of a configuration field, named "name" or "name[slot]".
struct FieldSlot {
    const FieldDef* field = nullptr;
    int slot = 0;
};

// Finds the field named by `text` ("name", "name[3]" or "name.3").
bool parseFieldName(const std::string& text, FieldSlot& out, std::string& error);
// The value as show prints it.
std::string formatValue(const ConfigRecord& cfg, const FieldSlot& at);
// Lists every field, one tab-separated line each (slots one line per slot): name,
// kind, accepted values, default (as show prints it, "<home>/" standing for the home
// directory), form letter and prompt.
void describeFields(std::ostream& out);
// Stores `value` as the system manager's form would: upper case where the form's field
// is upper case, directories with their trailing '/', numbers within the field's range,
// letters of a coded field. false with `error` when the value is refused.
bool assignValue(ConfigRecord& cfg, const FieldSlot& at, const std::string& value,
                 std::string& error);
// Checks that each assigned slot of the archiver and tester tables keeps its index:
// refuses a value for a slot left unused and a new slot behind an unused one, saying
// what archiverCount/testerCount would have to be. `before` is the record as read,
// `after` the record with the assignments, before deriveValues.
bool slotIndexesHold(const ConfigRecord& before, const ConfigRecord& after,
                     const std::vector<FieldSlot>& assigned, std::string& error);
// Checks what the archiver and tester tables must hold after deriveValues.
bool slotTablesValid(const ConfigRecord& cfg, std::string& error);

// How long a change waits for another krvcfg run that holds the file; a krv2 run or
// the system manager holding it outlasts the wait, and the change is refused.
inline constexpr int kHoldWaitMs = 10000;

// The configuration file as it stands: the record and whatever follows it, and, for a
// change, the file itself, held exclusively until the change is written or dropped.
struct ConfigFile {
    ConfigRecord record;
    std::vector<std::uint8_t> recordBytes;  // exactly 4696
    std::vector<DirectorySet> sets;
    std::string warning;  // what the caller should say about the file ("" = nothing)
    FILE* held = nullptr;
    ConfigFile() = default;
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    ~ConfigFile() {
        if (held) std::fclose(held);
    }
};
enum class Access { Read, Change };
// Reads and checks the signature, waiting up to `waitMs` while a change holds the file.
// For a change the file is held (waiting as long for any other holder) until `file`
// goes. false with `error`.
bool readConfigFile(const std::string& path, ConfigFile& file, std::string& error,
                    Access access = Access::Read, int waitMs = kHoldWaitMs);

// Replaces the held file with the record bytes and the sets; kExitOk or kExitFile
// (reported).
int writeConfigBack(const std::string& path, const ConfigFile& file,
                    const std::vector<std::uint8_t>& recordBytes, std::ostream& err);

// The directory set commands: list, add, set, remove.
int runDirsetCommand(const std::string& path, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);

// The identity command: writes the BBS name and the sysop's name into KRV.ID in
// `directory` ("" = the directory of this program, where krv2 is installed too).
int runIdentityCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const std::string& directory = "");

}  // namespace krv::tools
