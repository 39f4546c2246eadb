// krv2 Batch runs and the board's own work directories: an upload is unpacked only in the
// archive work directory, which a relative setting places below the start directory;
// without room there the upload waits in its own directory, untouched, and nothing of
// ours is ever made beside it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// The names made in a directory (created or moved in) while it is watched: the kernel
// keeps the events until they are read, so a whole run is seen after it ended.
class DirectoryWatch {
  public:
    explicit DirectoryWatch(const std::string& directory) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~DirectoryWatch() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }

    std::vector<std::string> made() {
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    names_.push_back("(events lost)");
                else if (event->len > 0)
                    names_.push_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names_;
    }

  private:
    int fd_ = -1;
    int watch_ = -1;
    std::vector<std::string> names_;
};

class Krv2WorkDir : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        addSet();
    }
};

// The upload's own directory has room, the archive work directory has not: the upload
// is kept for a later run, as it was, and says why; nothing is unpacked beside it.
TEST_F(Krv2WorkDir, WithoutRoomInTheWorkDirectoryTheUploadWaitsUntouched) {
    fs::create_directory(dir + "SMALL");
    SmallDisk disk(dir + "SMALL", 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "a small file system cannot be mounted here";
    fs::create_directory(dir + "SMALL/WORK");
    set({"archiveWorkDir=" + dir + "SMALL/WORK/"});
    pack("zip -q", "UP/BIG.ZIP",
         {{"zeros.dat", std::string(6 * 1024 * 1024, '\0')}, {"readme.txt", "Read me\n"}});
    const std::string uploaded = readFile(dir + "UP/BIG.ZIP");
    DirectoryWatch watch(dir + "UP");
    ASSERT_TRUE(watch.watching());

    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      KEPT FOR A LATER RUN 'BIG.ZIP': no room to unpack in " + dir +
                                   "SMALL/WORK/ (needs 6,291,464 bytes, "))
        << text;
    EXPECT_FALSE(contains(text, "FAILURE")) << text;
    EXPECT_EQ(watch.made(), std::vector<std::string>{});
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"BIG.ZIP"});
    EXPECT_TRUE(readFile(dir + "UP/BIG.ZIP") == uploaded) << "the upload was changed";
    EXPECT_EQ(filesIn("SMALL/WORK"), std::vector<std::string>{});
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{});
}

// Work directories given relative to the start directory stay there while krv2 works in
// the upload's directory: the unpack happens in START/WORK/, never in UP/.
TEST_F(Krv2WorkDir, RelativeWorkDirectoriesAreTheStartDirectorys) {
    set({"archiveWorkDir=WORK/", "dataWorkDir=DATA/"});
    for (const char* sub : {"WORK", "DATA"}) fs::create_directory(dir + sub);
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    DirectoryWatch upload(dir + "UP");
    DirectoryWatch work(dir + "WORK");
    DirectoryWatch data(dir + "DATA");
    ASSERT_TRUE(upload.watching() && work.watching() && data.watching());

    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'GOOD.ZIP'\r\n")) << log();
    // Only the repacked archive, as it takes the upload's place.
    for (const std::string& name : upload.made()) EXPECT_EQ(name, "GOOD.ZIP");
    const auto holds = [](const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::vector<std::string> unpacked = work.made();
    EXPECT_TRUE(holds(unpacked, "$FFFF")) << testing::PrintToString(unpacked);
    const std::vector<std::string> logged = data.made();
    EXPECT_TRUE(holds(logged, "$LOGFFFF")) << testing::PrintToString(logged);
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
