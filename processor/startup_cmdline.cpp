// krv2's banner, syntax text and option parser.
#include <cctype>
#include <climits>
#include <cstdlib>

#include "common/cmdline.h"
#include "processor/help.h"
#include "processor/startup.h"

namespace krv {

namespace {

// startup.cpp keeps its own copy of this and of the suffix for the start-up screen and the run log
// header. Change both places together, or the banner and the log will name different versions.
constexpr const char* kVersion = "2.27";
// bannerText() adds another blank before "(Linux)", so the banner shows two blanks after the
// number.
constexpr const char* kVersionSuffix = " ";

// Leading digits as atol reads them (blanks, a sign, digits; junk after them ends the
// number, no digits give 0); saturates instead of overflowing.
long readNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // Takes at most one sign and steps past it, so "--5" stops at the second '-' and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. With a 64-bit long,
        // 922337203685477580 may still take the digit 7 and reach LONG_MAX exactly, but the digit
        // 8 saturates.
        if (value > (LONG_MAX - digit) / 10) {
            value = LONG_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    // A saturated value is LONG_MAX, whose negation still fits in a long.
    return negative ? -value : value;
}

std::string upper(std::string text) {
    // The cast to unsigned char matters: toupper() is undefined for the negative values that bytes
    // above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Gives '\0' past the end, so the parser needs no length checks: an argument "-" matches no option
// letter and a bare "-M" matches no mode.
char upperAt(const std::string& text, std::size_t index) {
    return index < text.size()
               ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[index])))
               : '\0';
}

// Expects a letter already in upper case. kModeNone stands for an unknown letter, which
// parseCommandLine() turns into an error.
int modeOfLetter(char letter) {
    switch (letter) {
        case 'B':
            return kModeBatch;
        case 'O':
            return kModeOverride;
        case 'R':
            return kModeRetest;
        case 'C':
            return kModeConvert;
        case 'U':
            return kModeUpload;
        case 'T':
            return kModeTest;
        case 'A':
            return kModeAttach;
        default:
            return kModeNone;
    }
}

}  // namespace

std::string bannerText() {
    return std::string("\nKRV/2 - Korvane - Version ") + kVersion + kVersionSuffix + " (Linux)\n";
}

std::string syntaxText() {
    return "\nSyntax:  KRV2 -Cd:\\path\\cfg.ext -M? [-Fd:\\path\\<file.ext>] "
           "[-Dd:\\path\\desc.ext]\n"
           "   [-P#] [-L] [-N#] [-G?] [-R] [-T#] [-Q] [-!]\n\n"
           "   -C  filename of the KRV configuration file\n"
           "   -M  processing mode [Batch/Override/Retest/Convert/Upload/Test/Attach]\n"
           "   -F  filename/subdirectory of the archive(s) to be tested  (conditional)\n"
           "   -D  filename of the upload description file  (optional)\n\n"
           "   COM port switches:  (optional)\n"
           "   -P  COM port number [0-#]           -L  force local mode\n\n"
           "   Miscellaneous switches:  (optional)\n"
           "   -N  BBS node number [1-#]           -G  ANSI graphics toggle [Yes/No]\n"
           "   -R  retain original archive date    -T  readability time delay [0-10]\n"
           "   -Q  quiets beep on error            -!  enables debugging operation";
}

// Built on the first call and kept for the life of the process, so callers may hold on to the
// reference.
const ProgramInfo& krv2Info() {
    static const ProgramInfo info{
        "krv2", kVersion, "KRV/2 - Korvane - the upload handler of the KRV suite",
        "Usage: krv2 -CFILE -MMODE [-FPATH] [-DFILE] [-P#] [-L] [-N#] [-G?] [-R] [-T#] [-Q] [-!]\n"
        "       krv2 --help | --version\n"
        "Tests, checks and repacks BBS uploads and moves each by its result.\n"
        "\n"
        "  -CFILE, -C FILE  configuration file\n"
        "  -MMODE  processing mode: B Batch, O Override, R Retest, C Convert (sysop\n"
        "          modes), U Upload, T Test, A Attach (online modes)\n"
        "  -FPATH  file or directory to process (every mode but Batch)\n"
        "  -DFILE  the upload's description file\n"
        "  -P#     COM port number             -L   local mode: no drop file, no port\n"
        "  -N#     BBS node number             -G?  ANSI graphics on (Y) or off (N)\n"
        "  -R      keep the archive's date     -T#  pause in seconds, 0 to 10\n"
        "  -Q      no beep on errors           -!   debugging (needs a log file)\n"
        "  -O      accepted, no effect\n"
        "  --help  this text                   --version  the version\n"
        "Switch letters are case-blind and follow any lead character (-mb, /MB); values\n"
        "follow the letter without a blank. KRV_SCREEN=none runs without a screen.\n"
        "Errorlevels: 0 passed, 1-14 the failure code of an upload (Batch: 1 when a\n"
        "directory set passed nothing), 99-124 problems with the command line, the\n"
        "configuration, the files or the databases. See krv2(1).\n"};
    return info;
}

