// The dup data work file of an upload: where it lives, that it starts empty whatever an
// earlier run left under its name, the removal of a node's leftovers, and the counts
// kept from listings in uploads.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/config.h"
#include "platform/fileops.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class DupData : public ::testing::Test {
  protected:
    void SetUp() override {
        runState() = RunState{};
        config() = ConfigRecord{};
    }
    void TearDown() override {
        runState() = RunState{};
        config() = ConfigRecord{};
    }
    TempDir dir;
};

TEST_F(DupData, OnePathForTheDriverAndThePostProcessing) {
    config().dataWorkDir = "/bbs/DATA";  // with or without its trailing '/'
    runState().nodeTag = "001A";
    runState().workNode = 0x1A;
    const struct {
        const char* name;
        const char* oldExt;
        const char* path;
    } cases[] = {
        {"GAME.ZIP", "ZIP", "/bbs/DATA/$DAT001A/GAME.ZIP"},  // before the name is cut
        {"GAME", "ZIP", "/bbs/DATA/$DAT001A/GAME.ZIP"},      // after
        {"README", "", "/bbs/DATA/$DAT001A/README."},
    };
    for (const auto& c : cases) {
        FileEntry entry;
        entry.name = c.name;
        entry.oldExt = c.oldExt;
        EXPECT_EQ(dupDataFilePath(entry), c.path) << c.name;
        config().dataWorkDir = "/bbs/DATA/";
        EXPECT_EQ(dupDataFilePath(entry), c.path) << c.name;
        config().dataWorkDir = "/bbs/DATA";
    }
}

TEST_F(DupData, EachUploadStartsEmptyAndTheNodesLeftoversGo) {
    const std::string path = dir / "NEW.ZIP";
    // What a set that ended early left under the same name.
    writeFile(path, encodeDupDataRecord({"OLD.TXT", 0x12345678, 99, 0}));
    FILE* file = createDupDataFile(path);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(writeDupDataRecord(file, {"NEW.TXT", 0x9ABCDEF0, 5, 0}), 0);
    std::rewind(file);
    DupDataRecord read;
    ASSERT_EQ(readDupDataRecord(file, read), 1);
    EXPECT_EQ(read.name, "NEW.TXT");
    EXPECT_EQ(readDupDataRecord(file, read), 0);
    std::fclose(file);
    EXPECT_EQ(readFile(path).size(), std::size_t(kDupDataRecordSize));

    writeFile(dir / "OTHER.ARJ", "x");
    writeFile(dir / ".HIDDEN", "x");
    EXPECT_EQ(removeStaleDupData(dir.path()), 3);
    EXPECT_FALSE(platform::fileExists(path));
    EXPECT_FALSE(platform::fileExists(dir / ".HIDDEN"));
    EXPECT_EQ(removeStaleDupData(dir / "NONE"), 0);
}

TEST(DupDataCounts, TotalsStopAtTheirLimits) {
    constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    std::int32_t count = max32 - 1;
    addSaturating(count, 1);
    EXPECT_EQ(count, max32);
    addSaturating(count, 1);
    EXPECT_EQ(count, max32);
    std::int32_t total = 10;
    addSaturating(total, std::int64_t(1) << 40);
    EXPECT_EQ(total, max32);
    std::int64_t bytes = max64 - 5;
    addSaturating(bytes, max64);  // a ZIP64 size from a hostile listing
    EXPECT_EQ(bytes, max64);
    std::int64_t low = std::numeric_limits<std::int64_t>::min() + 1;
    addSaturating(low, -7);
    EXPECT_EQ(low, std::numeric_limits<std::int64_t>::min());
    std::int32_t plain = 5;
    addSaturating(plain, -2);
    EXPECT_EQ(plain, 3);
}

}  // namespace
}  // namespace krv
