// Adding files to the duplication database (the -A switch and the menu's form).
//
// Every file found gets records: a plain file its own CRC, a ZIP or ARJ archive one per
// member as its directory lists it (unless every archive is to be unpacked), any other
// archive the records of what its unpacker leaves, nested archives included. Unpacking
// happens in a work directory of the manager's own in the archive work directory, never
// beside the files being added, and that directory is gone again afterwards. Links are
// never followed, neither in the directories added nor in what an unpacker leaves.
#include "manager/dupdb_add.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_append.h"
#include "common/dupdb_crc.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "common/report.h"
#include "common/runner.h"
#include "manager/dupdb_add_db.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/progress.h"
#include "manager/startup.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace krv {

namespace {

// Nested archives are unpacked this many levels deep; an archive deeper still (an
// archive that holds itself, say) is added as a file.
constexpr int kMaxUnpackLevels = 8;
// Room an archive needs to be unpacked when its directory does not tell its total.
constexpr std::uint64_t kUnpackFactor = 6;
// Lines of a list file longer than this are not names.
constexpr std::size_t kListLineMax = 254;
constexpr std::size_t kCrcBlock = 64 << 10;

constexpr std::uint8_t kBoxAttr = 0x1F;
constexpr std::uint8_t kBoxBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

struct AddRun {
    AddRun(const ConfigRecord& c, DupDatabaseWriter& w)
        : cfg(c), settings(formatSettingsFrom(c, false)), writer(w) {}
    const ConfigRecord& cfg;
    FormatSettings settings;
    DupDatabaseWriter& writer;
    bool unpackAll = false;
    bool recurse = false;
    long files = 0;
    bool stopped = false;  // a write failed, or the run is ending from outside
    bool missed = false;   // a directory the sysop named could not be searched
    std::string root;      // the work directory while it exists
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kCrcBlock);
};

std::string shown(const std::string& path) {
    return platform::printableName(platform::upperCase(path));
}

std::string withoutSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool stopNow(AddRun& run) {
    if (!run.stopped && (run.writer.failed() || platform::stopSignal() != 0)) run.stopped = true;
    return run.stopped;
}

void addRecord(AddRun& run, std::uint32_t crc, std::int64_t size, int dosDate) {
    DupRecord record;
    record.crc = crc;
    record.size = dupRecordSize(size);
    record.stamp = dupStampFromDosDate(static_cast<std::uint16_t>(dosDate), false);
    run.writer.add(record);
}

// A file's own record, its CRC read from its contents. An empty file (CRC 0) gets none.
void addFileRecord(AddRun& run, const std::string& path) {
    FILE* stream = platform::openFile(path, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) {
        reportProblem(kSeverityWarning, "Can't read '%s'", shown(platform::baseName(path)).c_str());
        return;
    }
    bool failed = false;
    const std::uint32_t crc = streamCrc32(stream, run.buffer, failed);
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (!platform::streamStatus(stream, size, mtime)) failed = true;
    std::fclose(stream);
    if (failed) {
        reportProblem(kSeverityWarning, "Can't read '%s'", shown(platform::baseName(path)).c_str());
        return;
    }
    platform::DosStamp stamp;
    platform::stampFromTime(mtime, stamp);
    addRecord(run, crc, size, stamp.date);
}

// The members of a ZIP or ARJ archive as its directory lists them.
void addArchiveDirectory(AddRun& run, const std::string& path, const std::string& formatName) {
    const std::string name = shown(platform::baseName(path));
    FILE* stream = platform::openFile(path, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) {
        reportProblem(kSeverityWarning, "Can't read '%s'", name.c_str());
        return;
    }
    std::int64_t length = 0;
    std::int64_t mtime = 0;
    if (!platform::streamStatus(stream, length, mtime)) length = platform::fileSize(path);
    const std::string ext = platform::upperCase(platform::extensionOf(path));
    MemberRecord member;
    long unknown = 0;
    int result = kMemberRead;
    while ((result = readNextMember(stream, ext, length, formatName, member,
                                    MemberReader::Reduced)) == kMemberRead) {
        if (isAddDescriptionName(member.memberName)) continue;
        // A directory entry, or a member whose CRC the archive does not tell.
        if (member.memberCrc == 0) {
            if (member.memberFullSize != 0) ++unknown;
            continue;
        }
        addRecord(
            run, member.memberCrc,
            static_cast<std::int64_t>(std::min<std::uint64_t>(member.memberFullSize, INT64_MAX)),
            member.memberDate);
        if (stopNow(run)) break;
    }
    const bool readError = std::ferror(stream) != 0;
    std::fclose(stream);
    if (unknown > 0)
        logPrintf("      %ld members of '%s' without a CRC not added\n", unknown, name.c_str());
    if ((result != kMemberEnd && !run.stopped) || readError)
        reportProblem(kSeverityWarning, "Defective archive '%s'", name.c_str());
}

