// Records, stamps, ordering, groups, the index layout and the age in months.
#include "common/dupdb.h"

#include <gtest/gtest.h>

#include <string>

namespace krv {
namespace {

// Gives the bytes in the order they are stored, so the expected strings read like a dump of the
// file. The loop variable is unsigned because a negative char would index outside the digits.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(DupRecord, EncodesFieldByFieldLittleEndian) {
    std::string bytes;
    // The record takes 4 + 4 + 2 = 10 bytes without padding. The size is stored in two's
    // complement, so -2 becomes FFFFFFFE and its low byte comes first.
    encodeDupRecord({0x11223344, -2, 0xABCD}, bytes);
    EXPECT_EQ(hex(bytes),
              "44332211"
              "feffffff"
              "cdab");

    DupRecord back;
    ASSERT_TRUE(decodeDupRecord(bytes, 0, back));
    EXPECT_EQ(back, (DupRecord{0x11223344, -2, 0xABCD}));
    // The pending flag is bit 0 of the stamp, and 0xABCD is odd.
    EXPECT_TRUE(back.pending());
}

TEST(DupRecord, DecodeRefusesAShortRecord) {
    // With 19 bytes, offset 9 leaves exactly the 10 a record needs and offset 10 leaves 9. Offset
    // 25 lies past the end, where a plain size - offset in unsigned arithmetic would wrap to a
    // huge value. The record starts as {1, 2, 3} so that the good decode visibly overwrites it.
    std::string bytes(19, '\0');
    DupRecord record{1, 2, 3};
    EXPECT_TRUE(decodeDupRecord(bytes, 9, record));
    EXPECT_FALSE(decodeDupRecord(bytes, 10, record));
    EXPECT_FALSE(decodeDupRecord(bytes, 25, record));
    EXPECT_EQ(record, (DupRecord{}));  // the one good decode, untouched since
}

TEST(DupRecord, StampsKeepYearAndMonthAndOnlyThePendingFlag) {
    // A stamp is laid out like a DOS date: years since 1980 from bit 9 up, the month in bits 5 to
    // 8. 1998 and March give 18 * 512 + 3 * 32 = 0x2460, and the pending flag makes it 0x2461.
    EXPECT_EQ(makeDupStamp(1998, 3, false), (18 << 9) | (3 << 5));
    EXPECT_EQ(makeDupStamp(1998, 3, true), (18 << 9) | (3 << 5) | 1);
    // A DOS date of 31 March 1998: the day is dropped, the flag takes its place.
    const std::uint16_t dosDate = (18 << 9) | (3 << 5) | 31;
    EXPECT_EQ(dupStampFromDosDate(dosDate, false), (18 << 9) | (3 << 5));
    EXPECT_EQ(dupStampFromDosDate(dosDate, true), (18 << 9) | (3 << 5) | 1);
    // Day 31 has bit 0 set, so a stamp that kept the day bits would read as pending.
    EXPECT_FALSE((DupRecord{0, 0, dupStampFromDosDate(dosDate, false)}).pending());
}

TEST(DupRecord, CompiledOrderIsUnsignedCrcThenSignedSize) {
    // The extreme values are chosen so that a wrong signedness turns the answer round. As a size,
    // 0x80000000 is -2147483648 and sorts before 1; as a crc it sorts after 0x7FFFFFFF. The last
    // two cases differ in the stamp alone and are not less either way, so the order treats them as
    // equal.
    struct Case {
        DupRecord a, b;
        bool less;
    } cases[] = {
        {{0x7FFFFFFF, 0, 0}, {0x80000000, 0, 0}, true},  // crc compared unsigned
        {{0xFFFFFFFF, 0, 0}, {0x00000001, 0, 0}, false},
        {{5, 10, 0}, {5, 11, 0}, true},
        {{5, static_cast<std::int32_t>(0x80000000), 0}, {5, 1, 0}, true},  // size signed
        {{5, 1, 0}, {5, -1, 0}, false},
        {{5, 7, 0}, {5, 7, 1}, false},  // the stamp takes no part
        {{5, 7, 1}, {5, 7, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dupRecordLess(c.a, c.b), c.less) << c.a.crc << "/" << c.a.size;
    }
    EXPECT_TRUE(sameFingerprint({5, 7, 0}, {5, 7, 1}));
    EXPECT_FALSE(sameFingerprint({5, 7, 0}, {5, 8, 0}));
}

TEST(DupIndexLayout, GroupsAndSizesOfBothKinds) {
    // The normal group is crc >> 24 and the high-performance one crc >> 21. The pairs 0x00FFFFFF
    // and 0x01000000, and 0x001FFFFF and 0x00200000, are the last crc of group 0 and the first of
    // group 1.
    struct Case {
        std::uint32_t crc;
        bool highPerf;
        std::uint32_t group;
    } cases[] = {
        {0x00000000, false, 0},   {0x00FFFFFF, false, 0},   {0x01000000, false, 1},
        {0xFFFFFFFF, false, 255}, {0x001FFFFF, true, 0},    {0x00200000, true, 1},
        {0xFFFFFFFF, true, 2047}, {0x80000000, true, 1024}, {0x80000000, false, 128},
    };
    for (const Case& c : cases) EXPECT_EQ(groupOf(c.crc, c.highPerf), c.group) << c.crc;
    // The length is 4 bytes of signature, 4 per entry and a 12-byte trailer: 4 + 256 * 4 + 12 =
    // 1040, and 4 + 2048 * 4 + 12 = 8208. The trailer offset is the same sum without the 12.
    EXPECT_EQ(indexFileLength(false), 1040);
    EXPECT_EQ(indexFileLength(true), 8208);
    EXPECT_EQ(indexTrailerOffset(256), 1028);
    EXPECT_EQ(indexTrailerOffset(2048), 8196);
}

TEST(DupIndexLayout, RoundTripsAndRejectsWrongSignatureOrLength) {
    DupIndex index;
    index.groupStart.assign(256, 4);
    // Entries 201 to 255 stay at 4, below entry 200, which no built index would have. Encoding and
    // decoding carry the values as they are and do not check their order.
    index.groupStart[200] = 14;
    index.compiledLength = 24;
    index.indexCrc = 0xA1B2C3D4;
    index.mainCrc = 0x01020304;
    const std::string bytes = encodeDupIndexFile(index);
    ASSERT_EQ(bytes.size(), 1040u);
    EXPECT_EQ(bytes.substr(0, 4), "DB02");
    // The body is the file without its two CRCs: 4 + 1024 + 4 = 1032 bytes. It is the part the
    // index CRC is taken over.
    EXPECT_EQ(encodeDupIndexBody(index), bytes.substr(0, 1032));
    // The trailer holds compiledLength (24 is 0x18), then the index CRC, then the main CRC, each
    // low byte first.
    EXPECT_EQ(hex(bytes.substr(1028)),
              "18000000"
              "d4c3b2a1"
              "04030201");

    DupIndex back;
    ASSERT_EQ(decodeDupIndex(bytes, 256, back), kDupIndexOk);
    EXPECT_EQ(back.groupStart, index.groupStart);
    EXPECT_EQ(back.compiledLength, 24);
    EXPECT_EQ(back.indexCrc, index.indexCrc);
    EXPECT_EQ(back.mainCrc, index.mainCrc);

    // The other kind's length is refused: nothing in the file tells the kind.
    EXPECT_EQ(decodeDupIndex(bytes, 2048, back), kDupIndexBadLength);
    EXPECT_EQ(decodeDupIndex(bytes.substr(0, 1039), 256, back), kDupIndexBadLength);
    EXPECT_EQ(decodeDupIndex(bytes + "x", 256, back), kDupIndexBadLength);
    std::string damaged = bytes;
    damaged[3] = '3';
    EXPECT_EQ(decodeDupIndex(damaged, 256, back), kDupIndexBadSignature);
    // Two bytes are wrong in length as well, but the signature is judged first.
    EXPECT_EQ(decodeDupIndex("DB", 256, back), kDupIndexBadSignature);
}

TEST(RecordAge, CountsWholeMonthsRoundingUpFromTheSixteenth) {
    const std::uint16_t march1998 = makeDupStamp(1998, 3, false);
    // The age is the difference in months, plus one when the run day is more than 15 above the
    // stamp's day. A stamp without the flag has day 0, so 15 May gives 2 and 16 May gives 3. For
    // 1980-01 against 22 December 2026 it is 46 * 12 + 11 + 1 = 564. With a full date of 31 March,
    // 1 May is 30 days below, which takes one month off: 2 - 1 = 1. Results below zero become 0.
    struct Case {
        std::uint16_t stamp;
        int year, month, day;
        int months;
    } cases[] = {
        {march1998, 1998, 5, 15, 2},
        {march1998, 1998, 5, 16, 3},
        {makeDupStamp(1998, 3, true), 1998, 5, 16, 2},  // the flag counts as day 1
        {makeDupStamp(1998, 3, true), 1998, 5, 17, 3},
        {march1998, 1998, 3, 1, 0},
        {makeDupStamp(1998, 7, false), 1998, 5, 20, 0},  // in the future
        {makeDupStamp(2010, 1, false), 1998, 5, 31, 0},
        {makeDupStamp(1997, 12, false), 1998, 6, 20, 7},  // purge at 6 removes it
        {makeDupStamp(1998, 1, false), 1998, 6, 20, 6},   // and keeps this one
        {makeDupStamp(1999, 12, false), 2000, 1, 1, 1},   // across the century
        {makeDupStamp(1980, 1, false), 2026, 12, 22, 564},
        // Full DOS dates: the day takes part, in both directions.
        {static_cast<std::uint16_t>((18 << 9) | (3 << 5) | 31), 1998, 5, 1, 1},
        {static_cast<std::uint16_t>((18 << 9) | (3 << 5) | 31), 1998, 4, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recordAgeMonths(c.stamp, c.year, c.month, c.day), c.months)
            << std::hex << c.stamp << std::dec << " on " << c.year << "-" << c.month << "-"
            << c.day;
    }
}

}  // namespace
}  // namespace krv
