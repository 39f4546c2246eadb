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
#include <vector>

namespace krv {

struct DupKey {
    std::uint32_t crc = 0;
    std::int32_t size = 0;
};

struct DupLookupDb {
    FILE* stream = nullptr;  // the main file, binary, readable
    const std::vector<std::uint32_t>* groupStart = nullptr;
    std::int32_t compiledLength = 4;
    bool highPerfIndex = false;
    bool online = false;       // pending appended records count
    int recordsPerRead = 512;  // block size of the literal scan
};

// Fills `found` (one entry per key, 1 = known). 0 done; -1 a read of the main file
// failed (the stream's error indicator tells the caller).
int lookupMembers(const DupLookupDb& db, const std::vector<DupKey>& keys, std::vector<char>& found);
int lookupMembersByScan(const DupLookupDb& db, const std::vector<DupKey>& keys,
                        std::vector<char>& found);

}  // namespace krv
