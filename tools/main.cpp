#include <cstdio>

int main() {
    std::printf("krvcfg - configuration tool\n");
    return 0;
}
