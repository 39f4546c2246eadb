// The BBS ads database in its current and older forms, and its trailer check.
#include "common/adsdb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/dupdb_bytes.h"
#include "common/dupdb_crc.h"
#include "support/test_support.h"

namespace krv {
namespace {

using namespace std::string_literals;

// Checks the ads database codec against bytes put together by hand. The helper writes a record as
// six little-endian bytes, four of CRC and two of low size, and the tests set a signature before
// such records to make current, old-form, cut and damaged files. A fixed list of three records is
// both the input and the expected output, so the order kept by encoder and parsers is checked too.
// The trailer check takes a path, so its cases go through a temporary directory.
std::string records(const std::vector<AdRecord>& ads) {
    std::string out;
    for (const AdRecord& ad : ads) {
        appendLe32(out, ad.crc);
        appendLe16(out, ad.sizeLow);
    }
    return out;
}

// Out of sorted order, with two records sharing a CRC: a codec that sorted the list or dropped one
// of them would fail the comparisons by index.
const std::vector<AdRecord> kThree = {{0x22222222, 7}, {0x11111111, 40}, {0x11111111, 30}};

TEST(AdsDatabase, EmptyDatabaseIsTheSignatureAndItsCrc) {
    const std::string empty = encodeAdDatabase({});
    std::string expected = "AD03";
    appendLe32(expected, crc32Bytes("AD03"));
    EXPECT_EQ(empty, expected);

    const std::string three = encodeAdDatabase(kThree);
    // The 8 is the four-byte signature plus the four-byte trailer; the 18 is three records of six
    // bytes.
    ASSERT_EQ(three.size(), 8u + 18u);
    EXPECT_EQ(three.substr(4, 18), records(kThree));  // in the order given
    std::uint32_t trailer = 0;
    // The trailer begins at 4 + 18 = 22, and its CRC covers the signature as well as the records.
    ByteReader(std::string_view(three).substr(22)).readLe32(trailer);
    EXPECT_EQ(trailer, crc32Bytes(three.substr(0, 22)));
}

TEST(AdsDatabase, LoadTakesWholeRecordsBeforeTheTrailerAndIgnoresIt) {
    const std::string body = "AD03" + records(kThree);
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::size_t count;
    } cases[] = {
        {"with trailer", encodeAdDatabase(kThree), kAdOk, 3},
        {"damaged trailer", body + "\xde\xad\xbe\xef", kAdOk, 3},
        {"signature alone", "AD03", kAdOk, 0},
        {"five bytes", "AD03x", kAdOk, 0},
        {"no trailer", body, kAdOk, 2},  // (4 + 18 - 8) / 6 = 2
        {"trailer plus odd bytes", encodeAdDatabase(kThree) + "abcdefg", kAdOk, 4},  // 4th: junk
        {"old form", "AD02" + std::string(2, '\0') + records(kThree), kAdBadSignature, 0},
        {"short", "AD", kAdBadSignature, 0},
        {"empty", "", kAdBadSignature, 0},
    };
    for (const Case& c : cases) {
        // Starts with a record already in the vector, so the count check also shows that a
        // successful load replaces old contents instead of adding to them.
        std::vector<AdRecord> loaded{{9, 9}};
        EXPECT_EQ(parseAdTable(c.bytes, loaded), c.result) << c.name;
        if (c.result != kAdOk) continue;
        ASSERT_EQ(loaded.size(), c.count) << c.name;
        // Stops at three because the odd-bytes case yields a fourth record of trailer and junk:
        // its 33 bytes give (33 - 8) / 6 = 4.
        for (std::size_t i = 0; i < std::min<std::size_t>(c.count, 3); ++i) {
            EXPECT_EQ(loaded[i], kThree[i]) << c.name;
        }
    }
}

// Unlike the loader, the merge reader sets no trailer aside. A current file of 26 bytes gives (26
// - 4) / 6 = 3, and its trailer is dropped as a partial record; the old form has a six-byte
// header.
TEST(AdsDatabase, MergeSourcesInBothForms) {
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        std::size_t count;
    } cases[] = {
        {"current form, trailer left out", encodeAdDatabase(kThree), kAdOk, 3},
        {"old form, two bytes skipped", "AD02\xff\xff" + records(kThree), kAdOk, 3},
        {"old form, partial record", "AD02\0\0"s + records(kThree) + "abc", kAdOk, 3},
        {"old form, header only", "AD02\0\0"s, kAdOk, 0},
        {"old form, cut header", "AD02\0"s, kAdOk, 0},
        {"foreign signature", "DB02" + records(kThree), kAdBadSignature, 0},
        {"short", "AD0", kAdBadSignature, 0},
    };
    for (const Case& c : cases) {
        std::vector<AdRecord> merged{{9, 9}};
        EXPECT_EQ(parseAdMergeSource(c.bytes, merged), c.result) << c.name;
        if (c.result != kAdOk) continue;
        ASSERT_EQ(merged.size(), c.count) << c.name;
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(merged[i], kThree[i]) << c.name;
    }
}

