// krv2 run headless where the end of an upload's road is blocked: a destination that
// does not take the upload yet, a failure name that is taken, a disk that fills up. No
// upload is lost, failed for what is not its fault, or left unpublished for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krv2Dispose : public Krv2Fixture {
  protected:
    // The process data records: name and flags.
    std::vector<std::pair<std::string, int>> records() {
        const std::string bytes = readFile(pdt);
        std::vector<std::pair<std::string, int>> out;
        for (std::size_t at = 0; at + 20 <= bytes.size(); at += 20)
            out.emplace_back(std::string(bytes.c_str() + at),
                             static_cast<unsigned char>(bytes[at + 19]));
        return out;
    }
};

TEST_F(Krv2Dispose, AnUploadThatCannotBeMovedIsMovedByTheNextRunWithoutATest) {
    addSet();
    set({"insertNoDescLine=1"});
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    // The destination does not take it: a file of that name is already there.
    writeFile(dir + "DEST/GOOD.ZIP", "an earlier file of that name");

    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    std::string text = log();
    EXPECT_TRUE(contains(text,
                         "      Processed successfully 'GOOD.ZIP', NOT MOVED (a file of "
                         "that name is already in " +
                             upper(dir) + "DEST/): a later run moves it\r\n"))
        << text;
    EXPECT_EQ(readFile(dir + "DEST/GOOD.ZIP"), "an earlier file of that name");
    const std::string passed = readFile(dir + "UP/GOOD.ZIP");
    ASSERT_FALSE(passed.empty());
    EXPECT_TRUE(contains(readFile(dir + "LISTS/UP.BBS"), "GOOD.ZIP"));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].first, "GOOD.ZIP");
    EXPECT_EQ(records()[0].second, 0x08);  // waiting for its move

    // Still in the way: the next run says so and tests nothing.
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MB");
    text = log();
    EXPECT_TRUE(contains(text,
                         "      Still not moved 'GOOD.ZIP' (a file of that name is already "
                         "in " +
                             upper(dir) + "DEST/): a later run tries again\r\n"))
        << text;
    EXPECT_FALSE(contains(text, "Processed successfully")) << text;

    // Once the sysop has cleared the way, the next run publishes it as it passed.
    fs::remove(dir + "DEST/GOOD.ZIP");
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();  // no new file in the set
    text = log();
    EXPECT_TRUE(contains(text, "      Moved 'GOOD.ZIP' to " + upper(dir) + "DEST/")) << text;
    EXPECT_FALSE(contains(text, "Processed successfully")) << text;
    EXPECT_EQ(readFile(dir + "DEST/GOOD.ZIP"), passed);
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{});
    EXPECT_TRUE(contains(readFile(dir + "LISTS/DEST.BBS"), "GOOD.ZIP"));
    EXPECT_FALSE(contains(readFile(dir + "LISTS/UP.BBS"), "GOOD.ZIP"));
    // The pack at the end of the run has dropped the record of the upload that left.
    EXPECT_TRUE(records().empty());
    expectNoWorkLeft();
}

TEST_F(Krv2Dispose, TwoUploadsWithTheSameFailureNameAreBothRenamedAndKept) {
    addSet();
    writeFile(dir + "UP/ZERO.TXT", "plain text, no archive");
    writeFile(dir + "UP/ZERO.ZIP", "not a zip either");
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"ZERO.UN1", "ZERO.UNK"}));
    EXPECT_EQ(readFile(dir + "UP/ZERO.UNK") + readFile(dir + "UP/ZERO.UN1"),
              "plain text, no archivenot a zip either");
    const std::string text = log();
    EXPECT_TRUE(contains(text, "ZERO.UNK is taken: 'ZERO.ZIP' renamed to ZERO.UN1 instead\r\n"))
        << text;
    expectNoWorkLeft();
}

