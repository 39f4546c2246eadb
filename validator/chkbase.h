// chkbase2: checks a duplication database against the CRCs stored in its index,
// appends the verdict to a log and ends with an errorlevel a batch job can test.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdline.h"

namespace krv::validator {

// Errorlevels.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitImpossible = 1;  // memory, main file, index, signature, log
inline constexpr int kExitFailed = 2;
inline constexpr int kExitSyntax = 99;
inline constexpr int kExitBadOption = 101;

struct ChkbaseOptions {
    std::string mainPath, indexPath, logPath;
    bool haveMain = false, haveIndex = false, haveLog = false;
    bool highPerfIndex = false;
};

// Reads the arguments (without the program name). kExitPassed, or kExitBadOption for
// an argument whose second character selects no option.
int parseChkbaseArgs(const std::vector<std::string>& args, ChkbaseOptions& options);

// What chkbase2 answers to --help and --version.
const ProgramInfo& chkbaseInfo();

// The whole run (a path switch given alone takes the next argument as its value): screen texts to
// `screen`, the verdict to the log. Returns the errorlevel.
int runChkbase(const std::vector<std::string>& args, FILE* screen);

}  // namespace krv::validator
