// Format identification: header signatures, pictures, extensions, self-extractors.
#include <gtest/gtest.h>

#include "common/formats.h"
#include "formats_fixtures.h"

namespace krv {
namespace {

using test::archiveSlots;
using test::identifyBytes;

// Slot indexes in archiveSlots().
constexpr int kZip = 0, kArj = 1, kArc = 2, kPak = 3, kLzh = 4, kRar = 5, kSqz = 6, kZoo = 7,
              kHyp = 8;

// Takes the bytes as integers so that zero bytes and values above 0x7F go in unchanged. A plain
// literal turned into a std::string would end at its first NUL: bin({0x50, 0x4B, 3, 4, 0, 0}) has
// six bytes, the literal form would have four.
std::string bin(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(IdentifyHeader, SignaturesInTheirOrder) {
    // For ZIP, byte 4 must not be zero, and byte 5 is taken as a signed value: 10 is too large,
    // while 0x80 counts as negative and passes. A header cut after five bytes is not accepted. The
    // LZH mark stands at offset 2, behind two other bytes.
    const FormatSettings slots = archiveSlots();
    const std::string pad(20, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"zip", bin({0x50, 0x4B, 3, 4, 0x14, 0}) + pad, kZip},
        {"zip, byte 4 zero", bin({0x50, 0x4B, 3, 4, 0, 0}) + pad, kFormatUnknown},
        {"zip, byte 5 is 10", bin({0x50, 0x4B, 3, 4, 0x14, 10}) + pad, kFormatUnknown},
        {"zip, byte 5 negative", bin({0x50, 0x4B, 3, 4, 0x14, 0x80}) + pad, kZip},
        {"zip header cut at 5 bytes", bin({0x50, 0x4B, 3, 4, 0x14}), kFormatUnknown},
        {"arj", bin({0x60, 0xEA}) + pad, kArj},
        {"lzh", "xx-lh5-" + pad, kLzh},
        {"rar", std::string("Rar!\x1A\x07", 6) + pad, kRar},
        {"zoo", "ZOO 2.10 Archive" + pad, kZoo},
        {"sqz", "HLSQZ1" + pad, kSqz},
        {"hyp HP", "\x1AHP" + pad, kHyp},
        {"hyp ST", "\x1AST" + pad, kHyp},
        {"1A with other bytes", "\x1AXY" + pad, kFormatUnknown},
        {"zip signature wins over a later one", bin({0x50, 0x4B, 3, 4, 1, 1}) + "GIF89a", kZip},
        {"empty file", "", kFormatUnknown},
        {"text", "hello, world" + pad, kFormatUnknown},
    };
    // The name UPLOAD has no dot, so neither a user-defined slot nor the self-extractor scan can
    // supply the result. identifyBytes also repeats each case from bytes already read, so a rule
    // that works on a stream but not on a short head fails here too.
    for (const Case& c : cases) {
        EXPECT_EQ(identifyBytes(c.bytes, "UPLOAD", slots), c.expected) << c.what;
    }
}

TEST(IdentifyHeader, ArcPakAndTheirBoundaries) {
    // After 1A and a type byte, FE at two bytes before the end decides for PAK, even where a good
    // name would make it ARC. Otherwise the name from offset 2 must be printable, not empty, and
    // ended by a NUL at offset 14 at the latest: twelve letters put the NUL at 14, thirteen at 15.
    // Types 10 and 12 are no ARC even with a good name.
    const FormatSettings slots = archiveSlots();
    // A name of printable bytes ending with its NUL at offset 10.
    const std::string named = std::string("\x1A\x08", 2) + "NAME.TXT" + std::string(1, '\0');
    // Forty bytes keep the tail clear of the name field: in the first case the FE lands at offset
    // 42 of 44.
    const std::string body(40, 'd');
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"FE two before the end", "\x1A\x08" + body + std::string("\xFE\x00", 2), kPak},
        {"FE wins over a name", named + body + std::string("\xFE\x00", 2), kPak},
        {"name ending at 10", named + body + "zz", kArc},
        {"type 10 without FE", std::string("\x1A\x0A", 2) + "NAME.TXT" + '\0' + body, -1},
        {"type 11 with FE", "\x1A\x0B" + body + std::string("\xFE\x00", 2), kPak},
        {"type 2 name", std::string("\x1A\x02", 2) + "A" + '\0' + body, kArc},
        {"name NUL at 14", std::string("\x1A\x02", 2) + "ABCDEFGHIJKL" + '\0' + body, kArc},
        {"name NUL at 15", std::string("\x1A\x02", 2) + "ABCDEFGHIJKLM" + '\0' + body, -1},
        {"empty name", std::string("\x1A\x02\x00", 3) + body, kFormatUnknown},
        {"blank in name", std::string("\x1A\x02", 2) + "A B" + '\0' + body, kFormatUnknown},
        {"type 12 is no arc", std::string("\x1A\x0C", 2) + "NAME" + '\0' + body, -1},
        {"two-byte file", "\x1A\x05", kFormatUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identifyBytes(c.bytes, "UPLOAD", slots), c.expected) << c.what;
    }
}

