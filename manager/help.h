// What krvsm2 answers to --help and --version, and how it reads "-C FILE".
#pragma once

#include <string>
#include <vector>

#include "common/cmdline.h"

namespace krv::manager {

const ProgramInfo& krvsm2Info();

// Called first by the start-up, before the banner: true when --help or --version was
// asked for and answered on standard output; krvsm2 then ends with status 0.
bool answerKrvsm2InfoRequest(const std::vector<std::string>& args);

// The arguments as the switch parser reads them: "-C FILE" joined into "-CFILE".
std::vector<std::string> krvsm2Arguments(const std::vector<std::string>& args);

}  // namespace krv::manager