// Makes `path` as a directory of ours that holds nothing.
bool makeFresh(const std::string& path) {
    return platform::makeDirectory(path) == 0 && platform::isEmptyDirectory(path);
}

// Runs the slot's unpacker on `archive` inside `dir`. 0, or the failure.
int unpackInto(AddRun& run, const std::string& archive, int slot, const std::string& dir) {
    const auto s = static_cast<std::size_t>(slot);
    const CommandArgs command = tokenizeCommand(run.cfg.archiverUnpack[s]);
    if (command.empty()) {
        reportProblem(kSeverityError, "No command configured for Unpacking Archive");
        return -1;
    }
    const int back = platform::holdCurrentDirectory();
    platform::DirectoryId made;
    platform::DirectoryId entered;
    int result = 0;
    if (back < 0 || !platform::directoryId(dir, made) || platform::setCurrentDirectory(dir) != 0 ||
        !platform::directoryId(".", entered) || !(made == entered)) {
        result = kAddNoWorkSpace;
    } else {
        const RunCommand filled = substituteTokens(
            command.words, {{"@ARC@", platform::resolvePath(archive)}, {"@FILE@", ""}});
        const int expected = run.cfg.archiverErrorlevel[s];
        const int errorlevel = runProgram(filled, expected, run.cfg.archiverWindow[s] != 0, true,
                                          " Unpacking Archive ");
        if (errorlevel == kEndedWithRun) {
            run.stopped = true;
            result = kEndedWithRun;
        } else if (errorlevel == -1) {
            result = -1;
        } else if (errorlevel != expected) {
            result = kAddUnpackFailed;
        }
    }
    if (back >= 0) {
        platform::returnToDirectory(back);
        platform::releaseDirectory(back);
    }
    if (result != 0) return result;
    // Nothing an unpacker restores as a link (or a second name of a file elsewhere) is
    // read: only what lies inside the work directory counts.
    std::vector<std::string> removed;
    const int special = platform::removeSpecialEntries(dir, &removed);
    for (const std::string& name : removed)
        logPrintf("      Link or special file %s in '%s' removed\n", shown(name).c_str(),
                  shown(platform::baseName(archive)).c_str());
    return special == 0 ? 0 : kAddUnpackFailed;
}

int unpackAndAdd(AddRun& run, const std::string& archive, int slot, int level);

// The files an unpacker left in `dir` (ending in '/'), subdirectories included.
int walkUnpacked(AddRun& run, const std::string& dir, int level) {
    const std::vector<platform::DirEntry> entries = platform::findFiles(
        dir, "*.*", platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrSpecial);
    for (const platform::DirEntry& entry : entries) {
        if (stopNow(run)) return 0;
        const std::string path = dir + entry.name;
        if (entry.attributes & platform::kAttrSpecial) continue;
        if (entry.attributes & platform::kAttrDirectory) {
            const int result = walkUnpacked(run, path + "/", level);
            if (result != 0) return result;
            continue;
        }
        if (isAddDescriptionName(entry.name)) continue;
        const int format = identifyFormat(path, run.settings);
        if (format >= 0 && format < kArchiverSlots) {
            if (level < kMaxUnpackLevels) {
                const int result = unpackAndAdd(run, path, format, level + 1);
                if (result != 0) return result;
                continue;
            }
            logPrintf("      '%s' nested too deep to be unpacked; added as a file\n",
                      shown(entry.name).c_str());
        }
        addFileRecord(run, path);
    }
    return 0;
}

