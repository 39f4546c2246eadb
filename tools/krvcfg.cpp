// krvcfg: the commands init, show and set, and reading the file they work on.
#include "tools/krvcfg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/dirsets.h"
#include "common/dupdb_empty.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/replace.h"
#include "platform/system.h"

namespace krv::tools {
namespace {

// The value of dupCheckMode for which init also makes an empty database.
constexpr std::uint8_t kDupCheckInternal = 1;

constexpr const char* kUsage =
    "usage: krvcfg FILE init [HOME]\n"
    "       krvcfg FILE show [NAME ...]\n"
    "       krvcfg FILE fields\n"
    "       krvcfg FILE set NAME=VALUE ...\n"
    "       krvcfg FILE dirset list\n"
    "       krvcfg FILE dirset add KEY=VALUE ...\n"
    "       krvcfg FILE dirset set N KEY=VALUE ...\n"
    "       krvcfg FILE dirset remove N\n"
    "       krvcfg FILE identity \"BBS NAME\" \"SYSOP NAME\"\n"
    "Slot fields are named with their slot, as in archiverExt[0]. show prints each value\n"
    "as set takes it; fields lists every field with its kind, values, default and prompt.\n";

// The pause between two tries of a reader to open a file that is in use.
constexpr int kRetryMs = 50;

// Returns the exit code as well, so that a command can end with "return usage(err)".
int usage(std::ostream& err) {
    err << kUsage;
    return kExitUsage;
}

}  // namespace

// The name is appended as it stands, so this relies on executableDirectory() ending in a
// separator.
std::string messageFilePath() {
    return platform::executableDirectory() + "KRVSM.HLP";
}

// Replaces the whole file, not just the record. The file must have been read with Access::Change,
// since that is what puts the open handle into file.held.
int writeConfigBack(const std::string& path, const ConfigFile& file,
                    const std::vector<std::uint8_t>& recordBytes, std::ostream& err) {
    // The directory sets read earlier go into the new image behind the record; without them a
    // change to one setting would drop them all.
    int rc = replaceConfigFile(path, configFileImage(recordBytes, file.sets), file.held);
    if (rc == kDirSetsOk) return kExitOk;
    err << "krvcfg: " << path
        << (rc == kDirSetsCannotOpen
                ? ": the file is in use by another program\n"
                : ": cannot write the new file (" + std::string(std::strerror(errno)) +
                      "); the old one is unchanged\n");
    return kExitFile;
}

namespace {

// With internal duplicate checking krv2 needs the database from its first run on: a new
// configuration comes with the empty one, unless the files are there already.
int makeFirstDatabase(const std::string& path, const ConfigRecord& cfg, std::ostream& out,
                      std::ostream& err) {
    // Nothing to make is a success: this covers another checking mode as well as a missing
    // database or index path.
    if (cfg.dupCheckMode != kDupCheckInternal || cfg.dupDatabase.empty() || cfg.dupIndex.empty())
        return kExitOk;
    switch (makeEmptyDupDatabase(cfg.dupDatabase, cfg.dupIndex, cfg.highPerfIndex != 0)) {
        case kEmptyDatabaseCreated:
            out << "Empty duplication database " << cfg.dupDatabase << " and index " << cfg.dupIndex
                << " written\n";
            return kExitOk;
        case kEmptyDatabaseExists:
            out << "Duplication database " << cfg.dupDatabase << " kept as it is\n";
            return kExitOk;
        // The configuration is saved by the time this runs, so a second init would be refused
        // because the file exists. The message names the command that makes the database instead.
        default:
            err << "krvcfg: cannot write the empty duplication database " << cfg.dupDatabase
                << " and its index " << cfg.dupIndex << "; " << path << " is written, and krvsm2 -C"
                << path << " -S makes them\n";
            return kExitFile;
    }
}

// Checks come first and the configuration is saved near the end, so a refusal or a missing message
// file leaves no configuration behind. The database comes last, as its paths and mode are taken
// from the finished record.
int commandInit(const std::string& path, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
    if (args.size() > 1) return usage(err);
    if (platform::fileExists(path)) {
        err << "krvcfg: " << path << " already exists; init writes new files only\n";
        return kExitRefused;
    }
    std::string home = platform::executableDirectory();
    // The slash lets file names be appended to the home directory directly.
    if (!args.empty()) home = withTrailingSlash(args[0]);
    ConfigRecord cfg;
    DefaultsScreen screen;
    screen.show = [&](const std::string& text) { out << text; };
    int built = buildDefaultConfig(cfg, home, path, screen);
    if (built == kConfigNoMessageFile) {
        err << "krvcfg: the message file " << messageFilePath()
            << " cannot be read; the default commands and texts come from it, so nothing "
               "was written\n";
        return kExitFile;
    }
    if (built != kConfigOk) {
        err << "krvcfg: the home directory " << home << " is longer than " << kMaxHomeLength
            << " characters, so the default paths would not fit\n";
        return kExitRefused;
    }
    // The archive work directory is made now, as the system manager makes it for a
    // configuration it has just built. The setting stays as written, like every other
    // path of the defaults: a relative home means paths that each program takes below
    // its own start directory when it loads them.
    std::string workDir = cfg.archiveWorkDir;
    expandWorkDir(workDir, platform::currentDirectory());
    cfg.processDataFile = processDataPath(home, path);
    if (saveConfig(path, cfg, true) != kConfigOk) {
        err << "krvcfg: cannot write " << path << "\n";
        return kExitFile;
    }
    out << "Configuration " << path << " written\n";
    return makeFirstDatabase(path, cfg, out, err);
}

// Prints the named fields in the order asked, or all but the reserved ones when no name is given.
// An unknown name ends the command with kExitRefused, but the values before it are already
// printed.
int commandShow(const std::string& path, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
    ConfigFile file;
    std::string error;
    if (!readConfigFile(path, file, error)) {
        err << "krvcfg: " << error << "\n";
        return kExitFile;
    }
    // Goes to err, so that out carries nothing but NAME=VALUE lines.
    if (!file.warning.empty()) err << "krvcfg: warning: " << file.warning << "\n";
    if (!args.empty()) {
        for (const std::string& name : args) {
            FieldSlot at;
            if (!parseFieldName(name, at, error)) {
                err << "krvcfg: " << error << "\n";
                return kExitRefused;
            }
            out << name << "=" << formatValue(file.record, at) << "\n";
        }
        return kExitOk;
    }
    for (const FieldDef& f : configFields()) {
        if (f.kind == FieldKind::Reserved) continue;
        for (int slot = 0; slot < f.count; ++slot) {
            FieldSlot at{&f, slot};
            // Only a field with several slots gets an index: a count of 3 gives NAME[0] to
            // NAME[2], a count of 1 the bare NAME.
            out << f.name << (f.count > 1 ? "[" + std::to_string(slot) + "]" : "") << "="
                << formatValue(file.record, at) << "\n";
        }
    }
    return kExitOk;
}

// All or nothing: the assignments change only the record in memory, and each error returns before
// writeConfigBack() is reached.
int commandSet(const std::string& path, const std::vector<std::string>& args, std::ostream& err) {
    if (args.empty()) return usage(err);
    ConfigFile file;
    std::string error;
    if (!readConfigFile(path, file, error, Access::Change)) {
        err << "krvcfg: " << error << "\n";
        return kExitFile;
    }
    if (!file.warning.empty()) err << "krvcfg: warning: " << file.warning << "\n";
    // Kept from before the assignments, because slotIndexesHold() compares the old record with the
    // new one.
    const ConfigRecord before = file.record;
    std::vector<FieldSlot> assigned;
    for (const std::string& assignment : args) {
        // The first equals sign divides name and value, so NAME=a=b assigns "a=b" and NAME=
        // assigns an empty value.
        std::size_t eq = assignment.find('=');
        FieldSlot at;
        if (eq == std::string::npos) {
            err << "krvcfg: '" << assignment << "' is not NAME=VALUE\n";
            return kExitUsage;
        }
        if (!parseFieldName(assignment.substr(0, eq), at, error) ||
            !assignValue(file.record, at, assignment.substr(eq + 1), error)) {
            err << "krvcfg: " << error << "; nothing changed\n";
            return kExitRefused;
        }
        assigned.push_back(at);
    }
    // Runs once all assignments are in the record, so it judges the final values and not a state
    // halfway.
    if (!slotIndexesHold(before, file.record, assigned, error)) {
        err << "krvcfg: " << error << "; nothing changed\n";
        return kExitRefused;
    }
    // Must come after the assignments and before the last check, so that both the check and the
    // written record see the derived values.
    deriveValues(file.record);
    if (!slotTablesValid(file.record, error)) {
        err << "krvcfg: " << error << "; nothing changed\n";
        return kExitRefused;
    }
    return writeConfigBack(path, file, encodeConfig(file.record), err);
}

}  // namespace

// Reads the whole file into memory, checks the signature, then decodes the record and the
// directory sets behind it. On false, error holds the text to show. With Access::Change the handle
// stays open in file.held for writeConfigBack(), even when a check after the opening fails.
bool readConfigFile(const std::string& path, ConfigFile& file, std::string& error, Access access,
                    int waitMs) {
    FILE* in = nullptr;
    if (access == Access::Change) {
        in = platform::openForReplace(path, waitMs);
    } else {
        // Shared with krv2 runs; only a change in progress keeps a reader out, briefly.
        for (int waited = 0;; waited += kRetryMs) {
            in = platform::openFile(path, "rb", platform::Share::DenyWrite);
            // Only a file in use is worth another try; a missing one ends the loop at once. The
            // time is counted in pauses: a waitMs of 120 gives tries at 0, 50, 100 and 150, and 0
            // gives a single try.
            if (in || (errno != EACCES && errno != EBUSY) || waited >= waitMs) break;
            platform::sleepMilliseconds(kRetryMs);
        }
    }
    if (in == nullptr) {
        if (errno == EACCES || errno == EBUSY)
            error = path + " is in use by another program (a krv2 run or the system manager)";
        else
            error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike, so the stream is asked which
    // it was, while it is still open.
    bool failed = std::ferror(in) != 0;
    // From here on the handle belongs to file when changing; a reader has no more use for it and
    // closes it.
    if (access == Access::Change)
        file.held = in;
    else
        std::fclose(in);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    // The size is tested first, since begin() + 4 would run past the end of a shorter file.
    if (bytes.size() < 4 || std::string(bytes.begin(), bytes.begin() + 4) != kConfigSignature) {
        error = path + " is not a configuration file of this version (it must begin with C220)";
        return false;
    }
    // A ConfigFile may be used for a second read, so the earlier warning, record and sets are all
    // reset.
    file.warning.clear();
    if (bytes.size() < static_cast<std::size_t>(kConfigRecordSize)) {
        // A save cut off (by a full disk): the settings past the end read as zero, and a
        // change writes them so.
        file.warning = path + " is " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                       std::to_string(kConfigRecordSize) +
                       "-byte record; the settings past its end read as zero";
    }
    file.record = ConfigRecord{};
    decodeConfig(bytes.data(), bytes.size(), file.record);
    // Always ends up exactly kConfigRecordSize long: directory sets behind the record are left
    // out, and a short file is filled up with zeros.
    file.recordBytes.assign(bytes.begin(),
                            bytes.begin() + std::min<std::size_t>(bytes.size(), kConfigRecordSize));
    file.recordBytes.resize(kConfigRecordSize, 0);
    file.sets.clear();
    // The loop has no bounds check of its own and relies on this count to cover only sets that lie
    // wholly inside the file.
    std::size_t count = directorySetCount(static_cast<std::int64_t>(bytes.size()));
    for (std::size_t i = 0; i < count; ++i) {
        DirectorySet set;
        // The sets follow the record without gaps, so set 2 starts two set sizes after the
        // record's end.
        decodeDirectorySet(bytes.data() + kConfigRecordSize + i * kDirectorySetSize, set);
        file.sets.push_back(set);
    }
    return true;
}

int runKrvcfg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // This also makes the two indexes and begin() + 2 below valid; with exactly two arguments rest
    // is empty.
    if (args.size() < 2) return usage(err);
    const std::string& path = args[0];
    const std::string& command = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command == "init") return commandInit(path, rest, out, err);
    if (command == "show") return commandShow(path, rest, out, err);
    if (command == "set") return commandSet(path, rest, err);
    // The file argument is required here too, but the file is not opened: the list comes from the
    // field table alone.
    if (command == "fields") {
        if (!rest.empty()) return usage(err);
        describeFields(out);
        return kExitOk;
    }
    if (command == "dirset") return runDirsetCommand(path, rest, out, err);
    // Unlike dirset, this command is not given the path.
    if (command == "identity") return runIdentityCommand(rest, out, err);
    return usage(err);
}

}  // namespace krv::tools
