// The system manager's process-wide state.
#pragma once

#include <string>

#include "ui/kit.h"

namespace krv {

struct ManagerState {
    std::string configPath;       // -C, upper-cased; "" when not given
    bool waitForKey = true;       // interactive: no -A, -I, -P or -S
    bool configCreated = false;   // the defaults were built in this run
    bool configUnchanged = true;  // cleared by the first F10 in an editing form
    bool quietBeep = false;       // -Q
    bool noRunLog = false;        // -+
    int pauseSeconds = 3;         // -T, at most 10
    std::string homeDir;          // the program's directory, ending in '/'
    std::string startDir;         // the current directory at start, ending in '/'
    std::string startDate, startTime;

    // The operation asked for on the command line.
    std::string addSpec;  // -A, upper-cased
    bool addGiven = false;
    bool unpackAll = false;  // -U
    bool recurse = false;    // -R
    bool compile = false;    // -S or -P
    int purgeMonths = 0;     // -P
    bool purgeGiven = false;
    bool initProcessData = false;  // -I

    ui::WindowId statusWindow = 0;
};

ManagerState& managerState();

}  // namespace krv