// The work directory in the archive work directory, made fresh (a leftover of an earlier
// run is removed first). false when it cannot be had.
bool makeWorkRoot(AddRun& run) {
    const std::string base = platform::resolvePath(withoutSlash(run.cfg.archiveWorkDir));
    if (run.cfg.archiveWorkDir.empty() || !platform::isDirectory(base)) return false;
    const std::string root = base + "/" + kAddWorkDirName;
    if (platform::fileExists(root) && platform::removeDirectoryTree(root) != 0) {
        logPrintf("      Work directory %s could not be removed\n", root.c_str());
        return false;
    }
    if (!makeFresh(root)) return false;
    run.root = root + "/";
    return true;
}

void removeWorkRoot(AddRun& run) {
    if (run.root.empty()) return;
    if (platform::removeDirectoryTree(withoutSlash(run.root)) != 0)
        logPrintf("      Work directory %s could not be removed\n", run.root.c_str());
    run.root.clear();
}

// Room enough to unpack `archive` on the file system of `where`: its listed total when
// its directory tells one, else six times its size.
bool roomFor(AddRun& run, const std::string& archive, int slot, const std::string& where) {
    std::int64_t total = 0;
    prescreenArchive(archive, slot, run.settings, &total);
    const std::int64_t size = std::max<std::int64_t>(platform::fileSize(archive), 0);
    const std::uint64_t need = total > 0 ? static_cast<std::uint64_t>(total)
                                         : static_cast<std::uint64_t>(size) * kUnpackFactor;
    return need < freeSpace(where);
}

int unpackAndAdd(AddRun& run, const std::string& archive, int slot, int level) {
    if (level == 1) {
        const std::string base = withoutSlash(run.cfg.archiveWorkDir);
        if (run.cfg.archiveWorkDir.empty() || !roomFor(run, archive, slot, base) ||
            !makeWorkRoot(run)) {
            return kAddNoWorkSpace;
        }
    } else if (!roomFor(run, archive, slot, run.root)) {
        return kAddNoWorkSpace;
    }
    // Each level unpacks into a directory of its own beside its parent's, so that no
    // level's files mix with another's.
    const std::string dir = run.root + std::to_string(level);
    int result = makeFresh(dir) ? unpackInto(run, archive, slot, dir) : kAddNoWorkSpace;
    if (result == 0) result = walkUnpacked(run, dir + "/", level);
    if (platform::fileExists(dir) && platform::removeDirectoryTree(dir) != 0)
        logPrintf("      Work directory %s could not be removed\n", dir.c_str());
    if (level == 1) removeWorkRoot(run);
    return result;
}

void reportUnpackFailure(int result, const std::string& name) {
    if (result == kEndedWithRun) return;
    if (result == kAddNoWorkSpace) {
        reportProblem(kSeverityWarning, "Can't create work space for '%s'", name.c_str());
    } else if (result == kAddUnpackFailed) {
        reportProblem(kSeverityWarning, "Can't unpack '%s'", name.c_str());
    } else {
        reportProblem(kSeverityWarning, "Unknown error '%s' (%d)", name.c_str(), result);
    }
}

void addFile(AddRun& run, const std::string& path) {
    ++run.files;
    const std::string name = shown(platform::baseName(path));
    const int format = identifyFormat(path, run.settings);
    if (format == kFormatCannotOpen) {
        reportProblem(kSeverityWarning, "Can't read '%s'", name.c_str());
        return;
    }
    if (format < 0 || format >= kArchiverSlots) {
        if (format == kFormatUnknown)
            reportProblem(kSeverityWarning, "Unknown archive format '%s'", name.c_str());
        addFileRecord(run, path);
        return;
    }
    const std::string formatName =
        platform::upperCase(run.cfg.archiverExt[static_cast<std::size_t>(format)]);
    const bool selfExtractor = platform::upperCase(platform::extensionOf(path)) == "EXE";
    // An ARJ self-extractor's directory lies behind its program: its unpacker reads it.
    if (!run.unpackAll && (formatName == "ZIP" || (formatName == "ARJ" && !selfExtractor))) {
        addArchiveDirectory(run, path, formatName);
        return;
    }
    const int result = unpackAndAdd(run, path, format, 1);
    if (result != 0) reportUnpackFailure(result, name);
}