TEST(IdentifyHeader, RecognisedFormatWithoutSlotIsUnknown) {
    // The result of identification is a slot index, so a signature counts only if a slot carries
    // its format. With ARJ alone in slot 0, ZIP bytes give -1 and ARJ bytes give 0, although both
    // files are called X.ZIP.
    FormatSettings slots;
    slots.archiverCount = 1;
    slots.archiverExt[0] = "ARJ";
    slots.archiverKnown[0] = true;
    EXPECT_EQ(identifyBytes(bin({0x50, 0x4B, 3, 4, 0x14, 0}) + "xxxx", "X.ZIP", slots), -1);
    EXPECT_EQ(identifyBytes(bin({0x60, 0xEA}) + "xxxx", "X.ZIP", slots), 0);
    // A slot beyond the count does not take part.
    slots.archiverExt[1] = "ZIP";
    EXPECT_EQ(findArchiver(slots, "ZIP"), -1);
    slots.archiverCount = 2;
    // Three letters are compared and case counts, so ZIPPED finds the ZIP slot while zip finds
    // nothing.
    EXPECT_EQ(findArchiver(slots, "ZIPPED"), 1);
    EXPECT_EQ(findArchiver(slots, "zip"), -1);
}

TEST(IdentifyHeader, PicturesFollowTheCheckingSettings) {
    FormatSettings slots = archiveSlots();
    const std::string pad(20, '\0');
    struct Case {
        std::string bytes;
        bool recognise;
        int expected;
    } cases[] = {
        {"GIF89a" + pad, true, kFormatGif89},   {"GIF87a" + pad, true, kFormatGif87},
        {"GIF88a" + pad, true, kFormatUnknown}, {"GIF89a" + pad, false, kFormatUnknown},
        {"GIF8", true, kFormatUnknown},         {"\xFF\xD8\xFF\xE0" + pad, true, kFormatJpeg},
        {"\xFF\xD8\xFF\xE0" + pad, false, -1},  {"\xFF\xD8\x00" + pad, true, kFormatUnknown},
    };
    for (const Case& c : cases) {
        // One flag drives both settings, so a picture with a good signature must turn unknown when
        // its setting is off. The .GIF name of the test file cannot help, because the slots here
        // are all built in and do not match by extension.
        slots.recogniseGif = slots.recogniseJpeg = c.recognise;
        EXPECT_EQ(identifyBytes(c.bytes, "PIC.GIF", slots), c.expected) << c.bytes.substr(0, 6);
    }
}

TEST(IdentifyHeader, PictureSettingsFromTheConfiguration) {
    // With true as second argument the picture formats depend on the configuration: GIF needs a
    // minimum number of colours and JPEG a tester command. With false both are recognised whatever
    // the configuration says.
    ConfigRecord cfg;
    EXPECT_FALSE(formatSettingsFrom(cfg, true).recogniseGif);
    EXPECT_FALSE(formatSettingsFrom(cfg, true).recogniseJpeg);
    EXPECT_TRUE(formatSettingsFrom(cfg, false).recogniseGif);
    EXPECT_TRUE(formatSettingsFrom(cfg, false).recogniseJpeg);
    cfg.gifMinColors = 256;
    cfg.jpegTesterCommand = "jpegtest @FILE@";
    EXPECT_TRUE(formatSettingsFrom(cfg, true).recogniseGif);
    EXPECT_TRUE(formatSettingsFrom(cfg, true).recogniseJpeg);
    // The archiver slots and the buffer size are carried over from the record, the integer 1 in
    // archiverKnown becoming true.
    cfg.archiverCount = 1;
    cfg.archiverExt[0] = "ZIP";
    cfg.archiverKnown[0] = 1;
    cfg.diskBufferSize = 10240;
    const FormatSettings s = formatSettingsFrom(cfg, true);
    EXPECT_EQ(s.archiverCount, 1);
    EXPECT_EQ(s.archiverExt[0], "ZIP");
    EXPECT_TRUE(s.archiverKnown[0]);
    EXPECT_EQ(s.diskBufferSize, 10240);
}

