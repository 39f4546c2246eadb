// Looking members up in the duplication database main file.
//
// A member is known when the group scan finds its crc and size (from the start of its
// group, on past the compiled area into the appended records until a larger crc), or,
// failing that, when the appended area holds it; outside the online modes a pending
// appended record does not count in that second pass. lookupMembers gives exactly the
// answers of that scan: a search inside the sorted compiled area and one pass over the
// appended area for all members together. lookupMembersByScan is the scan itself, read
// block by block; it serves geometry that the faster road cannot trust.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dupdb.h"

namespace krv {

struct DupKey {
    std::uint32_t crc = 0;
    std::int32_t size = 0;
};

class DupAppendedIndex;

struct DupLookupDb {
    FILE* stream = nullptr;  // the main file, binary, readable
    const std::vector<std::uint32_t>* groupStart = nullptr;
    std::int32_t compiledLength = 4;
    bool highPerfIndex = false;
    bool online = false;       // pending appended records count
    int recordsPerRead = 512;  // block size of the literal scan
    // What earlier lookups of the same open main file learnt of its appended area, so
    // that a lookup reads only the records appended since; none: the area is read whole.
    DupAppendedIndex* appended = nullptr;
};

// The appended records of one open main file by fingerprint, with where the running
// highest crc rises, built as records are appended. Records are only ever appended
// between compiles, and the file is never compiled while a processor has it open, so
// a later lookup reads just the tail. Another stream or compiled length, a shorter
// area, or a last known record that reads differently starts afresh; an area too long
// to hold is read whole by every lookup, as without the index.
class DupAppendedIndex {
  public:
    struct Seen {
        long firstAny = -1;         // first appended record with the fingerprint
        long firstNonPending = -1;  // the same, without the pending flag
    };
    // Brings the index up to `appendedRecords` records; -1 on a read error, 1 when the
    // area is too long to hold (the index is then empty).
    int update(FILE* stream, std::int32_t compiledLength, long appendedRecords);
    const Seen* find(std::uint32_t crc, std::int32_t size) const;
    // The first appended record with a crc above `crc`, or -1.
    long firstGreater(std::uint32_t crc) const;
    long records() const { return records_; }
    void clear();

    static constexpr long kMaxRecords = 1L << 19;

  private:
    FILE* stream_ = nullptr;
    std::int32_t compiledLength_ = -1;
    long records_ = 0;
    DupRecord last_;
    std::unordered_map<std::uint64_t, Seen> seen_;
    std::vector<std::pair<std::uint32_t, long>> rises_;  // (new highest crc, record)
};

// The index of the run's open main file; cleared whenever that file is opened.
DupAppendedIndex& runAppendedIndex();

// Fills `found` (one entry per key, 1 = known). 0 done; -1 a read of the main file
// failed (the stream's error indicator tells the caller).
int lookupMembers(const DupLookupDb& db, const std::vector<DupKey>& keys, std::vector<char>& found);
int lookupMembersByScan(const DupLookupDb& db, const std::vector<DupKey>& keys,
                        std::vector<char>& found);

}  // namespace krv
