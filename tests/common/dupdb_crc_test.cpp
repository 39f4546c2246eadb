// The shared CRC-32: known values, agreement with the byte-at-a-time table, and the
// file routine's limits, block sizes and sharing.
#include "common/dupdb_crc.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace krv {
namespace {

// The table loop the formats were defined with, kept here as the reference.
std::uint32_t referenceCrc(const std::string& bytes, std::uint32_t previous = 0) {
    // The table is built once, on the first call, and kept for later ones. 0xEDB88320 is the
    // CRC-32 polynomial in reflected form, which is why the loops shift right and take the low bit
    // first.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting the earlier result undoes its final inversion, so a finished CRC can be passed
    // back in to go on where it stopped. The default 0 becomes the usual all-ones start.
    std::uint32_t crc = ~previous;
    for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes on each run and
// a failure can be repeated.
std::string randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32Bytes(""), 0x00000000u);
    EXPECT_EQ(crc32Bytes("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32Bytes("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(crc32Bytes(std::string(32, '\0')), 0x190A55ADu);
}

TEST(Crc32, AgreesWithTheTableAtEveryLengthAndSplit) {
    const std::string data = randomBytes(5000, 7);
    // The lengths sit on and beside 16, 64 and 256, where code that works in blocks changes over
    // to its handling of the remainder.
    for (std::size_t length :
         {1u, 2u, 3u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 4095u, 5000u}) {
        const std::string part = data.substr(0, length);
        EXPECT_EQ(crc32Bytes(part), referenceCrc(part)) << length;
    }
    // Continuing an earlier result equals one pass over the whole.
    for (std::size_t split : {0u, 1u, 7u, 1000u, 4999u, 5000u}) {
        // Split 0 starts from the CRC of nothing, which is 0. Split 5000 passes an empty second
        // piece, which must hand the earlier result back unchanged.
        const std::uint32_t first = crc32Bytes(data.substr(0, split));
        EXPECT_EQ(crc32Bytes(data.substr(split), first), referenceCrc(data)) << split;
    }
}

TEST(Crc32, LongBuffersAtAnyAlignmentAndLength) {
    // Long buffers take the wide folding path: check the window edges and misalignment.
    const std::string data = randomBytes(70000, 5);
    for (std::size_t offset : {0u, 1u, 3u, 8u, 17u, 31u}) {
        // The largest offset and length reach 31 + 69000 = 69031, inside the 70000 bytes, so
        // substr never cuts a part short.
        for (std::size_t length : {1023u, 1024u, 1025u, 1279u, 1280u, 1281u, 4096u + 7u, 69000u}) {
            const std::string part = data.substr(offset, length);
            EXPECT_EQ(crc32Bytes(part), referenceCrc(part)) << offset << "+" << length;
        }
    }
    // Continued from every kind of earlier result, long pieces after short ones.
    const std::string head = data.substr(0, 5), body = data.substr(5, 3000);
    EXPECT_EQ(crc32Bytes(body, crc32Bytes(head)), referenceCrc(head + body));
    const std::string zeros(2048, '\0');
    // Zero bytes show whether the earlier result is really taken in. With 0xFFFFFFFF the inverted
    // start is 0, zeros leave it at 0, and the result is 0xFFFFFFFF again.
    for (std::uint32_t previous : {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0xCBF43926u}) {
        EXPECT_EQ(crc32Bytes(zeros, previous), referenceCrc(zeros, previous)) << previous;
    }
}

TEST(FileCrc32, LimitsAndBlockSizes) {
    test::TempDir dir;
    const std::string data = randomBytes(100000, 11);
    const std::string path = dir / "DATA.BIN";
    test::writeFile(path, data);

    // A limit of zero or below means the whole file, and one past the end stops at the end of the
    // file: 100001 covers 100000 bytes.
    struct Case {
        std::int64_t limit;
        std::size_t covered;
    } cases[] = {
        {0, data.size()},      {-5, data.size()},        {1, 1},
        {8192, 8192},          {99999, 99999},           {100000, data.size()},
        {100001, data.size()}, {1LL << 40, data.size()},
    };
    for (const Case& c : cases) {
        const std::uint32_t expected = referenceCrc(data.substr(0, c.covered));
        EXPECT_EQ(fileCrc32(path, c.limit), expected) << c.limit;
        // A block of 7 leaves 5 bytes over from 100000, and 65536 gives one full block and one of
        // 34464, so short last reads are covered too. The limit must hold even where it ends
        // inside a block.
        for (std::size_t block : {1u, 7u, 8192u, 65536u}) {
            std::vector<std::uint8_t> buffer(block);
            EXPECT_EQ(fileCrc32(path, c.limit, buffer), expected) << c.limit << " in " << block;
        }
    }
}

// Zero is also the true CRC of an empty file, so a caller cannot tell that case from a failure by
// the value alone.
TEST(FileCrc32, EmptyMissingAndUnopenableFilesGiveZero) {
    test::TempDir dir;
    test::writeFile(dir / "EMPTY", "");
    EXPECT_EQ(fileCrc32(dir / "EMPTY"), 0u);
    EXPECT_EQ(fileCrc32(dir / "MISSING"), 0u);
    EXPECT_EQ(fileCrc32(dir.path()), 0u);  // a directory
    std::vector<std::uint8_t> none;
    test::writeFile(dir / "DATA", "123456789");
    // With a caller's buffer of no bytes nothing can be read, so the result is 0 although the file
    // has content.
    EXPECT_EQ(fileCrc32(dir / "DATA", 0, none), 0u);
    EXPECT_EQ(fileCrc32(dir / "data"), 0xCBF43926u);  // found ignoring case
}

TEST(FileCrc32, GivesZeroWhileAnotherProcessHasTheFileOpen) {
    test::TempDir dir;
    const std::string path = dir / "MAIN.DB";
    test::writeFile(path, "123456789");
    // A node keeps the main file open for update with deny-none sharing.
    test::OtherProcess node(
        [&] { return platform::openFile(path, "rb+", platform::Share::DenyNone); });
    // Without the other process really holding the file, the 0 expected next would prove nothing
    // about sharing.
    ASSERT_TRUE(node.holding());
    EXPECT_EQ(fileCrc32(path), 0u);
    node.finish();
    EXPECT_EQ(fileCrc32(path), 0xCBF43926u);
}

}  // namespace
}  // namespace krv
