// Building the index of a compiled (sorted, unique) main file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/dupdb.h"

namespace krv {

// Collects groupStart while the compiled records are read in file order, the way the
// compile reads them: an entry is set wherever the group changes from the previous
// record's, entry 0 is always 4, and groups without records take the entry below.
class DupIndexBuilder {
  public:
    explicit DupIndexBuilder(bool highPerfIndex);

    // One record read from the main file at byte `offset`.
    void addRecord(std::uint32_t crc, std::int64_t offset);
    // `count` records of 10 bytes each, the first of them at byte `offset`.
    void addBlock(const std::uint8_t* records, std::size_t count, std::int64_t offset);

    // The finished index for a main file of `compiledLength` bytes, gaps filled; the
    // trailer CRCs are left 0 for the caller.
    DupIndex finish(std::int32_t compiledLength) const;

  private:
    bool highPerfIndex_;
    std::vector<std::uint32_t> table_;
    std::uint32_t previousGroup_ = 0;
};

// Results of buildDupIndex.
inline constexpr int kBuildOk = 0;
inline constexpr int kBuildCannotOpenMain = 1;
inline constexpr int kBuildBadSignature = 2;  // the main file does not begin "DB02"
inline constexpr int kBuildBadLength = 3;     // not 4 + 10n bytes, or past 2 GiB
inline constexpr int kBuildReadError = 4;
inline constexpr int kBuildCannotCreateIndex = 5;
inline constexpr int kBuildWriteError = 6;

// Reads an open main file from its start to its end (sorted and unique, as the disk sort
// leaves it) and fills the whole index for it: groupStart, compiledLength = the file's
// length, indexCrc and mainCrc. The stream is left at its end.
int indexMainStream(FILE* main, bool highPerfIndex, DupIndex& index);

// Writes the index file's bytes to an open stream; kBuildOk or kBuildWriteError.
int writeDupIndex(FILE* out, const DupIndex& index);

// Writes the index of the main file at `mainPath` (already sorted and unique) to
// `indexPath`, both opened exclusively, with compiledLength = the main file's length
// and both trailer CRCs. `built`, when given, receives what was written.
int buildDupIndex(const std::string& mainPath, const std::string& indexPath, bool highPerfIndex,
                  DupIndex* built = nullptr);

}  // namespace krv