TEST(IdentifyExtension, UserDefinedSlotsMatchByExtension) {
    FormatSettings slots = archiveSlots();
    // The count must grow with the new slot, since slots at or beyond it are ignored. The false in
    // archiverKnown is what makes slot 9 user-defined and lets it match by extension.
    slots.archiverCount = 10;
    slots.archiverExt[9] = "UC2";
    slots.archiverKnown[9] = false;
    const std::string zip = bin({0x50, 0x4B, 3, 4, 0x14, 0}) + "xxxx";
    struct Case {
        const char* path;
        std::string bytes;
        int expected;
    } cases[] = {
        {"FILE.UC2", "anything at all", 9},
        {"/up/file.uc2", "anything", 9},
        {"FILE.UC2", zip, 9},  // replaces the signature result
        {"FILE.UC2X", "x", 9},
        {"FILE.ZIP", "not a zip", kFormatUnknown},  // built-in slots never match by name
        {"FILE.ZIP", zip, kZip},
        {"FILE", zip, kZip},
        {"/dir.uc2/FILE", "x", kFormatUnknown},  // a directory's dot is no extension
        {"FILE.TAR.UC2", "x", kFormatUnknown},   // the extension follows the first dot
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identifyBytes(c.bytes, c.path, slots), c.expected) << c.path;
    }
}

TEST(IdentifyFile, OpensThroughThePlatform) {
    test::TempDir dir;
    // The file exists under its upper-case name alone, so the lookup of a.zip succeeds only
    // through the search that ignores case. A file that is not there has its own result,
    // kFormatCannotOpen.
    test::writeFile(dir / "A.ZIP", bin({0x50, 0x4B, 3, 4, 0x14, 0}) + "rest of it");
    const FormatSettings slots = archiveSlots();
    EXPECT_EQ(identifyFormat(dir / "A.ZIP", slots), kZip);
    EXPECT_EQ(identifyFormat(dir / "a.zip", slots), kZip);  // found ignoring case
    EXPECT_EQ(identifyFormat(dir / "MISSING.ZIP", slots), kFormatCannotOpen);
}

