// The full validation with both ways of reading the trailer.
#include "common/dupdb_validate.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "support/test_support.h"

namespace krv {
namespace {

// A compiled pair of files in its own directory. dir must stay the first member: main and index
// are built from it, and members are initialised in the order they are declared.
struct Database {
    test::TempDir dir;
    std::string main = dir / "KRVDUP.DB";
    std::string index = dir / "KRVDUP.IDX";

    explicit Database(bool highPerf = false) {
        std::string bytes(kDupSignature);
        // The largest crc, 299 * 0x00D00000 + 17 = 4075814929, still fits in 32 bits. The crcs
        // therefore rise without wrapping, and the records are in compiled order without a sort.
        for (std::uint32_t i = 0; i < 300; ++i) {
            encodeDupRecord({i * 0x00D00000u + 17, static_cast<std::int32_t>(i), 0x2460}, bytes);
        }
        test::writeFile(main, bytes);
        EXPECT_EQ(buildDupIndex(main, index, highPerf), kBuildOk);
    }
};

// Finds the trailer by counting back from the end of the index, so the entry count does not decide
// where it is read.
DupValidateOptions managerWay(bool highPerf = false) {
    return {indexEntryCount(highPerf), TrailerAt::FileEnd, platform::Share::DenyWrite, {}};
}
// Finds the trailer at the place worked out from the entry count, so the count must be that of the
// index actually on disk.
DupValidateOptions fixedWay(bool highPerf = false) {
    return {indexEntryCount(highPerf), TrailerAt::EntryCount, platform::Share::Exclusive, {}};
}

void appendTo(const std::string& path, const std::string& bytes) {
    test::writeFile(path, test::readFile(path) + bytes);
}

// Flipping one bit guarantees that the byte differs, whatever it held. at must lie inside the
// file.
void changeByte(const std::string& path, std::size_t at) {
    std::string bytes = test::readFile(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    test::writeFile(path, bytes);
}

TEST(DupValidate, FreshlyCompiledDatabasePassesBothWays) {
    for (bool highPerf : {false, true}) {
        Database db(highPerf);
        for (const DupValidateOptions& options : {managerWay(highPerf), fixedWay(highPerf)}) {
            DupValidation result;
            EXPECT_EQ(validateDupDatabase(db.main, db.index, options, result), kValidationPassed);
            EXPECT_TRUE(result.trailerRead);
            // The signature and 300 records: 4 + 300 * 10.
            EXPECT_EQ(result.compiledLength, 3004);
            EXPECT_EQ(result.mainCheck, result.mainCrc);
            EXPECT_EQ(result.indexCheck, result.indexCrc);
            EXPECT_EQ(result.indexLength, indexFileLength(highPerf));
        }
    }
}

TEST(DupValidate, AppendedRecordsDoNotCountAndOneChangedByteDoes) {
    Database db;
    std::string appended;
    encodeDupRecord({1, 2, 0x2461}, appended);
    encodeDupRecord({17, 0, 0x2460}, appended);  // a repeat of a compiled record
    // The file grows to 3024 bytes, but the main CRC is taken over the first 3004, the
    // compiledLength stored in the index.
    appendTo(db.main, appended);
    DupValidation result;
    EXPECT_EQ(validateDupDatabase(db.main, db.index, managerWay(), result), kValidationPassed);
    EXPECT_EQ(validateDupDatabase(db.main, db.index, fixedWay(), result), kValidationPassed);

    // One byte anywhere in the compiled area: signature, first record, last record.
    for (std::size_t at : {0u, 4u, 13u, 3003u}) {
        // A new database on each pass keeps the damage to one byte at a time.
        Database changed;
        changeByte(changed.main, at);
        EXPECT_EQ(validateDupDatabase(changed.main, changed.index, fixedWay(), result),
                  kValidationFailed)
            << at;
        EXPECT_NE(result.mainCheck, result.mainCrc);
        // The index file was not touched, so its own check still agrees and the result shows which
        // of the two files is wrong.
        EXPECT_EQ(result.indexCheck, result.indexCrc);
    }
    // One byte of the index: an entry, compiledLength, either stored CRC.
    for (std::size_t at : {4u, 500u, 1028u, 1032u, 1036u, 1039u}) {
        // In a normal index compiledLength is at 1028, the index CRC at 1032 and the main CRC from
        // 1036 to 1039. The main CRC lies outside what the index CRC covers, so damage there is
        // noticed only in the comparison with the main file.
        Database changed;
        changeByte(changed.index, at);
        EXPECT_EQ(validateDupDatabase(changed.main, changed.index, managerWay(), result),
                  kValidationFailed)
            << at;
    }
}

TEST(DupValidate, WrongKindReadsTheTrailerWhereTheWayOfReadingSays) {
    Database normal;
    DupValidation result;
    // The fixed place of a high-performance index lies beyond a normal index.
    EXPECT_EQ(validateDupDatabase(normal.main, normal.index, fixedWay(true), result),
              kValidationShortIndex);
    // The high-performance trailer would start at 8196, but a normal index has 1040 bytes.
    EXPECT_FALSE(result.trailerRead);
    // Reading from the end finds the trailer whatever the kind; the size check is the
    // manager's own business.
    EXPECT_EQ(validateDupDatabase(normal.main, normal.index, managerWay(true), result),
              kValidationPassed);

    // A high-performance index read as a normal one: the trailer is taken from inside
    // the entries and cannot match.
    Database high(true);
    // Offset 1028 of a high-performance index is entry (1028 - 4) / 4 = 256, so entries 256 to 258
    // are taken for the length and the two CRCs. There are enough bytes to read, which is why this
    // is a failed check and not a short index.
    EXPECT_EQ(validateDupDatabase(high.main, high.index, fixedWay(false), result),
              kValidationFailed);
    EXPECT_TRUE(result.trailerRead);
}

TEST(DupValidate, DamagedOrMissingIndex) {
    Database db;
    // The intact bytes are kept so that each damaged file is made from them and not from the one
    // before.
    const std::string good = test::readFile(db.index);
    DupValidation result;

    std::string wrongSignature = good;
    wrongSignature[0] = 'X';
    test::writeFile(db.index, wrongSignature);
    EXPECT_EQ(validateDupDatabase(db.main, db.index, managerWay(), result),
              kValidationBadSignature);

    // Cut at every length: never a pass, never a trailer from a short file.
    for (std::size_t length = 0; length < good.size(); ++length) {
        test::writeFile(db.index, good.substr(0, length));
        for (const DupValidateOptions& options : {managerWay(), fixedWay()}) {
            const int status = validateDupDatabase(db.main, db.index, options, result);
            EXPECT_NE(status, kValidationPassed) << length;
            if (length < 4) {
                EXPECT_EQ(status, kValidationBadSignature) << length;
            }
            if (options.trailer == TrailerAt::EntryCount) {
                EXPECT_EQ(status == kValidationShortIndex, length >= 4) << length;
            } else if (length >= 4 && length < 16) {
                EXPECT_EQ(status, kValidationShortIndex) << length;
            }
        }
    }
    test::TempDir empty;
    EXPECT_EQ(validateDupDatabase(db.main, empty / "NONE.IDX", managerWay(), result),
              kValidationCannotOpenIndex);
}

TEST(DupValidate, SmallCallerBufferGivesTheSameVerdict) {
    Database db;
    std::vector<std::uint8_t> buffer(8192);
    DupValidateOptions options = fixedWay();
    // The other tests leave the buffer in the options empty. The verdict must not depend on whose
    // buffer is used.
    options.buffer = buffer;
    DupValidation result;
    EXPECT_EQ(validateDupDatabase(db.main, db.index, options, result), kValidationPassed);
}

TEST(DupValidate, FailsWhileANodeKeepsTheMainFileOpen) {
    Database db;
    test::OtherProcess node(
        [&] { return platform::openFile(db.main, "rb+", platform::Share::DenyNone); });
    ASSERT_TRUE(node.holding());
    DupValidation result;
    EXPECT_EQ(validateDupDatabase(db.main, db.index, managerWay(), result), kValidationFailed);
    // A main file that cannot be opened gets no status of its own. It shows as a check value of 0,
    // the same value fileCrc32 gives, and so as a failed comparison.
    EXPECT_EQ(result.mainCheck, 0u);
    node.finish();
    EXPECT_EQ(validateDupDatabase(db.main, db.index, managerWay(), result), kValidationPassed);
}

}  // namespace
}  // namespace krv
