// krvsm2: the system manager. The session module does the work; every way out passes
// through its closing down.
#include <string>
#include <vector>

#include "manager/help.h"
#include "manager/startup.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // --help and --version are answered before the banner, in the Linux way.
    if (krv::manager::answerKrvsm2InfoRequest(args)) return 0;
    return krv::runManagerSession(krv::manager::krvsm2Arguments(args));
}
