// Listing an archive reads it through one window: the work per member stays in memory
// instead of a seek back and a block read for each, and listings of several archives
// at once keep their places apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/formats.h"
#include "formats_fixtures.h"

namespace krv {
namespace {

using test::Listed;
using test::TempDir;

// A stream over a file that counts the reads and the moves it is asked for.
struct Counted {
    FILE* file = nullptr;
    int reads = 0;
    int seeks = 0;
};

ssize_t countedRead(void* cookie, char* buffer, size_t size) {
    auto* c = static_cast<Counted*>(cookie);
    ++c->reads;
    return static_cast<ssize_t>(std::fread(buffer, 1, size, c->file));
}

int countedSeek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<Counted*>(cookie);
    // A question where the stream is (what ftello asks of such a stream) moves nothing.
    if (whence != SEEK_CUR || *offset != 0) ++c->seeks;
    if (fseeko(c->file, *offset, whence) != 0) return -1;
    *offset = ftello(c->file);
    return 0;
}

int countedClose(void* cookie) {
    return std::fclose(static_cast<Counted*>(cookie)->file);
}

FILE* openCounted(const std::string& path, Counted& counted) {
    counted.file = std::fopen(path.c_str(), "rb");
    if (counted.file == nullptr) return nullptr;
    return fopencookie(&counted, "rb", {countedRead, nullptr, countedSeek, countedClose});
}

std::int64_t lengthOf(const std::string& path) {
    return static_cast<std::int64_t>(test::readFile(path).size());
}

// Many small members, so that a cost per member shows beside the cost per block.
constexpr int kMembers = 600;

void makeMembers(const TempDir& dir) {
    for (int i = 0; i < kMembers; ++i) {
        test::writeFile(
            dir / ("M" + std::to_string(i) + ".TXT"),
            "member " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'));
    }
}

TEST(ListingWindow, MembersAreReadWithoutASeekAndReadEach) {
    TempDir dir;
    makeMembers(dir);
    struct Case {
        const char* format;
        const char* archive;
        std::vector<std::string> command;
        int endResult;
    };
    const std::vector<Case> cases = {
        {"ZIP", "T.ZIP", {"sh", "-c", "zip -q -X T.ZIP M*.TXT"}, kMemberCentralDirectory},
        {"ARJ", "T.ARJ", {"sh", "-c", "arj a -y T.ARJ M*.TXT >/dev/null"}, kMemberEnd},
        {"ARC", "T.ARC", {"sh", "-c", "arc a T.ARC M*.TXT >/dev/null"}, kMemberEnd},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::runTool(c.command, dir.path())) << c.format;
        const std::string path = dir / c.archive;
        Counted counted;
        FILE* stream = openCounted(path, counted);
        ASSERT_NE(stream, nullptr) << c.format;
        const std::vector<Listed> listed =
            test::listStream(stream, lengthOf(path), c.format, c.format);
        std::fclose(stream);
        ASSERT_EQ(listed.size(), static_cast<std::size_t>(kMembers) + 1) << c.format;
        EXPECT_EQ(listed.back().result, c.endResult) << c.format;
        // A few dozen block reads for the whole archive, never one per member.
        EXPECT_LT(counted.reads, kMembers / 10) << c.format;
        EXPECT_LT(counted.seeks, kMembers / 10) << c.format;

        // The pre-screen goes through the archive the same way.
        stream = openCounted(path, counted = Counted{});
        ASSERT_NE(stream, nullptr);
        MemberRecord member;
        std::int64_t total = 0;
        const int screened =
            prescreenStream(stream, lengthOf(path), c.format, c.format, total, member);
        std::fclose(stream);
        EXPECT_GE(screened, 0) << c.format;
        EXPECT_GT(total, 0) << c.format;
        EXPECT_LT(counted.reads + counted.seeks, kMembers / 5) << c.format;
    }
}

TEST(ListingWindow, ListingsTakenTurnAboutKeepTheirPlaces) {
    TempDir dir;
    makeMembers(dir);
    ASSERT_TRUE(test::runTool(
        {"sh", "-c", "zip -q -X A.ZIP M1*.TXT && arj a -y B.ARJ M2*.TXT >/dev/null"}, dir.path()));
    auto alone = [&](const std::string& name, const std::string& format) {
        FILE* f = std::fopen((dir / name).c_str(), "rb");
        auto out = test::listStream(f, lengthOf(dir / name), format, format);
        std::fclose(f);
        return out;
    };
    const std::vector<Listed> a = alone("A.ZIP", "ZIP");
    const std::vector<Listed> b = alone("B.ARJ", "ARJ");
    ASSERT_GT(a.size(), 100u);
    ASSERT_GT(b.size(), 100u);

    // Two streams of each archive, read a member at a time in turn.
    struct Open {
        FILE* stream;
        std::string format;
        std::int64_t length;
        const std::vector<Listed>* expected;
        std::size_t at = 0;
        bool done = false;
    };
    std::vector<Open> open;
    for (int copy = 0; copy < 2; ++copy) {
        open.push_back(
            {std::fopen((dir / "A.ZIP").c_str(), "rb"), "ZIP", lengthOf(dir / "A.ZIP"), &a});
        open.push_back(
            {std::fopen((dir / "B.ARJ").c_str(), "rb"), "ARJ", lengthOf(dir / "B.ARJ"), &b});
    }
    for (bool any = true; any;) {
        any = false;
        for (Open& o : open) {
            if (o.done) continue;
            any = true;
            MemberRecord member;
            const int r = readNextMember(o.stream, o.format, o.length, o.format, member);
            ASSERT_LT(o.at, o.expected->size());
            const Listed& want = (*o.expected)[o.at++];
            EXPECT_EQ(r, want.result) << o.format << " member " << o.at;
            EXPECT_EQ(member.memberName, want.name) << o.format << " member " << o.at;
            if (r == kMemberRead) {
                EXPECT_EQ(member.memberCrc, want.crc) << o.format << " member " << o.at;
            }
            o.done = r != kMemberRead;
        }
    }
    for (Open& o : open) {
        EXPECT_EQ(o.at, o.expected->size());
        std::fclose(o.stream);
    }
}

}  // namespace
}  // namespace krv
