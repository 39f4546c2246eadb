// The scan of an unpack directory: each plain member is read once, its first block serving
// both its identification and its CRC, and every member's record carries the CRC of all of
// its bytes, whatever its length against that block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "common/dupdb_crc.h"
#include "pipeline_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/dupdata.h"
#include "processor/pipeline_internal.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;
using namespace pipeline;

// The read system calls this process has made so far (reaped children's included, so
// the scan below starts none).
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

std::string randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class Scan : public PipelineRun {};

TEST_F(Scan, EachMemberIsReadOnceAndCountedWithTheCrcOfAllItsBytes) {
    const std::size_t block = kCrcDefaultBlock;
    const struct {
        const char* name;
        std::size_t length;
        long reads;  // one for each block begun, one more for a file that fills its last
    } members[] = {
        {"EMPTY.TXT", 0, 1},
        {"SMALL.TXT", 111, 1},
        {"UNDER.DAT", block - 1, 1},
        {"BLOCK.DAT", block, 2},
        {"OVER.DAT", block + 1, 2},
        {"LARGE.DAT", 2 * block + 5000, 3},
        // A program is looked through for a self-extractor's stub in the block already read.
        {"SETUP.EXE", block + 300, 2},
    };
    const std::string tree = tmp / "tree/";
    fs::create_directories(tree);
    std::map<std::string, std::uint32_t> expected;
    long leanReads = 0;
    unsigned seed = 1;
    for (const auto& m : members) {
        writeFile(tree + m.name, randomBytes(m.length, seed++));
        expected[m.name] = fileCrc32(tree + m.name);
        leanReads += m.reads;
    }
    // Nothing but this process opens the tree, so its files take no sharing locks: one
    // that some other opener held exclusively would be read all the same.
    FILE* held = platform::openFile(tree + "SMALL.TXT", "rb", platform::Share::Exclusive);
    ASSERT_NE(held, nullptr);

    ASSERT_EQ(chdir(tree.c_str()), 0);
    Level level;
    level.inTree = true;
    ASSERT_TRUE(platform::directoryId(".", level.unpackId));
    FILE* records = std::tmpfile();
    ASSERT_NE(records, nullptr);
    setState().dupDataFile = records;
    FileEntry entry;
    platform::DosStamp stamp;
    platform::stampFromTime(0, stamp);  // the time zone is read once, before the count
    const long first = readCalls();
    const long counting = readCalls() - first;  // what a count itself reads
    const long before = readCalls();
    scanDirectory(level, entry);
    const long reads = readCalls() - before - counting;
    std::fclose(held);

    EXPECT_EQ(level.result, 0);
    EXPECT_EQ(entry.fileCount, static_cast<int>(std::size(members)));
    EXPECT_EQ(entry.exeCount, 1);
    EXPECT_LE(reads, leanReads);
    std::rewind(records);
    std::map<std::string, std::uint32_t> recorded;
    for (DupDataRecord record; readDupDataRecord(records, record) == 1;)
        recorded[record.name] = record.crc;
    EXPECT_EQ(recorded, expected);
    ASSERT_EQ(chdir(src.c_str()), 0);
}

}  // namespace
}  // namespace krv::test
