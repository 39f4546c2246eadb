// Sizes past 2 GiB, from the file table through the counting of members to the result
// lines: counted in 64 bits everywhere, and saturated only where a record field of fixed
// width stores them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/config.h"
#include "platform/fileops.h"
#include "processor/driver_sets.h"
#include "processor/dupdata.h"
#include "processor/pipeline_internal.h"
#include "processor/results.h"
#include "processor/results_fixture.h"
#include "processor/setstate.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::TempDir;
using test::writeFile;

void put16(std::string& bytes, unsigned value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& bytes, std::uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// A ZIP whose one member says it unpacks to `size` bytes (its packed data is the two
// bytes of an empty deflate stream; only the listing is read here).
std::string zipClaiming(const std::string& name, std::uint32_t size) {
    std::string local = "PK\x03\x04";
    put16(local, 20);
    put16(local, 0);  // flags
    put16(local, 8);  // deflated
    put16(local, 0);
    put16(local, (46 << 9) | (1 << 5) | 1);  // 1 January 2026
    put32(local, 0x12345678);
    put32(local, 2);
    put32(local, size);
    put16(local, static_cast<unsigned>(name.size()));
    put16(local, 0);
    local += name + std::string("\x03\x00", 2);
    std::string central = "PK\x01\x02";
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 8);
    put16(central, 0);
    put16(central, (46 << 9) | (1 << 5) | 1);
    put32(central, 0x12345678);
    put32(central, 2);
    put32(central, size);
    put16(central, static_cast<unsigned>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, 0);
    central += name;
    std::string end = "PK\x05\x06";
    put16(end, 0);
    put16(end, 0);
    put16(end, 1);
    put16(end, 1);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(local.size()));
    put16(end, 0);
    return local + central + end;
}

class Sizes : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        runState().nodeTag = "0001";
        config().archiverCount = 1;
        config().archiverExt[0] = "ZIP";
    }
    TempDir dir;
};

TEST_F(Sizes, TheFileTableTakesAnUploadPastFourGigabytesAtItsSize) {
    platform::makeDirectory(dir / "up");
    writeFile(dir / "up/HUGE.ZIP", "");
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 7;
    std::filesystem::resize_file(dir / "up/HUGE.ZIP", size);  // sparse: no room taken
    const std::vector<FileEntry> table = buildFileTable(1, dir / "up/", "*.*", {});
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].originalSize, static_cast<std::int64_t>(size));
    EXPECT_EQ(table[0].newSize, static_cast<std::int64_t>(size));
}

TEST_F(Sizes, AListedMemberPastTwoGigabytesCountsInFullAndIsStoredSaturated) {
    config().verboseLog = 1;
    const std::uint32_t claimed = 3500000000u;
    writeFile(dir / "BIG.ZIP", zipClaiming("BIG.DAT", claimed));
    FILE* dupData = std::tmpfile();
    ASSERT_NE(dupData, nullptr);
    setState().dupDataFile = dupData;
    pipeline::Level level;
    level.format = 0;
    level.fullName = dir / "BIG.ZIP";
    level.ext = "ZIP";
    FileEntry entry;
    entry.name = "BIG";
    entry.oldExt = entry.newExt = "ZIP";
    pipeline::countListing(level, entry);
    setState().dupDataFile = nullptr;
    EXPECT_EQ(entry.fileCount, 1);
    EXPECT_EQ(entry.totalBytes, static_cast<std::int64_t>(claimed));
    // The member record keeps its signed 32-bit size field: the largest value it holds.
    std::rewind(dupData);
    DupDataRecord record;
    ASSERT_EQ(readDupDataRecord(dupData, record), 1);
    EXPECT_EQ(record.name, "BIG.DAT");
    EXPECT_EQ(record.size, 2147483647);
    std::fclose(dupData);

    entry.result = 0;
    writeResultLines(entry);
    EXPECT_NE(logText().find("         Number of bytes:  3500000000\n"), std::string::npos)
        << logText();
}

}  // namespace
}  // namespace krv
