// krvsm2's switches, banner and syntax text.
#include <cctype>
#include <cstdlib>

#include "manager/startup.h"
#include "manager/state.h"
#include "platform/path.h"

namespace krv {

namespace {

constexpr const char* kVersion = "2.27";
constexpr const char* kVersionSuffix = " ";

// The leading digits of a switch value, as the old C library read them; 0 when none.
int leadingNumber(const std::string& text) {
    // The bound is tested before each digit is added, so the result can't pass 999999 and fits an
    // int: "12x" gives 12, "12345678" stops at 123456.
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000)
        value = value * 10 + (text[i++] - '0');
    return static_cast<int>(value);
}

}  // namespace

// Built on the first call and returned by reference, so what one caller changes is seen by the
// others for the rest of the process.
ManagerState& managerState() {
    static ManagerState state;
    return state;
}

std::string managerBanner() {
    // The std::string comes first because two plain literals can't be joined with +. The suffix is
    // itself a space, so the banner reads "2.27  (Linux)" with two.
    return std::string("\nKRVSM/2 - Korvane System Manager - Version ") + kVersion +
           kVersionSuffix + " (Linux)\n";
}

std::string managerSyntax() {
    return "\nSyntax:  KRVSM2 -Cd:\\path\\config.cfg [-Ad:\\path\\<file.ext>] [-U] [-R] [-S]\n"
           "   [-P#] [-I] [-T#] [-Q]\n\n"
           "   -C  complete path and filename of the configuration file\n"
           "   -A  file(s) to add to the duplication database  (optional)\n"
           "   -U  forces unpacking of all archives when adding files  (optional)\n"
           "   -R  recurses nested drive subdirectories when adding files  (optional)\n"
           "   -S  compiles, sorts and indexes the duplication database  (optional)\n"
           "   -P  age in months for purging duplication database records  (optional)\n"
           "   -I  initialize process data file  (optional)\n"
           "   -T  sets time delay for display readability  (optional)\n"
           "   -Q  quiets beep when an error is detected  (optional)";
}

// Goes through the arguments in order and stops at the first one refused; what earlier switches
// stored in `state` stays there. A repeated -C, -A or -T replaces the earlier value.
ManagerParse parseManagerCommandLine(const std::vector<std::string>& args, ManagerState& state) {
    if (args.empty()) return {kManagerSyntax, managerSyntax()};

    // --help and --version are answered by main() before the session starts, and a lone
    // "-C" has its value joined from the next argument there (krvsm2Arguments).
    for (const std::string& arg : args) {
        // The first character is not looked at: "-c", "/C" and "+c" are the same switch.
        const char letter =
            arg.size() >= 2 ? static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])))
                            : '\0';
        // Switches without a value ignore what follows their letter, so "-Quiet" counts as -Q.
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        switch (letter) {
            // A bare "-C" stores "", which reads the same as no -C at all.
            case 'C':
                state.configPath = platform::upperCase(value);
                break;
            case 'A':
                state.addSpec = platform::upperCase(value);
                // Kept apart from the text, so that an -A with an empty value still counts as
                // given.
                state.addGiven = true;
                state.waitForKey = false;
                break;
            case 'U':
                state.unpackAll = true;
                break;
            case 'R':
                state.recurse = true;
                break;
            case 'S':
                state.compile = true;
                state.waitForKey = false;
                break;
            case 'P':
                state.purgeMonths = leadingNumber(value);
                // "-P6" passes, "-P5" is refused, and so is "-P" without digits, which reads as 0.
                if (state.purgeMonths < kMinPurgeMonths)
                    return {kManagerBadPurge, "\nERROR: Invalid purge value"};
                state.purgeGiven = true;
                // A purge also turns on the compile step, as if -S had been given.
                state.compile = true;
                state.waitForKey = false;
                break;
            case 'I':
                state.initProcessData = true;
                state.waitForKey = false;
                break;
            case 'T':
                // "-T25" becomes 10; "-T" without digits gives 0, not the default of 3.
                state.pauseSeconds = std::min(leadingNumber(value), kMaxPauseSeconds);
                break;
            case 'Q':
                state.quietBeep = true;
                break;
            case '+':
                state.noRunLog = true;
                break;
            // Arguments shorter than two characters end up here too, through the '\0' letter.
            default:
                return {kManagerBadSwitch, "\nERROR: Invalid command-line parameter"};
        }
    }
    return {};
}

}  // namespace krv
