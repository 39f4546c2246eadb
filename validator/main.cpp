#include <cstdio>

int main() {
    std::printf("\nCHKBASE2 - External KRV Database Validation Utility - Version 2.25 \n\n");
    return 99;
}
