#include <cstdio>

int main() {
    std::printf("\nKRV2 - Upload processor for PCBoard\n");
    return 0;
}
