#include <cstdio>

int main() {
    std::printf("\nKRVSM/2 - Korvane System Manager - Version %s%s (Linux)\n", "2.27", " ");
    std::fflush(stdout);
    return 0;
}