// Works through the arguments in order, so the last of a repeated option wins, except -M, which
// may come once, and -!, which adds up. Options read before an error stay stored in `run`;
// runKrv2() then prints the message and exits before startUp() has opened a screen or a log.
ParseResult parseCommandLine(const std::vector<std::string>& rawArgs, RunState& run,
                             int& debugLevel, bool& quietMode) {
    // "-C FILE" is read as "-CFILE": alone, -C would name no configuration at all.
    const std::vector<std::string> args = joinSeparatedValues(rawArgs, "C");
    // Counted after joining, so "-C FILE" is one argument and still needs a second one beside it.
    if (args.size() < 2) return {kExitSyntax, syntaxText() + "\n"};
    for (const std::string& arg : args) {
        // Any switch character works: only the letter after it counts.
        const char letter = upperAt(arg, 1);
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        switch (letter) {
            case '!':
                ++debugLevel;
                break;
            case 'C':
                // Kept as typed, unlike the -D and -F names, which are put in upper case.
                run.configPath = value;
                break;
            case 'D':
                run.descriptionArg = upper(value);
                break;
            case 'F':
                run.fileArg = upper(value);
                // A bare -F counts as not given, so runKrv2() refuses it in the modes that need a
                // file. It also undoes an earlier -F.
                run.fileGiven = !value.empty();
                break;
            case 'G':
                // Any other letter, or none, leaves the setting as it was.
                if (upperAt(arg, 2) == 'Y') run.graphicsSetting = 1;
                if (upperAt(arg, 2) == 'N') run.graphicsSetting = 0;
                break;
            case 'L':
                run.localMode = true;
                break;
            case 'M': {
                // Even the same mode twice is refused, as in "-MB -MB".
                if (run.runMode != kModeNone)
                    return {kExitBadMode, "\nERROR: Too many processing modes (-M) defined"};
                const int mode = modeOfLetter(upperAt(arg, 2));
                if (mode == kModeNone) return {kExitBadMode, "\nERROR: Invalid processing mode"};
                run.runMode = mode;
                break;
            }
            case 'N':
                // Without digits this is 0, which meetOnlineUser() replaces by 10 for a local
                // upload.
                run.workNode = static_cast<std::uint16_t>(readNumber(value));
                break;
            // Needs its own case: without it, -O would reach the default and end the run with
            // kExitBadOption.
            case 'O':
                break;
            case 'P': {
                const long port = readNumber(value);
                // long can be wider than int, so the value is clamped before the cast: 3000000000
                // becomes 2147483647 with a 32-bit int.
                run.comPort = port < INT_MIN ? INT_MIN : port > INT_MAX ? INT_MAX : int(port);
                break;
            }
            case 'Q':
                quietMode = true;
                break;
            case 'R':
                run.retainDate = true;
                break;
            case 'T': {
                // A negative delay would never end a pause; above ten is cut to ten.
                const long seconds = readNumber(value);
                // "-T15" gives 10 and "-T" gives 0. In debug mode settlePause() later raises
                // anything below 2 to 2.
                run.pauseSeconds = seconds < 0 ? 0 : seconds > 10 ? 10 : int(seconds);
                break;
            }
            default:
                return {kExitBadOption, "\nERROR: Invalid command-line parameter"};
        }
    }
    // Status 0 with no message. A missing -M is not noticed here: runKrv2() checks for it after
    // startUp(), when it can be reported through reportProblem().
    return {};
}

}  // namespace krv
