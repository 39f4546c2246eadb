// The pieces of one pipeline level, shared by the pipeline's own files: the level's
// state, the work space, the children it runs, the scan and counting, the verdicts and
// the choice of the format the level ends in.
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"
#include "platform/fileops.h"
#include "processor/dupdata.h"
#include "processor/fileentry.h"

namespace krv::pipeline {

// Codes of ageCheckMode.
inline constexpr int kAgeNone = 0;
inline constexpr int kAgeAverage = 1;
inline constexpr int kAgeNewest = 2;
inline constexpr int kAgeStatistical = 3;

// Codes of archiverConvert.
inline constexpr int kConvertDefault = 0;
inline constexpr int kConvertNever = 1;
inline constexpr int kConvertAlways = 2;

// Bits of testerRunTime.
inline constexpr int kRunTimeOnline = 1;
inline constexpr int kRunTimeEvent = 2;

// The state of one level while it runs.
struct Level {
    int number = 1;        // 1 = the upload
    int format = 0;        // slot 0..9, -1, or kFormatPath
    std::string fullName;  // as found, with its extension
    std::string baseName;  // cut at the last '.'
    std::string ext;       // after the last '.' ("" when none)
    int result = 0;
    bool secured = false;
    std::int64_t prescreenTotal = 0;
    bool fast = false;        // the online Fast speed: no unpack directory at all
    bool useWorkDir = false;  // unpacked below archiveWorkDir
    std::string returnDir;    // with useWorkDir: where the upload lies, ending in '/'
    std::string parentDir;    // the directory the unpack directory was made in
    std::string unpackPath;   // the unpack directory once entered, ending in '/'
    std::string archivePath;  // the archive as seen from the unpack directory
    bool haveStamp = false;   // retainDate: the upload's own date and time
    platform::DosStamp stamp;
    std::string producedName;  // the file this level left behind (nested archives)
};

// -- work space and children

// Chooses where the level unpacks, makes and enters its unpack directory. Sets
// level.result to kFailWorkSpace when that cannot be done.
void prepareWorkSpace(Level& level, const FileEntry& entry);
// Empties and removes the unpack directory (when it was entered) and goes back to the
// directory the level started in.
void cleanUpWorkSpace(Level& level);

// Runs a configured command with "@ARC@" := `archive` and "@FILE@" := "". Returns the
// errorlevel (an empty command counts as one that could not be started: -1).
int runCommand(const CommandArgs& command, const std::string& archive, int errorlevel,
               bool inWindow, const char* title);

// Unpack (or the self-test at Fast speed).
void unpackLevel(Level& level, FileEntry& entry);
// The virus/file testers that are due at this run time.
void runTesters(Level& level, FileEntry& entry);

// -- contents

// Counts one member: ads, the dup data work file, counters and age bookkeeping.
// `unpacked` is true for files of an unpacked tree (the running "Files" line).
void countFile(const DupDataRecord& record, bool executable, bool unpacked, FileEntry& entry);
// The top-level file on the special list becomes a one-file archive.
void takeSpecialFile(Level& level);
// Fast speed: count the members from the archive's own listing.
void countListing(Level& level, FileEntry& entry);
// Scans the current directory: subdirectories, description files, nested archives,
// pictures and plain files.
void scanDirectory(Level& level, FileEntry& entry);

// Runs one level in the current directory (the recursive form of processArchive).
// `enclosingArchive` is the archive a subdirectory level belongs to.
int processLevel(const std::string& name, int format, FileEntry& entry, int level,
                 const std::string& enclosingArchive, std::string* producedName);

// -- verdicts

// The age of the upload in months from the sums countFile kept.
int averageAge(int mode, std::int32_t ageSum, std::int32_t fileCount, int newestAge, int oldestAge);
// Months since a DOS date held in a 32-bit date field (0 for dates in the future).
int ageOfDate(std::int32_t date);
// Duplicate inquiry and verdict, age and the empty check of level 1.
void duplicateVerdict(Level& level, FileEntry& entry);
void ageVerdict(Level& level, FileEntry& entry);

// -- the format a level ends in

struct TargetInputs {
    bool online = false;
    int speed = 0;  // onlineTestMode
    int mode = 0;   // runMode bit
    int level = 1;
    int format = 0;                        // F
    int primary = 0;                       // P
    std::string ext;                       // X, the level's extension
    std::string formatExt;                 // archiver F's extension ("" for -1)
    std::string primaryExt;                // archiver P's extension
    int convertSetting = kConvertDefault;  // archiverConvert[F]
    bool secured = false;
    bool imbeddedPath = false;  // entryFlags has a subdirectory
    bool convertSfx = false, convertAvZip = false, convertSecuredArj = false;
    bool repackPrimary = false, repackNested = false, convertNested = false;
    bool convertWithPaths = false, convertArchives = false;
};

struct TargetChoice {
    int format = 0;        // kResultKept, the slot to pack with
    std::string newExt;    // the extension the level ends with
    bool setsExt = false;  // newExt holds without a repack (kept or same)
    int rule = 0;          // the rule that decided (1..11)
};

TargetChoice chooseTarget(const TargetInputs& in);
// The inputs of the level from the configuration and the run.
TargetInputs targetInputs(const Level& level, const FileEntry& entry);

// Packs the unpack directory with archiver `format` and puts the new archive in the
// place of the old one. Sets level.result to kFailPack when that fails; the old archive
// stays as it was then.
void repackLevel(Level& level, FileEntry& entry, int format);

}  // namespace krv::pipeline
