// The disk log rotated as docs/examples/krv.logrotate says: renamed while nodes run,
// nothing lost and nothing written twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "integration/krv2_fixture.h"
#include "platform/file.h"

namespace krv::test {
namespace {

class DiskLogRotation : public Krv2Fixture {
  protected:
    // The example with this test's disk log in place of the sample path.
    std::string rotateConfig() {
        std::string text = readFile(std::string(KRV_SOURCE_DIR) + "/docs/examples/krv.logrotate");
        const std::string sample = "/bbs/krv/KRV.LOG";
        const std::size_t at = text.find(sample + " {");
        EXPECT_NE(at, std::string::npos);
        text.replace(at, sample.size(), dir + "KRV.LOG");
        writeFile(dir + "krv.logrotate", text);
        return dir + "krv.logrotate";
    }
    void rotate() {
        const RunResult r =
            runProgram({"logrotate", "-f", "-s", dir + "logrotate.state", rotateConfig()}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
};

TEST_F(DiskLogRotation, RenamedBetweenAndDuringRunsLosesNothing) {
    if (runProgram({"sh", "-c", "command -v logrotate"}).exitCode != 0)
        GTEST_SKIP() << "logrotate is not installed (scripts/setup.sh installs it)";
    addSet();
    pack("zip -q", "UP/FIRST.ZIP", someMembers("a"));
    ASSERT_EQ(krv2("-MB").exitCode, 0);

    // A node in the middle of appending its run log holds the disk log open; it finishes
    // its lines in the renamed file.
    FILE* node = platform::openFile(dir + "KRV.LOG", "at", platform::Share::DenyWrite);
    ASSERT_NE(node, nullptr);
    rotate();
    std::fputs("   KRV exited with errorlevel 7\n", node);
    std::fclose(node);

    pack("zip -q", "UP/SECOND.ZIP", someMembers("b"));
    ASSERT_EQ(krv2("-MB").exitCode, 0);
    const std::string old = readFile(dir + "KRV.LOG.1");
    const std::string current = log();
    EXPECT_TRUE(contains(old, "Processed successfully 'FIRST.ZIP'")) << old;
    EXPECT_TRUE(old.ends_with("   KRV exited with errorlevel 7\r\n")) << old;
    EXPECT_FALSE(contains(old, "SECOND.ZIP"));
    EXPECT_TRUE(contains(current, "Processed successfully 'SECOND.ZIP'")) << current;
    EXPECT_FALSE(contains(current, "FIRST.ZIP"));
    EXPECT_TRUE(current.starts_with("KRV/2 2.27")) << current;
    EXPECT_TRUE(current.ends_with("KRV exited with errorlevel 0\r\n"));

    // The next rotation compresses the older one and keeps the newest plain.
    rotate();
    EXPECT_TRUE(std::filesystem::exists(dir + "KRV.LOG.2.gz"));
    EXPECT_EQ(readFile(dir + "KRV.LOG.1"), current);
}

}  // namespace
}  // namespace krv::test
