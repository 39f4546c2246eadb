// State of the directory set being processed and of the file in hand, shared by the
// driver, the pipeline, the duplicate checking and the post-processing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/config.h"

namespace krv {

// Online test speeds (the values of onlineTestMode).
enum TestSpeed : int { kSpeedNone = 0, kSpeedFast = 1, kSpeedNormal = 2, kSpeedSlow = 3 };

struct SetState {
    DirectorySet set;  // the set as processed (Override has swapped its directories)
    int setIndex = 0;  // 1-based; 0 = not a configured set
    int setCount = 0;
    // Limits in force for this set: the set's own, or the configuration's where 0.
    std::int16_t activeTotalLimit = 0;
    std::int16_t activeExecLimit = 0;
    std::int16_t activeAgeLimit = 0;
    // The dup data work file of the file in hand ("" / nullptr when none is open).
    std::string dupDataPath;
    FILE* dupDataFile = nullptr;
    // Online: the upload was not tested (not found, skipped, or kept for a later run), so
    // the run cannot report it as passed.
    bool uploadUntested = false;
    // What the step in hand is doing, as the "@OPTEXT@" of the caller's templates shows it
    // (a TCAN that fails an upload names itself here).
    std::string operationText;
};

inline SetState& setState() {
    static SetState state;
    return state;
}

}  // namespace krv
