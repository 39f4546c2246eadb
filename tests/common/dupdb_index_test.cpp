// Building the index of a compiled main file, and scans that start where it says.
#include "common/dupdb_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/dupdb_crc.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace krv {
namespace {

// Records follow the 4-byte signature at 10 bytes each, so record n starts at 4 + 10 * n. Pass
// sort as false when the caller has already put them in dupRecordLess order; the scans depend on
// that order.
std::string mainFile(std::vector<DupRecord> records, bool sort = true) {
    if (sort) std::sort(records.begin(), records.end(), dupRecordLess);
    std::string bytes(kDupSignature);
    for (const DupRecord& r : records) encodeDupRecord(r, bytes);
    return bytes;
}

// The inquire's walk over the compiled area: from the group's entry to the first
// larger crc. Returns the offset of the match, or -1.
long scanFor(const std::string& main, const DupIndex& index, bool highPerf, std::uint32_t crc,
             std::int32_t size, int* visited = nullptr) {
    int seen = 0;
    long found = -1;
    // The bound asks for a whole record, so a main file of just the signature (entry 4, size 4)
    // ends the loop before it decodes anything.
    for (std::size_t at = index.groupStart[groupOf(crc, highPerf)];
         at + kDupRecordSize <= main.size(); at += kDupRecordSize) {
        DupRecord r;
        decodeDupRecord(main, at, r);
        ++seen;
        // A record with the right crc but another size does not end the walk: equal crcs lie side
        // by side, ordered by size, so the match may still follow.
        if (r.crc == crc && r.size == size) {
            found = static_cast<long>(at);
            break;
        }
        if (r.crc > crc) break;
    }
    // The count includes the record that ended the walk, whether it matched or was the first
    // larger one.
    if (visited) *visited = seen;
    return found;
}

// Leaves KRV.DB and KRV.IDX in the directory, where the tests read them back. The check is an
// EXPECT because gtest's ASSERT macros need a function that returns void.
DupIndex build(const test::TempDir& dir, const std::string& main, bool highPerf) {
    test::writeFile(dir / "KRV.DB", main);
    DupIndex index;
    EXPECT_EQ(buildDupIndex(dir / "KRV.DB", dir / "KRV.IDX", highPerf, &index), kBuildOk);
    return index;
}

TEST(DupIndexBuild, EmptyMainFileGivesAllEntriesFour) {
    for (bool highPerf : {false, true}) {
        test::TempDir dir;
        const DupIndex index = build(dir, "DB02", highPerf);
        ASSERT_EQ(index.groupStart.size(), static_cast<std::size_t>(indexEntryCount(highPerf)));
        // Offset 4 is the first byte after the signature, which here is also the end of the file,
        // so a scan from whichever group finds nothing.
        EXPECT_TRUE(std::all_of(index.groupStart.begin(), index.groupStart.end(),
                                [](std::uint32_t e) { return e == 4; }));
        EXPECT_EQ(index.compiledLength, 4);
        EXPECT_EQ(index.mainCrc, crc32Bytes("DB02"));

        const std::string written = test::readFile(dir / "KRV.IDX");
        ASSERT_EQ(static_cast<long>(written.size()), indexFileLength(highPerf));
        // The last 8 bytes are the two stored CRCs. The index CRC covers what lies before them,
        // compiledLength included.
        EXPECT_EQ(index.indexCrc, crc32Bytes(written.substr(0, written.size() - 8)));
        EXPECT_EQ(written, encodeDupIndexFile(index));
        // What was written is what the file routine computes afterwards.
        EXPECT_EQ(fileCrc32(dir / "KRV.IDX", static_cast<long>(written.size()) - 8),
                  index.indexCrc);
        EXPECT_EQ(fileCrc32(dir / "KRV.DB"), index.mainCrc);
        EXPECT_EQ(scanFor("DB02", index, highPerf, 0x12345678, 1), -1);
    }
}

TEST(DupIndexBuild, EntriesPointAtGroupStartsAndGapsTakeTheEntryBelow) {
    test::TempDir dir;
    // Groups 0x03 (two records), 0x10, 0x10 again with a larger size, 0x7F; nothing in
    // group 0 and nothing above 0x7F.
    const std::string main = mainFile({
        {0x03000001, 5, 0},
        {0x03FFFFFF, 9, 0},
        {0x10000000, 2, 0},
        {0x10000000, 1, 0},
        {0x7F000000, 3, 0},
    });
    // Sorted, the records lie at 4 (0x03000001), 14 (0x03FFFFFF), 24 (0x10000000 size 1), 34
    // (0x10000000 size 2) and 44 (0x7F000000), and the file ends at 54. An entry names the first
    // record of its group, so group 0x10 gives 24 and not 34.
    const DupIndex index = build(dir, main, false);
    const auto& e = index.groupStart;
    EXPECT_EQ(e[0], 4u);  // group 0 is empty, entry 0 still 4
    EXPECT_EQ(e[2], 4u);
    EXPECT_EQ(e[3], 4u);  // first record sits at offset 4 anyway
    EXPECT_EQ(e[4], 4u);  // gap: start of group 3
    EXPECT_EQ(e[0x0F], 4u);
    EXPECT_EQ(e[0x10], 24u);
    EXPECT_EQ(e[0x11], 24u);
    EXPECT_EQ(e[0x7F], 44u);
    EXPECT_EQ(e[0x80], 44u);  // above the highest group present
    EXPECT_EQ(e[0xFF], 44u);
    EXPECT_EQ(index.compiledLength, 54);

    // Equal crc, the smaller size first.
    EXPECT_EQ(scanFor(main, index, false, 0x10000000, 1), 24);
    EXPECT_EQ(scanFor(main, index, false, 0x10000000, 2), 34);
    // A key in an empty group starts early, passes the smaller records and stops at the
    // first larger one.
    int visited = 0;
    // Group 5 takes the entry of group 3, so the walk sees the records at 4 and 14, then stops at
    // 24, where 0x10000000 is larger than the key.
    EXPECT_EQ(scanFor(main, index, false, 0x05000000, 5, &visited), -1);
    EXPECT_EQ(visited, 3);
    // Group 0xF0 starts at 44, the last record. Its crc is smaller than the key, so here the end
    // of the file ends the walk and not a larger crc.
    EXPECT_EQ(scanFor(main, index, false, 0xF0000000, 5, &visited), -1);
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(scanFor(main, index, false, 0x7F000000, 3), 44);
}

TEST(DupIndexBuild, HighPerformanceGroupsUseElevenBits) {
    test::TempDir dir;
    // The normal index takes the top 8 bits, which are 0 for all three records. The
    // high-performance one takes the top 11 (crc >> 21), giving groups 0, 1 and 2, so the records
    // at 4, 14 and 24 each get an entry.
    const std::string main = mainFile({{0x00100000, 1, 0}, {0x00200000, 1, 0}, {0x00400000, 1, 0}});
    const DupIndex normal = build(dir, main, false);
    EXPECT_EQ(normal.groupStart[0], 4u);
    EXPECT_EQ(normal.groupStart[1], 4u);
    const DupIndex high = build(dir, main, true);
    EXPECT_EQ(high.groupStart[0], 4u);
    EXPECT_EQ(high.groupStart[1], 14u);
    EXPECT_EQ(high.groupStart[2], 24u);
    EXPECT_EQ(high.groupStart[3], 24u);
    EXPECT_EQ(high.groupStart[2047], 24u);
}

TEST(DupIndexBuild, LargeFileAcrossBlocksMatchesRecordByRecordBuilder) {
    std::mt19937 rng(3);
    // 30000 records make a main file of 300004 bytes.
    std::vector<DupRecord> records(30000);
    for (auto& r : records)
        r = {static_cast<std::uint32_t>(rng()), static_cast<std::int32_t>(rng()), 0};
    std::sort(records.begin(), records.end(), dupRecordLess);
    // The records are already sorted, and the loops below rely on records[i] being the one at
    // offset 4 + 10 * i.
    const std::string main = mainFile(records, false);
    for (bool highPerf : {false, true}) {
        test::TempDir dir;
        const DupIndex index = build(dir, main, highPerf);
        DupIndexBuilder reference(highPerf);
        for (std::size_t i = 0; i < records.size(); ++i) {
            // The reference builder is told the offset of each record and reads no file, so a
            // difference in groupStart points at how the file reading cuts up or counts the
            // records.
            reference.addRecord(records[i].crc, 4 + 10 * static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(index.groupStart, reference.finish(0).groupStart);
        EXPECT_EQ(index.compiledLength, static_cast<std::int32_t>(main.size()));
        EXPECT_EQ(index.mainCrc, crc32Bytes(main));
        // Every record is found from its group's entry.
        for (std::size_t i = 0; i < records.size(); i += 997) {
            EXPECT_EQ(scanFor(main, index, highPerf, records[i].crc, records[i].size),
                      4 + 10 * static_cast<long>(i));
        }
    }
}

TEST(DupIndexBuild, StreamsOpenedByTheCallerGiveTheSameIndex) {
    test::TempDir dir;
    const std::string main = mainFile({{0x01000000, 1, 0}, {0xFE000000, 2, 0}});
    const DupIndex byPath = build(dir, main, false);
    FILE* in = platform::openFile(dir / "KRV.DB", "rb", platform::Share::Exclusive);
    ASSERT_NE(in, nullptr);
    // Offset 14 is the start of the second record. indexMainStream must go back to the start
    // itself, or it would miss the signature and the first record.
    std::fseek(in, 14, SEEK_SET);  // wherever the caller left it
    DupIndex byStream;
    EXPECT_EQ(indexMainStream(in, false, byStream), kBuildOk);
    std::fclose(in);
    FILE* out = platform::openFile(dir / "COPY.IDX", "wb", platform::Share::Exclusive);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(writeDupIndex(out, byStream), kBuildOk);
    // Closing writes out what the stream still buffers, so it has to come before the file is read
    // back.
    std::fclose(out);
    EXPECT_EQ(test::readFile(dir / "COPY.IDX"), test::readFile(dir / "KRV.IDX"));
    EXPECT_EQ(byStream.groupStart, byPath.groupStart);
}

// The first case has room for exactly one record, so its signature alone is at fault. In the last,
// 15 bytes hold one record and 5 bytes over. Files too short for the signature count as a bad
// signature, not a bad length.
TEST(DupIndexBuild, RefusesMainFilesItCannotIndex) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"wrong signature", "DB03" + std::string(10, '\0'), kBuildBadSignature},
        {"shorter than the signature", "DB", kBuildBadSignature},
        {"empty", "", kBuildBadSignature},
        {"partial record", "DB02" + std::string(15, '\0'), kBuildBadLength},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "KRV.DB", c.bytes);
        EXPECT_EQ(buildDupIndex(dir / "KRV.DB", dir / "KRV.IDX", false), c.result) << c.name;
        EXPECT_EQ(test::readFile(dir / "KRV.IDX"), "") << c.name;  // nothing written
    }
    test::TempDir dir;
    EXPECT_EQ(buildDupIndex(dir / "NONE.DB", dir / "KRV.IDX", false), kBuildCannotOpenMain);
    // Four bytes of signature are a valid main file without records, so the error expected next
    // can come only from creating the index.
    test::writeFile(dir / "KRV.DB", "DB02");
    EXPECT_EQ(buildDupIndex(dir / "KRV.DB", dir / "NO/SUCH/KRV.IDX", false),
              kBuildCannotCreateIndex);
}

}  // namespace
}  // namespace krv
