// The run log: a temporary log per run, named per node, appended to the sysop's disk
// log when the program ends.
#pragma once

#include <cstdint>
#include <string>

namespace krv {

inline constexpr int kErrorlevelRunLog = 111;  // run log not created / disk log not appended

// "%s$LOG%04hX": the run log of a KRV2 node in the data work directory.
std::string nodeRunLogName(const std::string& dataWorkDir, std::uint16_t workNode);
// "%s$KRVSM.LOG": the run log of KRVSM2 in the archive work directory.
std::string managerRunLogName(const std::string& archiveWorkDir);

struct NodeSearch {
    std::uint16_t workNode = 0;  // the node whose run log name is free
    std::string runLogPath;
    bool junk = false;  // a leftover run log of an earlier run was passed over
};

// Looks for a node whose run log does not exist yet: from `requestedNode` down, or from
// 0xFFFF down when no node was given (0), wrapping at 16 bits. A leftover log that can be
// written counts as junk. After all 65536 candidates it reports the problem and returns
// -1; 0 when found.
int findFreeNode(const std::string& dataWorkDir, std::uint16_t requestedNode, NodeSearch& found);

struct RunLogHeader {
    std::string version = "2.27";
    std::string suffix = " ";
    std::string date;  // start of the run, formatted
    std::string time;
    bool localMode = false;       // KRV2: "Local processing enabled..."
    bool nonInteractive = false;  // KRVSM2: a batch operation from the command line
};

// Creates the run log ("wt+", exclusive), writes the header of the running program and
// makes it the report log (unbuffered in debug mode). 0, or kErrorlevelRunLog after
// reporting message 0xEC02 "temp".
int createRunLog(const std::string& path, const RunLogHeader& header);

// Checks the message file's version tag; reports warning 0xEC03 when it is not "H227 ".
// 0 when it matches, 1 after the warning.
int checkMessageFileVersion();

// At exit: appends the open run log line by line to `logFile` ("at", deny-write, with
// retries), then the program's closing line with `errorlevel`. Closes and deletes the run
// log in every case. Returns `errorlevel`, or kErrorlevelRunLog when the disk log could
// not be opened (message 0xEC02 "append"). Nothing happens when no run log is open.
int appendRunLog(const std::string& logFile, int errorlevel);

}  // namespace krv
