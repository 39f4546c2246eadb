/*
 * Holds the usage text of the program and hands it, with the arguments, to the shared command-line
 * helpers. The start-up first asks whether the arguments were a request for information and ends
 * if so; otherwise it passes them on in joined form to the session.
 */
#include "manager/help.h"

#include <cstdio>

namespace krv::manager {

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// switches and limits in the text are plain words and must be kept in step with the code by hand.
const ProgramInfo& krvsm2Info() {
    static const ProgramInfo info{
        "krvsm2", kSuiteVersion, "KRVSM/2 - Korvane System Manager",
        "Usage: krvsm2 -CFILE [-ASPEC [-U] [-R] | -S | -P# | -I] [-T#] [-Q] [-+]\n"
        "       krvsm2 --help | --version\n"
        "Edits the KRV configuration and maintains its databases; with -A, -S, -P or -I\n"
        "it runs that one operation without the menu.\n"
        "\n"
        "  -CFILE, -C FILE  configuration file (built with the defaults when missing)\n"
        "  -ASPEC  add the files SPEC (wildcards allowed) to the duplication database\n"
        "  -U      with -A: unpack every archive     -R  with -A: recurse into directories\n"
        "  -S      compile, sort and index the duplication database\n"
        "  -P#     like -S, purging records older than # months first (at least 6)\n"
        "  -I      initialise the process data file\n"
        "  -T#     pause in seconds, at most 10 (default 3)\n"
        "  -Q      no beep on errors                 -+  no run log\n"
        "  --help  this text                         --version  the version\n"
        "Switch letters are case-blind and follow any lead character; values follow the\n"
        "letter without a blank. KRV_SCREEN=none runs without a screen.\n"
        "Errorlevels: 0 done, 99 syntax shown, 100-111 problems with the command line,\n"
        "the configuration, memory or the log, 200 purge value below 6. See krvsm2(1).\n"};
    return info;
}

bool answerKrvsm2InfoRequest(const std::vector<std::string>& args) {
    return answerInfoRequest(args, krvsm2Info(), stdout);
}

// Only the letter C is named, so "-C" "FILE" becomes "-CFILE", while the values of the other
// switches must be attached, as the usage text says.
std::vector<std::string> krvsm2Arguments(const std::vector<std::string>& args) {
    // Alone, -C would name no configuration at all.
    return joinSeparatedValues(args, "C");
}

}  // namespace krv::manager
