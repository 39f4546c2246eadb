// krv2's command line, start-up and shutdown. Every way out of krv2 passes through
// shutdown(), which appends the run log to the disk log and ends with the errorlevel.
#pragma once

#include <string>
#include <vector>

#include "processor/runstate.h"

namespace krv {

struct ConfigRecord;

// Errorlevels of the command line and start-up.
enum StartupExit : int {
    kExitOk = 0,
    kExitSyntax = 99,          // fewer than two arguments
    kExitCloseFailed = 100,    // closing the open streams at exit failed
    kExitBadOption = 101,      // option letter not known
    kExitBadMode = 102,        // mode missing, repeated or unknown; -F missing; no -C
    kExitConfigOpen = 103,     // configuration file cannot be opened
    kExitConfigUpdate = 104,   // configuration signature wrong
    kExitNoMemory = 110,       // a buffer could not be allocated
    kExitLogFailed = 111,      // run log not created, disk log not appended, debug without log
    kExitDatabaseOpen = 113,   // duplication index or main file cannot be opened or read
    kExitAdsOpen = 114,        // BBS ads database cannot be opened
    kExitBadSignature = 120,   // database or ads signature wrong
    kExitComPort = 121,        // COM port cannot be opened
    kExitNoDropFile = 122,     // drop file not found
    kExitDatabaseSizes = 124,  // duplication database sizes invalid
};

// Parser outcome: 0 to go on, else the errorlevel to exit with at once (the text to
// print first is in `message`).
struct ParseResult {
    int status = 0;
    std::string message;
};

// Reads the options into the run state and the reporting state (debug, quiet).
// Nothing is printed and nothing else is touched.
ParseResult parseCommandLine(const std::vector<std::string>& args, RunState& run, int& debugLevel,
                             bool& quietMode);

// The text printed before the options are parsed, and the syntax text.
std::string bannerText();
std::string syntaxText();

// The whole program: banner, options, start-up, checks of the mode and the driver.
// Never returns; ends through shutdown().
[[noreturn]] void runKrv2(int argc, char** argv);

// Start-up steps: screen, configuration, mode overrides, drop file, node tag, run log,
// comm port, buffers and databases. 0, or the errorlevel to shut down with.
int startUp();

// The run's overrides of the loaded configuration (never written back): Retest, Convert,
// Test and Attach check no duplicates or ages and add no missing-description line,
// Retest and Convert log tersely, and only the online modes choose a test speed.
void adjustConfigForMode(int mode, ConfigRecord& cfg);

// Start-up of the duplication database: loads the index table and compiledLength and
// keeps the main file open for update in `run`. 0, kExitDatabaseOpen, kExitBadSignature,
// kExitNoMemory or kExitDatabaseSizes (each reported).
int openDupDatabase(RunState& run, const std::string& indexPath, const std::string& dbPath,
                    bool highPerfIndex);

// true when the system manager has switched in a rebuilt database since it was opened:
// the main file or the index under their names are no longer the ones loaded.
bool dupDatabaseSwitched(const RunState& run);
// Closes the old main file and opens the database afresh (completing a switch left half
// done first). 0, or as openDupDatabase; the main file is closed on failure.
int reopenDupDatabase(RunState& run);
// After a failed reopen: the run has no database any more, and what it would have checked
// or added must wait for a later run.
void markDupDatabaseLost();
bool dupDatabaseLost();

// Start-up of the BBS ads table. 0, kExitAdsOpen, kExitBadSignature or kExitNoMemory
// (each reported).
int loadAdTable(RunState& run, const std::string& path);

// Start-up, once the run has its node: what nodes that ended without their way out left
// behind (their run logs, passed over by the node search) goes into the disk log as the
// logs of interrupted runs, their work directories are removed, and a warning names
// each finding and what was done.
void cleanUpAfterDeadNodes(const RunState& run, const ConfigRecord& cfg,
                           const std::vector<std::string>& deadLogs);

// Appends the run log to the disk log, returns to the start directory, parks the remote
// cursor and closes the port, files and windows. Returns the final errorlevel.
int closeDown(int errorlevel);

// closeDown() and end of the process with its errorlevel.
[[noreturn]] void shutdown(int errorlevel);

}  // namespace krv
