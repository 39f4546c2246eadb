// The inside of the processing driver: one directory set's frame (file table, the
// per-file loop, the test speed), the work names it hands on, and the steps it calls.
#pragma once

#include <string>
#include <vector>

#include "common/config.h"
#include "common/pdt.h"
#include "platform/file.h"
#include "processor/fileentry.h"

namespace krv {

// Results of processSet besides 0 and 1 (and the online failure codes).
inline constexpr int kSetFailed = -1;
inline constexpr int kSetNothingPassed = 1;
// Driver results besides a set's.
inline constexpr int kDriverSetFailed = 200;
inline constexpr int kDriverPackFailed = 170;

// The steps of one file that the driver hands on, so that they can be replaced in
// tests. Each starts out as the real module's function.
struct DriverServices {
    // Format of a file in the current directory: a slot, -1, 87, 89 or 99.
    int (*identify)(const std::string& name);
    int (*processArchive)(const std::string& name, int format, FileEntry& entry, int level);
    int (*checkImage)(const std::string& name, int format, FileEntry& entry, int level);
    int (*preVerify)(FileEntry& entry);
    void (*chooseDisposition)(FileEntry& entry, int& failureCounter);
    int (*postProcess)(std::vector<FileEntry>& table, int filesDone, int& failureCounter);
};
DriverServices& driverServices();
void resetDriverServices();

// "NAME.EXT", or "NAME" when there is no extension.
std::string fileNameWithExt(const std::string& name, const std::string& ext);
// The dup data work file of an entry: dataWorkDir + "$DAT" + nodeTag + "/" + base name,
// '.', oldExt (the dot also without an extension, as the post-processing names it).
std::string dupDataPathFor(const FileEntry& entry);
// The node's three work directories: dup data, extracted descriptions, internal ones.
std::vector<std::string> nodeWorkDirectories();

// The table of a set's files to process, in name order: the normal files of
// `directory` matching `pattern`, less those the process data records as done for set
// `setIndex` (in `done`, or recorded in the process data file by now). Left out with a
// log line, once per run: anything but a regular file, a name that is not a DOS name,
// every file of a name that exists in several spellings, and a file another run holds.
// Each file taken is held (uploadHolds()) until releaseUploadHolds(); the previous
// set's holds end here.
std::vector<FileEntry> buildFileTable(int setIndex, const std::string& directory,
                                      const std::string& pattern,
                                      const std::vector<ProcessDataRecord>& done);

// The holds on the uploads of the set in hand, taken when its table is built.
std::vector<platform::FileHold>& uploadHolds();
// Ends them, once the set's uploads have been disposed of.
void releaseUploadHolds();
// Ends them when the set ends, whichever way it ends.
struct UploadHoldsReleased {
    UploadHoldsReleased() = default;
    ~UploadHoldsReleased() { releaseUploadHolds(); }
    UploadHoldsReleased(const UploadHoldsReleased&) = delete;
    UploadHoldsReleased& operator=(const UploadHoldsReleased&) = delete;
};

// A run starts (start-up, then the driver): from now on the resolver's choice among
// several spellings of a name goes into the log once in the run, and each line about a
// skipped name once in the driver's run.
void startNameReports();

// Lowers cfg.onlineTestMode for the file where its size or format calls for it (the
// lowered speed stays for the rest of the run). true when the speed changed.
bool chooseTestSpeed(const FileEntry& entry, int runMode, ConfigRecord& cfg);
// "Fast", "Normal", "Slow" ("" for no speed).
const char* testSpeedName(int speed);

// One directory set: file table, filters, the per-file loop and the post-processing.
// Batch, Override, Retest, Convert: 1 when no file passed (or none was found), else 0;
// online modes: the first file's failure code (1..14) or 0; kSetFailed when the set
// could not be processed.
int processSet(const std::string& pattern, const DirectorySet& set, int setCount, int setIndex);

}  // namespace krv
