// A reporting state for tests: a virtual or headless screen, a run log in a temporary
// file, and a sleep and beep that are only recorded.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/report.h"
#include "ui/kit.h"

namespace krv::test {

struct Recorded {
    std::vector<int> sleeps;  // milliseconds of each sleep
    int beeps = 0;
    // Rows 11 to 15 of the screen at the moment of the first sleep (the box still open).
    std::vector<std::string> rowsAtSleep;
    std::vector<std::vector<ui::Cell>> cellsAtSleep;
};

Recorded& recorded();

// Resets the reporting state to a fresh one with recorded sleep and beep.
void resetReporting(Program program);

// An anonymous file as the run log; its text so far.
FILE* openScratchLog();
std::string scratchText(FILE* log);

}  // namespace krv::test