class Krv2FullDisk : public Krv2Dispose {
  protected:
    void SetUp() override {
        Krv2Dispose::SetUp();
        // The upload directory and the archive work directory share a small disk; the
        // upload unpacks to more than it holds.
        fs::create_directory(dir + "SMALL");
        disk = std::make_unique<SmallDisk>(dir + "SMALL", 4 * 1024 * 1024);
        if (!disk->mounted()) GTEST_SKIP() << "a small file system cannot be mounted here";
        fs::create_directory(dir + "SMALL/UP");
        fs::create_directory(dir + "SMALL/WORK");
        set({"archiveWorkDir=" + dir + "SMALL/WORK/", "passedSemaphore=" + dir + "PASSED",
             "failedSemaphore=" + dir + "FAILED"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "SMALL/UP/",
                "sourceList=" + dir + "LISTS/UP.BBS", "destDir=" + dir + "DEST/",
                "destList=" + dir + "LISTS/DEST.BBS"});
        pack("zip -q", "SMALL/UP/BIG.ZIP",
             {{"zeros.dat", std::string(6 * 1024 * 1024, '\0')}, {"readme.txt", "Read me\n"}});
        uploaded = readFile(dir + "SMALL/UP/BIG.ZIP");
    }
    void TearDown() override {
        disk.reset();
        Krv2Dispose::TearDown();
    }
    std::unique_ptr<SmallDisk> disk;
    std::string uploaded;
};

TEST_F(Krv2FullDisk, AnUploadIsNeverFailedForLackOfRoom) {
    // Batch: kept where it was, unrenamed and unrecorded, and the log says what ran out.
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    std::string text = log();
    EXPECT_TRUE(contains(text, "      KEPT FOR A LATER RUN 'BIG.ZIP': no room to unpack in " + dir +
                                   "SMALL/WORK/ (needs 6,291,464 bytes, "))
        << text;
    EXPECT_FALSE(contains(text, "FAILURE")) << text;
    EXPECT_EQ(filesIn("SMALL/UP"), std::vector<std::string>{"BIG.ZIP"});
    EXPECT_EQ(readFile(dir + "SMALL/UP/BIG.ZIP"), uploaded);
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(contains(readFile(dir + "LISTS/DEST.BBS"), "BIG"));

    // On line it fails (it has not passed), with a reason, and stays as it was.
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MU", {"-L", "-F" + dir + "SMALL/UP/BIG.ZIP"});
    EXPECT_EQ(r.exitCode, 13) << r.err << log();
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
    EXPECT_FALSE(fs::exists(dir + "PASSED"));
    EXPECT_TRUE(contains(log(), "KEPT FOR A LATER RUN 'BIG.ZIP': no room to unpack")) << log();
    EXPECT_EQ(readFile(dir + "SMALL/UP/BIG.ZIP"), uploaded);

    // With room again the next run takes it and it passes.
    ASSERT_TRUE(disk->resize(64 * 1024 * 1024));
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'BIG.ZIP'\r\n")) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"BIG.ZIP"});
    expectNoWorkLeft();
}

TEST_F(Krv2FullDisk, ATesterThatFillsTheDiskNeverDeletesTheUpload) {
    fs::remove(dir + "SMALL/UP/BIG.ZIP");
    pack("zip -q", "SMALL/UP/SMALL.ZIP", someMembers("small"));
    const std::string small = readFile(dir + "SMALL/UP/SMALL.ZIP");
    // The tester writes into the unpack directory until the disk is full, and fails; a
    // judged virus would be deleted.
    set({"virusDisposition=0", "testerCommand[0]=dd if=/dev/zero of=FILL bs=65536 count=200",
         "testerRunTime[0]=3", "testerErrorlevel[0]=0"});
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text,
                         "      KEPT FOR A LATER RUN 'SMALL.ZIP': no room for the "
                         "virus/file checking"))
        << text;
    EXPECT_FALSE(contains(text, "DELETED")) << text;
    EXPECT_EQ(readFile(dir + "SMALL/UP/SMALL.ZIP"), small);
    EXPECT_TRUE(records().empty());
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