// Escape pressed: asks whether to leave this directory. true to leave it.
bool userAbandons() {
    ui::Kit& kit = ui::Kit::instance();
    if (kit.headless() || !kit.keyWaiting() || kit.readKey() != ui::kKeyEsc) return false;
    const ui::WindowId box =
        kit.open({12, 6, 14, 73, ui::kBorderDouble, kBoxAttr, kBoxBorderAttr, kShadowAttr});
    kit.print(" Do you wish to discontinue processing of this directory (Y/N)? ");
    kit.refresh();
    const bool yes = ui::readYesNo() == ui::YesNo::Yes;
    if (box != 0) kit.close(box);
    if (yes) logPrintf("      Aborted by user during database add\n");
    return yes;
}

// The archive work directory, met while walking the directories added: its own work
// directory there is never taken for files to add.
bool isArchiveWorkDir(const AddRun& run, const std::string& dir) {
    if (run.cfg.archiveWorkDir.empty()) return false;
    platform::DirectoryId a;
    platform::DirectoryId b;
    return platform::directoryId(withoutSlash(dir), a) &&
           platform::directoryId(platform::resolvePath(withoutSlash(run.cfg.archiveWorkDir)), b) &&
           a == b;
}

// false when `dir` itself cannot be searched (reported).
bool addDirectory(AddRun& run, const std::string& dir, const std::string& pattern,
                  std::vector<platform::DirectoryId>& above, OperationProgress* progress) {
    platform::DirectoryId id;
    const std::string here = dir.empty() ? "." : withoutSlash(dir);
    if (!platform::isDirectory(here) || !platform::directoryId(here, id)) {
        reportProblem(kSeverityError, "Can't access subdirectory '%s'", shown(dir).c_str());
        return false;
    }
    // A directory met again below itself (a bind mount) is not walked twice.
    if (std::find(above.begin(), above.end(), id) != above.end()) return true;
    above.push_back(id);
    const std::vector<platform::DirEntry> entries =
        platform::findFiles(dir, "*.*", platform::kAttrDirectory | platform::kAttrSpecial);
    std::uint64_t done = 0;
    for (const platform::DirEntry& entry : entries) {
        if (stopNow(run)) break;
        const std::string path = dir + entry.name;
        if (entry.attributes & platform::kAttrSpecial) {
            logPrintf("      Link or special file '%s' not added\n", shown(path).c_str());
        } else if (entry.attributes & platform::kAttrDirectory) {
            // Every subdirectory is searched for the pattern, whatever its own name.
            if (run.recurse && !(entry.name == kAddWorkDirName && isArchiveWorkDir(run, here)))
                addDirectory(run, path + "/", pattern, above, nullptr);
        } else if (platform::matchWildcard(pattern, entry.name)) {
            addFile(run, path);
        }
        if (progress != nullptr) progress->advance(++done, entries.size());
        if (userAbandons()) break;
    }
    above.pop_back();
    return true;
}

void addFileSpec(AddRun& run, const std::string& spec, long number, OperationProgress& progress) {
    progress.phase("Directory: " + shown(spec) + "  (" + std::to_string(number) + ")");
    const AddSpec split = splitAddSpec(spec);
    std::vector<platform::DirectoryId> above;
    std::string dir = split.directory;
    if (dir.empty() || dir.front() != '/') dir = platform::currentDirectory() + dir;
    // Found once as it is spelled on disk; every path below is built from stored names.
    dir = platform::resolvePath(withoutSlash(dir));
    if (dir.back() != '/') dir.push_back('/');
    // The directory the sysop named is missing: the run has failed, whatever else it adds.
    if (!addDirectory(run, dir, split.pattern, above, &progress)) run.missed = true;
}

// The lines of a list file that name something: not blank, not a ';' comment, not
// longer than a name can be. false when the file cannot be read to its end.
bool readListFile(FILE* list, std::vector<std::string>& lines) {
    std::string line;
    bool tooLong = false;
    for (;;) {
        const int c = std::getc(list);
        if (c == EOF || c == '\n') {
            const std::size_t first = line.find_first_not_of(" \t");
            if (tooLong) {
                logPrintf("      A line of the list file is too long to be a name; skipped\n");
            } else if (first != std::string::npos && line[first] != ';') {
                const std::size_t last = line.find_last_not_of(" \t\r");
                lines.push_back(platform::upperCase(line.substr(first, last - first + 1)));
            }
            line.clear();
            tooLong = false;
            if (c == EOF) break;
            continue;
        }
        if (line.size() < kListLineMax) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    return std::ferror(list) == 0;
}

// waitForKey is off while the operation runs: its warnings pause instead of waiting.
class NoKeyWaits {
  public:
    NoKeyWaits() : saved_(reportState().waitForKey) { reportState().waitForKey = false; }
    ~NoKeyWaits() { reportState().waitForKey = saved_; }
    NoKeyWaits(const NoKeyWaits&) = delete;
    NoKeyWaits& operator=(const NoKeyWaits&) = delete;

  private:
    bool saved_;
};

}  // namespace

