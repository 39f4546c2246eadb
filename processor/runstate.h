// The run state of krv2: what the command line asked for, the node this run works
// under, and the databases start-up loaded for the whole run (the start date and time
// and the disk buffer live with the file utilities). One instance per process, reached through
// runState().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/adsdb.h"
#include "common/dupdb.h"

namespace krv {

// Processing modes, one bit each, in the order the -M letters B O R C U T A name them.
enum ProcessingMode : int {
    kModeNone = 0,
    kModeBatch = 0x01,
    kModeOverride = 0x02,
    kModeRetest = 0x04,
    kModeConvert = 0x08,
    kModeUpload = 0x10,
    kModeTest = 0x20,
    kModeAttach = 0x40,
};

// The modes in which a caller is on line.
inline constexpr int kOnlineModes = kModeUpload | kModeTest | kModeAttach;
// The modes that work on one named file or directory and therefore need -F. Override
// walks every set as Batch does, so it needs none.
inline constexpr int kModesNeedingFile =
    kModeRetest | kModeConvert | kModeUpload | kModeTest | kModeAttach;

// "Not given on the command line" markers that the drop file may fill in.
inline constexpr int kComPortUnset = -1;
inline constexpr int kGraphicsUnset = 201;

// Port modes of the remote display: off, or on through the operating system's port.
inline constexpr int kRemoteOff = 0;
inline constexpr int kRemotePortHandle = 4;

// The names shown for the port modes (20-character entries); only kRemoteOff and
// kRemotePortHandle occur, the latter the serial port of the system we run on.
inline const char* portModeName(int mode) {
    static const char kNames[][20] = {" Offline (Local) ", " Invalid ", " Online (Async) ",
                                      " Online (FOSSIL) ", " Online (Serial) "};
    return mode >= 0 && mode < 5 ? kNames[mode] : kNames[1];
}

struct RunState {
    // Command line.
    std::string programPath;
    std::vector<std::string> arguments;  // everything after the program path
    int runMode = kModeNone;
    std::string configPath;
    std::string fileArg;  // -F, upper-cased
    bool fileGiven = false;
    std::string descriptionArg;  // -D, upper-cased
    int comPort = kComPortUnset;
    bool localMode = false;
    std::uint16_t workNode = 0;
    int graphicsSetting = kGraphicsUnset;  // 1 on, 0 off
    bool retainDate = false;
    int pauseSeconds = 3;  // -T; start-up turns it into ticks once

    // Start-up.
    std::string startDir;         // with a trailing '/'
    std::string programDir;       // with a trailing '/'
    std::uint16_t givenNode = 0;  // the node before the work tag search moved it
    std::string nodeTag;          // workNode as four upper-case hex digits
    std::string runLog;           // dataWorkDir + "$LOG" + nodeTag
    bool junkFound = false;       // a leftover run log was passed over
    bool fileSharing = false;     // sharing modes are enforced across processes
    int remoteDisplay = kRemoteOff;
    int startupWindow = 0;  // the Startup box while start-up runs

    // Duplication database (internal checking): groupStart and compiledLength of the
    // index (its CRCs are not read), and the main file kept open for update for the run.
    DupIndex dupIndex;
    FILE* dupStream = nullptr;

    // BBS ads database: the fingerprints loaded whole.
    std::vector<AdRecord> adTable;

    bool online() const { return (runMode & kOnlineModes) != 0; }
};

inline RunState& runState() {
    static RunState state;
    return state;
}

}  // namespace krv