TEST(AdsDatabase, EveryCutOfAFileGivesADefinedResult) {
    const std::string current = encodeAdDatabase(kThree);
    const std::string old = "AD02\0\0"s + records(kThree);
    for (std::size_t length = 0; length <= current.size(); ++length) {
        std::vector<AdRecord> loaded, merged;
        const std::string cut = current.substr(0, length);
        EXPECT_EQ(parseAdTable(cut, loaded), length < 4 ? kAdBadSignature : kAdOk) << length;
        // The loader holds back eight bytes: a 19-byte cut gives (19 - 8) / 6 = 1 although two
        // whole records are there. Testing for less than 8 first keeps the unsigned subtraction
        // from wrapping.
        EXPECT_EQ(loaded.size(), length < 8 ? 0 : (length - 8) / 6) << length;
        EXPECT_EQ(parseAdMergeSource(cut, merged), length < 4 ? kAdBadSignature : kAdOk);
        // The same 19-byte cut gives the merge reader (19 - 4) / 6 = 2.
        EXPECT_EQ(merged.size(), length < 4 ? 0 : (length - 4) / 6) << length;
    }
    // Lengths 4 and 5 hold the signature but not the whole old header; they count as a good file
    // without records.
    for (std::size_t length = 4; length <= old.size(); ++length) {
        std::vector<AdRecord> merged;
        EXPECT_EQ(parseAdMergeSource(old.substr(0, length), merged), kAdOk) << length;
        EXPECT_EQ(merged.size(), length < 6 ? 0 : (length - 6) / 6) << length;
    }
}

TEST(AdsDatabase, MatchesBySizeModulo65536) {
    const AdRecord ad{0xCAFEBABE, 5};
    EXPECT_TRUE(adMatches(ad, 0xCAFEBABE, 5));
    // 65541 is 65536 + 5, so its low 16 bits equal the stored 5.
    EXPECT_TRUE(adMatches(ad, 0xCAFEBABE, 65541));
    EXPECT_FALSE(adMatches(ad, 0xCAFEBABE, 6));
    EXPECT_FALSE(adMatches(ad, 0xCAFEBABF, 5));
}

TEST(AdsDatabase, SortsByCrcThenSizeAndDropsRepeats) {
    // Seven records with two repeats must come out as five. 0x80000000 has to follow 0x7FFFFFFF,
    // which a signed comparison of the CRCs would reverse.
    std::vector<AdRecord> ads = {{0x80000000, 1}, {2, 0xFFFF}, {2, 1},         {0x80000000, 1},
                                 {1, 5},          {2, 1},      {0x7FFFFFFF, 9}};
    sortUniqueAds(ads);
    const std::vector<AdRecord> expected = {
        {1, 5}, {2, 1}, {2, 0xFFFF}, {0x7FFFFFFF, 9}, {0x80000000, 1}};
    EXPECT_EQ(ads, expected);
}

TEST(AdsDatabase, TrailerCheckBeforeAnUpdate) {
    test::TempDir dir;
    std::string damaged = encodeAdDatabase(kThree);
    // Byte 7 is the top byte of the first record's CRC, so 0x22 becomes 0x62 while the stored
    // trailer keeps its old value.
    damaged[7] ^= 0x40;  // a record byte: the trailer no longer fits
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"good", encodeAdDatabase(kThree), kAdOk},
        {"empty database", encodeAdDatabase({}), kAdOk},
        {"damaged record", damaged, kAdBadCrc},
        {"no trailer", "AD03" + records(kThree), kAdBadCrc},
        {"signature alone", "AD03", kAdBadCrc},  // compared with its own CRC
        {"shorter than a trailer", "AD", kAdBadCrc},
        {"empty file", "", kAdBadCrc},
    };
    for (const Case& c : cases) {
        test::writeFile(dir / "BBSADS.DAT", c.bytes);
        EXPECT_EQ(checkAdFileCrc(dir / "BBSADS.DAT"), c.result) << c.name;
    }
    // A file that cannot be opened has its own result, whereas one too short for a trailer counts
    // as a bad CRC.
    EXPECT_EQ(checkAdFileCrc(dir / "MISSING.DAT"), kAdCannotOpen);
}

}  // namespace
}  // namespace krv
