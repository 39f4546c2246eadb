// What krv2 answers to --help and --version.
#pragma once

#include "common/cmdline.h"

namespace krv {

const ProgramInfo& krv2Info();

}  // namespace krv
