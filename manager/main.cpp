#include <cstdio>
#include <string>
#include <vector>

#include "manager/help.h"

int main(int argc, char** argv) {
    if (krv::manager::answerKrvsm2InfoRequest(std::vector<std::string>(argv + 1, argv + argc)))
        return 0;
    std::printf("\nKRVSM/2 - Korvane System Manager - Version %s%s (Linux)\n", "2.27", " ");
    std::fflush(stdout);
    return 0;
}