bool isAddDescriptionName(const std::string& storedName) {
    const std::string name = platform::upperCase(storedName);
    return name == "FILE_ID.DIZ" || name == "DESC.SDI" || name == "VENDINFO.DIZ";
}

AddSpec splitAddSpec(const std::string& spec) {
    AddSpec split;
    if (spec.empty()) {
        split.pattern = "*.*";
        return split;
    }
    if (spec.back() != '/' && platform::isDirectory(spec)) {
        split.directory = spec + "/";
        split.pattern = "*.*";
        return split;
    }
    split.directory = platform::dirPart(spec);
    split.pattern = platform::baseName(spec);
    if (split.pattern.empty()) split.pattern = "*.*";
    return split;
}

int addToDupDatabase(const std::string& spec, bool unpackAll, bool recurse) {
    const NoKeyWaits noWaits;
    logPrintf("   Adding '%s' to duplication database%s%s\n", shown(spec).c_str(),
              unpackAll ? "\n   Unpacking all archives" : "",
              recurse ? "\n   Recursing subdirectories" : "");
    OperationProgress progress("Adding to Duplication Database");
    DupDatabaseWriter writer;
    if (!writer.open("add")) {
        progress.finish(true, "Duplication database not opened: nothing added");
        return -1;
    }
    AddRun run(config(), writer);
    run.unpackAll = unpackAll;
    run.recurse = recurse;

    int status = 0;
    if (!spec.empty() && (spec.front() == '@' || spec.front() == '!')) {
        const std::string listPath = spec.substr(1);
        FILE* list = openWithRetry(listPath, "rt", platform::Share::DenyWrite);
        std::vector<std::string> lines;
        if (list == nullptr) {
            reportProblem(kSeverityError, "Can't open '%s'", shown(listPath).c_str());
            status = -1;
        } else {
            if (!readListFile(list, lines))
                reportProblem(kSeverityError, "Can't read '%s'", shown(listPath).c_str());
            std::fclose(list);
        }
        long number = 0;
        for (const std::string& line : lines) {
            if (stopNow(run)) break;
            addFileSpec(run, line, ++number, progress);
        }
    } else {
        addFileSpec(run, spec, 1, progress);
    }
    const bool written = writer.close();
    if (!written || run.missed) status = -1;
    logPrintf("      Total number of files added:  %ld\n", run.files);
    if (progress.window() != 0 && status == 0) {
        ui::Kit& kit = ui::Kit::instance();
        ui::FocusScope focus(progress.window());
        kit.clearWindow();
        char line[96];
        std::snprintf(line, sizeof line, " File:         COMPLETE\n Total files:  %ld\n ",
                      run.files);
        kit.print(line);
        pauseForUser();
    }
    char result[128];
    std::snprintf(result, sizeof result, "%s%ld files, %ld records added",
                  status == 0 ? "" : "Stopped: ", run.files, writer.written());
    progress.finish(status != 0, result);
    return status;
}

void addFilesForm() {
    if (!requireInternalChecking()) return;
    std::string spec;
    std::string unpack = "N";
    std::string recurse = "N";
    const std::vector<ui::FormField> fields = {
        {"File to add to duplication database", 0, 1, &spec, 0, 38, std::string(30, 'W'),
         ui::EntryKind::Operation, 0x0721, true},
        {"Unpack all archives  (Yes/No)", 1, 1, &unpack, 1, 38, "Y", ui::EntryKind::Operation,
         0x0722, true},
        {"Recurse subdirectories  (Yes/No)", 2, 1, &recurse, 2, 38, "Y", ui::EntryKind::Operation,
         0x0723, true},
    };
    if (!runOperationForm(formWindow(16, 4, 20, 74), "", fields)) return;
    if (spec.empty()) return;
    addToDupDatabase(platform::upperCase(spec), unpack == "Y", recurse == "Y");
}

}  // namespace krv
