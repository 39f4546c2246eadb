#include <cstdio>

int main() {
    std::printf("\nKRVSM2 - System manager\n");
    return 0;
}
