// The run log: a temporary log per run, named per node, appended to the sysop's disk
// log when the program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krv {

inline constexpr int kErrorlevelRunLog = 111;  // run log not created / disk log not appended

// "%s$LOG%04hX": the run log of a KRV2 node in the data work directory.
std::string nodeRunLogName(const std::string& dataWorkDir, std::uint16_t workNode);
// "%s$KRVSM.LOG": the run log of KRVSM2 in the archive work directory.
std::string managerRunLogName(const std::string& archiveWorkDir);

struct RunLogHeader {
    std::string version = "2.27";
    std::string suffix = " ";
    std::string date;  // start of the run, formatted
    std::string time;
    bool localMode = false;       // KRV2: "Local processing enabled..."
    bool nonInteractive = false;  // KRVSM2: a batch operation from the command line
};

struct NodeSearch {
    std::uint16_t workNode = 0;  // the node whose run log name is free
    std::string runLogPath;
    bool junk = false;  // a leftover run log of an earlier run was passed over
    // The leftover run logs passed over that no running node holds: logs of runs that
    // ended without their way out (killed, or a disk log that could not be appended).
    std::vector<std::string> deadLogs;
};

// Looks for a node whose run log does not exist yet: from `requestedNode` down, or from
// 0xFFFF down when no node was given (0), wrapping at 16 bits. A leftover log that can be
// written and that no running node holds counts as junk. With `header`, the run log is
// created as the node is chosen (see createRunLog): a name another run creates at the
// same moment is passed over like an existing one, so that two runs never share a node.
// After all 65536 candidates it reports the problem and returns -1; kErrorlevelRunLog
// when the run log cannot be created (reported); 0 when found.
int findFreeNode(const std::string& dataWorkDir, std::uint16_t requestedNode, NodeSearch& found,
                 const RunLogHeader* header = nullptr);

// createRunLog() when the name was taken by another run first.
inline constexpr int kRunLogExists = -2;

// Creates the run log ("wt+", exclusive), writes the header of the running program and
// makes it the report log (written line by line; unbuffered in debug mode). 0, or kErrorlevelRunLog
// after reporting message 0xEC02 "temp". With `mustBeNew` the file is created only when the name is
// free (kRunLogExists, not reported, when it is not).
int createRunLog(const std::string& path, const RunLogHeader& header, bool mustBeNew = false);

// What became of a leftover run log.
enum class Recovery {
    Appended,  // added to the disk log as the log of an interrupted run, and removed
    InUse,     // a running node holds it (or another run is taking care of it): left alone
    Kept,      // the disk log could not be appended: left under its name for a later run
};

// Adds the leftover run log `path` to `logFile` under a line naming it the log of an
// interrupted run, found by the run on node `finder`, and removes it. `beforeRemoval`
// runs once it is added, while the log is still held and named (its node therefore
// still taken), so that the node's other leftovers can go before a new run may take
// the node.
Recovery recoverRunLog(const std::string& path, const std::string& logFile,
                       const std::string& finder,
                       const std::function<void()>& beforeRemoval = nullptr);

// Checks the message file's version tag; reports warning 0xEC03 when it is not "H227 ".
// 0 when it matches, 1 after the warning.
int checkMessageFileVersion();

// At exit: appends the open run log line by line to `logFile` ("at", deny-write, with
// retries), then the program's closing line with `errorlevel`, and deletes the run log.
// Returns `errorlevel`, or kErrorlevelRunLog when the disk log could not be opened
// (message 0xEC02 "append"): the run log, with its closing line, is then kept under its
// name, where the next run of the node's program finds it and appends it, and a warning
// says where it is. Nothing happens when no run log is open.
int appendRunLog(const std::string& logFile, int errorlevel);

}  // namespace krv
