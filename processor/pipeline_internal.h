// The pieces of one pipeline level, shared by the pipeline's own files: the level's
// state, the work space, the children it runs, the scan and counting, the verdicts and
// the choice of the format the level ends in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    bool fast = false;               // the online Fast speed: no unpack directory at all
    bool useWorkDir = false;         // unpacked below archiveWorkDir
    std::string startDir;            // where the level started and its archive lies, ending in '/'
    int startHandle = -1;            // that directory held open, for the way back
    std::string levelDir;            // the node's own directory of the level, ending in '/'
    std::string unpackPath;          // the unpack directory in it once entered, ending in '/'
    platform::DirectoryId unpackId;  // and its identity (a path level: its subdirectory)
    bool inTree = false;             // unpackId names a directory of this upload's tree
    int nestedLevels = 0;            // nested levels started from this one
    std::int64_t bytesAtStart = 0;   // entry.totalBytes when the level began
    std::string workProblem;         // why no unpack directory could be had
    bool keepLevelDir = false;       // it holds the upload itself: never removed
    std::string archivePath;         // the archive as seen from the unpack directory
    bool haveStamp = false;          // retainDate: the upload's own date and time
    platform::DosStamp stamp;
    std::string producedName;  // the file this level left behind (nested archives)
    // The unpack directory's top as the check for links and special files left it; it
    // serves the scan while nothing else has changed the directory.
    std::vector<platform::DirEntry> unpacked;
    bool unpackedCurrent = false;
};

// -- work space and children

// Archives nested deeper than this fail; so do directory levels beyond the second limit.
inline constexpr int kMaxArchiveDepth = 16;
inline constexpr int kMaxLevels = 128;

// Room below which a failed unpack or pack counts as a disk that ran out of room
// (beyond what the packer packs), not as a verdict on the upload.
inline constexpr std::uint64_t kWorkRoomSlack = 64 * 1024;

// The levels running now, the upload's first; processLevel keeps it.
std::vector<Level*>& levelChain();

// "$" and the node as four hexadecimal digits: the node's unpack directory and the
// stem of its work names.
std::string nodeWorkName();

// Chooses where the level unpacks, makes the level's own directory and a fresh, empty
// unpack directory in it, and enters that. Sets level.result to kFailWorkSpace when that
// cannot be done; the upload is then kept for a later run (entry.deferred) when the
// level needed it.
void prepareWorkSpace(Level& level, FileEntry& entry);
// Goes back to the directory the level started in and removes the level's directory
// with all it holds. A directory that cannot be removed is given up for the rest of
// the run.
void cleanUpWorkSpace(Level& level);
// true when the current directory is this upload's unpack directory of `level` (or the
// subdirectory a path level runs in): the only place testers, the scan and the packer
// may run. Otherwise the level fails and the upload is kept for a later run.
bool guardUnpackDir(Level& level, FileEntry& entry, const char* step);
// Removes what the unpacker left that is neither a file nor a directory, before anything
// looks at the tree.
void removeSpecialEntries(Level& level, FileEntry& entry);
// Keeps the upload for a later run: the level fails with `code` and `reason` is logged
// with the upload's result.
void deferUpload(Level& level, FileEntry& entry, int code, const std::string& reason);
// A child that could not be started (errorlevel -1: not installed, no command
// configured) has judged nothing: the upload is deferred with `code` and the reason.
// True when that is so.
bool deferIfNotStarted(Level& level, FileEntry& entry, int errorlevel, int code,
                       const CommandArgs& command, const char* step);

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
// `unpacked` is true for files of an unpacked tree (the running "Files" line). `size` is
// the member's real size (the record holds it saturated), -1 for the record's.
// `diskName` is the member's file in the unpack directory, which an ad loses; "" when
// there is none of this upload's own copy.
void countFile(const DupDataRecord& record, bool executable, bool unpacked, FileEntry& entry,
               std::int64_t size = -1, const std::string& diskName = {});
// The top-level file on the special list becomes a one-file archive.
void takeSpecialFile(Level& level, FileEntry& entry);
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

// How a move into place ended.
enum class Replaced { Done, Failed, NoRoom };

// Puts the finished file `temp` (in a directory of this node) in the place of `archive`
// under the name `target`, never over a file that is there and never giving the archive
// up before its replacement is in place. When the names are the same the archive goes
// aside to `aside` (beside `temp`) first; `uploadAside` is set when it could not come
// back from there (the log says where it is).
Replaced replaceArchive(const std::string& temp, const std::string& archive,
                        const std::string& target, const std::string& aside, bool& uploadAside);

// Packs the unpack directory with archiver `format` and puts the new archive in the
// place of the old one. Sets level.result to kFailPack when that fails; the old archive
// stays as it was then.
void repackLevel(Level& level, FileEntry& entry, int format);

}  // namespace krv::pipeline
