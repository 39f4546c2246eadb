// krv2: the upload handler. Everything happens in the start-up module; every way out
// passes through its shutdown.
#include <string>
#include <vector>

#include "processor/help.h"
#include "processor/startup.h"

int main(int argc, char** argv) {
    // Asked for help or the version, krv2 answers and does nothing else.
    if (krv::answerInfoRequest(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
                               krv::krv2Info(), stdout))
        return 0;
    krv::runKrv2(argc, argv);
}
