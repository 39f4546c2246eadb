// krvsm2: the system manager. The session module does the work; every way out passes
// through its closing down.
#include <string>
#include <vector>

#include "manager/startup.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return krv::runManagerSession(args);
}
