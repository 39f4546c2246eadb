// What every program of the suite takes on its command line beside its own switches:
// --help and --version, answered as Linux programs answer them (standard output,
// status 0), and a switch whose value is given as the next argument.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// The version of the upload handler, the system manager and krvcfg.
inline constexpr const char* kSuiteVersion = "2.27";

enum class InfoRequest { None, Help, Version };

// The first --help or --version among the arguments (the program name left out).
InfoRequest findInfoRequest(const std::vector<std::string>& args);

struct ProgramInfo {
    const char* name;     // as installed: "krv2"
    const char* version;  // "2.27"
    const char* title;    // one line on what it is
    std::string help;     // the whole --help text, ending in a line break
};

// "krv2 2.27\n" and the title line.
std::string versionText(const ProgramInfo& info);

// When --help or --version is among the arguments: writes the help or the version text
// to `out` and returns true; the program then ends with status 0.
bool answerInfoRequest(const std::vector<std::string>& args, const ProgramInfo& info, FILE* out);

// A switch written alone ("-C", any lead character) whose letter is among `letters`
// takes the next argument as its value, as if written "-CFILE". A next argument that
// begins with '-' is a switch of its own and stays one, so that "-C -MB" reads as before.
std::vector<std::string> joinSeparatedValues(const std::vector<std::string>& args,
                                             std::string_view letters);

}  // namespace krv
