/*
 * Answers an information request or else runs the database check, whose errorlevel becomes the
 * exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "validator/chkbase.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (krv::answerInfoRequest(args, krv::validator::chkbaseInfo(), stdout)) return 0;
    const int errorlevel = krv::validator::runChkbase(args, stdout);
    std::fflush(stdout);
    return errorlevel;
}