// A program image with a text placed at a chosen offset, as a self-extractor's stub
// would carry it; the rest is zero bytes after an "MZ" header.
std::string programWith(std::size_t size, std::size_t offset, const std::string& text) {
    std::string image(size, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // Overwrites bytes in place, so the image keeps its size as long as the text ends inside it.
    // An offset beyond the image throws, and offset 0 or 1 would destroy the MZ header.
    image.replace(offset, text.size(), text);
    return image;
}

TEST(SelfExtractor, SignaturesAtTheirPlaces) {
    // Each format is looked for in its own stretches of the program, and the cases sit on both
    // sides of the limits. ARJ is found at 1023 but not at 2000, LZH at 50 but not at 150. ZIP is
    // found at 100, missed at 5000, found again from 9501, missed at 40500 and found for the last
    // time at 60000.
    const FormatSettings slots = archiveSlots();
    const std::string zipSig = bin({0x50, 0x4B, 3, 4, 0x14, 0});
    struct Case {
        const char* what;
        std::size_t offset;
        std::string text;
        int expected;
    } cases[] = {
        {"arj at 30", 30, "aRJsfX", kArj},
        {"arj at 1023", 1023, "aRJsfX", kArj},
        {"arj at 2000", 2000, "aRJsfX", kFormatUnknown},
        {"zip at 100", 100, zipSig, kZip},
        {"zip at 5000", 5000, zipSig, kFormatUnknown},
        {"zip at 9501", 9501, zipSig, kZip},
        {"zip at 12000", 12000, zipSig, kZip},
        {"zip with byte 4 zero", 12000, bin({0x50, 0x4B, 3, 4, 0, 0}), kFormatUnknown},
        {"zip across the second block end", 16370, zipSig, kZip},
        {"zip in the skipped stretch", 40500, zipSig, kFormatUnknown},
        {"zip at 40000", 40000, zipSig, kZip},
        {"zip after the skip", 41000, zipSig, kZip},
        {"zip at 60000", 60000, zipSig, kZip},
        {"zip past 60000", 60001, zipSig, kFormatUnknown},
        {"lzh at 50", 50, "'s SFX", kLzh},
        {"lzh at 150", 150, "'s SFX", kFormatUnknown},
        {"rar at 10", 10, "RSFX", kRar},
        {"sqz at 20000", 20000, "SQZ....SFX", kSqz},
        {"sqz at 17000", 17000, "SQZ....SFX", kFormatUnknown},
        {"nothing", 10, "", kFormatUnknown},
    };
    for (const Case& c : cases) {
        // The image is larger than the highest offset tested, so a miss at 60001 comes from the
        // limit of the scan and not from the end of the file.
        EXPECT_EQ(identifyBytes(programWith(70000, c.offset, c.text), "SETUP.EXE", slots),
                  c.expected)
            << c.what;
    }
}

TEST(SelfExtractor, OnlyForProgramsWithoutAHeader) {
    const FormatSettings slots = archiveSlots();
    const std::string image = programWith(3000, 30, "aRJsfX");
    // The extension decides whether the scan runs, in either case of letters. COM is an executable
    // extension for isExecutableExtension, yet it does not start the scan.
    EXPECT_EQ(identifyBytes(image, "SETUP.EXE", slots), kArj);
    EXPECT_EQ(identifyBytes(image, "setup.exe", slots), kArj);
    EXPECT_EQ(identifyBytes(image, "SETUP.COM", slots), kFormatUnknown);
    EXPECT_EQ(identifyBytes(image, "SETUP", slots), kFormatUnknown);
    // A recognised header decides before any scan.
    const std::string zip = bin({0x50, 0x4B, 3, 4, 0x14, 0}) + image;
    EXPECT_EQ(identifyBytes(zip, "SETUP.EXE", slots), kZip);
    // A short program ends the scan.
    EXPECT_EQ(identifyBytes("MZ", "SETUP.EXE", slots), kFormatUnknown);
    EXPECT_EQ(identifyBytes("MZaRJsfX", "SETUP.EXE", slots), kFormatUnknown);
    // Positions are examined up to 11 bytes before the end of what was read.
    EXPECT_EQ(identifyBytes("MZaRJsfX.....", "SETUP.EXE", slots), kFormatUnknown);
    // With 14 bytes the positions 0 to 2 are examined and the mark at 2 is found. With 13 bytes
    // they end at 1, which is why one dot less gives nothing.
    EXPECT_EQ(identifyBytes("MZaRJsfX......", "SETUP.EXE", slots), kArj);
}

TEST(SelfExtractor, LargerBuffersFindTheSame) {
    FormatSettings slots = archiveSlots();
    const std::string zipSig = bin({0x50, 0x4B, 3, 4, 0x14, 0});
    // The buffer size may change how the file is read but not what is found, even at 100 bytes or
    // with a buffer larger than the whole image.
    for (int size : {8192, 10240, 16384, 100, 1 << 20}) {
        slots.diskBufferSize = size;
        // 16370, 24551 and 32732 lie 8181 apart, which is 8192 less the 11 bytes at the end of a
        // read where no position is examined.
        for (std::size_t offset : {9600u, 16370u, 24551u, 32732u, 40000u, 45000u}) {
            EXPECT_EQ(identifyBytes(programWith(70000, offset, zipSig), "A.EXE", slots), kZip)
                << size << " " << offset;
        }
        // 40000 is the last position before the skipped stretch, so one byte further must be
        // missed with each buffer size.
        EXPECT_EQ(identifyBytes(programWith(70000, 40001, zipSig), "A.EXE", slots), -1);
    }
}

TEST(ExecutableExtensions, FirstThreeCharacters) {
    // Case is ignored and characters after the third do not count, so EXEC passes as EXE. A
    // shorter text such as EX does not match, and BAT is not on the list.
    for (const char* ext : {"EXE", "COM", "SYS", "OVL", "OVR", "DLL", "exe", "EXEC"}) {
        EXPECT_EQ(isExecutableExtension(ext), 1) << ext;
    }
    for (const char* ext : {"", "EX", "TXT", "BAT", "ZIP"}) {
        EXPECT_EQ(isExecutableExtension(ext), 0) << ext;
    }
}

}  // namespace
}  // namespace krv
