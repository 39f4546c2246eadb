// Writes a duplication database for the scaling run: a main file of RECORDS sorted,
// unique records drawn from a fixed seed, its normal index, and then APPENDED records
// added since that compile (unordered, some pending).
//
//   scaling_dupdb MAIN INDEX RECORDS [APPENDED]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_index.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: scaling_dupdb MAIN INDEX RECORDS [APPENDED]\n");
        return 2;
    }
    const long records = std::strtol(argv[3], nullptr, 10);
    const long appended = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
    if (records < 0 || records > 200000000 || appended < 0 || appended > 10000000) return 2;
    std::mt19937_64 rng(records);
    std::vector<krv::DupRecord> all(static_cast<std::size_t>(records));
    const std::uint16_t stamp = krv::makeDupStamp(1999, 6, false);
    for (krv::DupRecord& r : all) {
        const std::uint64_t bits = rng();
        // Sizes well above the few K of the run's members, so no member is ever known.
        r = {std::uint32_t(bits), std::int32_t(1000000 + (bits >> 32) % 1000000), stamp};
    }
    std::sort(all.begin(), all.end(), krv::dupRecordLess);
    all.erase(std::unique(all.begin(), all.end(), krv::sameFingerprint), all.end());

    FILE* main = std::fopen(argv[1], "wb");
    if (!main) return 1;
    std::string block = "DB02";
    for (const krv::DupRecord& r : all) {
        krv::encodeDupRecord(r, block);
        if (block.size() >= (1u << 20)) {
            if (std::fwrite(block.data(), 1, block.size(), main) != block.size()) return 1;
            block.clear();
        }
    }
    if (std::fwrite(block.data(), 1, block.size(), main) != block.size() || std::fclose(main))
        return 1;
    if (krv::buildDupIndex(argv[1], argv[2], false) != krv::kBuildOk) return 1;

    main = std::fopen(argv[1], "ab");
    if (!main) return 1;
    block.clear();
    for (long i = 0; i < appended; ++i) {
        const std::uint64_t bits = rng();
        const krv::DupRecord r{std::uint32_t(bits), std::int32_t(1000000 + (bits >> 32) % 1000000),
                               krv::makeDupStamp(2000, 1, (bits >> 63) != 0)};
        krv::encodeDupRecord(r, block);
    }
    if (std::fwrite(block.data(), 1, block.size(), main) != block.size()) return 1;
    return std::fclose(main) == 0 ? 0 : 1;
}
