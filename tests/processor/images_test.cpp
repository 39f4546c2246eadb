// The picture readers over crafted bytes, and the GIF/JPEG check of pictures on disk:
// minimums, GIFLITE, bytes after the trailer, the tester, the records and the verdicts.
#include "processor/images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/templates.h"
#include "platform/fileops.h"
#include "processor/dupdata.h"
#include "processor/images_fixture.h"
#include "processor/images_parse.h"
#include "processor/pipeline.h"
#include "processor/pipeline_fixture.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv::test {
namespace {

using images::MemorySource;
using images::PictureSize;

// Each call reads through a MemorySource of its own, so a measurement starts on an unread source
// and leaves no read position behind for the next one.
PictureSize gifOf(const std::string& bytes) {
    MemorySource source(bytes);
    return images::gifSize(source);
}

PictureSize jpegOf(const std::string& bytes) {
    MemorySource source(bytes);
    return images::jpegSize(source);
}

// Gives the number of bytes that could be cut off the end; 0 stands both for a clean ending and
// for a GIF that must be left alone.
std::uint64_t trailing(const std::string& bytes) {
    MemorySource source(bytes);
    return images::gifTrailingBytes(source);
}

// A comment long enough to put the trailer beyond the first 1024 bytes.
const std::string kPadding(600, 'x');

TEST(PictureReaders, GifHeader) {
    EXPECT_EQ(gifOf(makeGif({})), (PictureSize{640, 480, 8}));
    // The third value of a PictureSize is bits per pixel, not a number of colours: colorBits 1 is
    // a two-colour picture.
    EXPECT_EQ(gifOf(makeGif({.width = 639, .height = 2, .colorBits = 1})),
              (PictureSize{639, 2, 1}));
    EXPECT_EQ(gifOf(makeGif({.version = "87a"})), (PictureSize{640, 480, 8}));
    // Eleven bytes are needed; fewer give zeros.
    EXPECT_EQ(gifOf(makeGif({}).substr(0, 10)), PictureSize{});
    EXPECT_EQ(gifOf(makeGif({}).substr(0, 11)), (PictureSize{640, 480, 8}));
}

TEST(PictureReaders, JpegFrames) {
    // Three components of the default 8 bits make the 24 expected wherever this frame is the one
    // that counts. The cases put it behind various obstacles: an 800x600x24 result means the scan
    // got past them, an empty size means it stopped before.
    const std::string sof0 = segment(0xC0, frame(800, 600, 3));
    struct Case {
        const char* name;
        std::string bytes;
        // The depth is components times bits per component: the 12-bit case has 2 components of 12
        // bits, hence 24, and the grey one 1 of 8. Fill bytes are tested by dropping the frame's
        // own 0xFF and putting three in front, so two are fill and the third opens the marker. A
        // frame length of 7 is too small because length, precision, height, width and component
        // count alone take 2+1+2+2+1 = 8 bytes.
        PictureSize size;
    } cases[] = {
        {"APP0 before SOF0", makeJpeg(1024, 768, 3), {1024, 768, 24}},
        {"progressive", makeJpeg(640, 480, 3, 0xC2), {640, 480, 24}},
        {"grey", makeJpeg(320, 200, 1, 0xC1), {320, 200, 8}},
        {"12-bit", kJpegStart + segment(0xC3, frame(10, 20, 2, 12)), {10, 20, 24}},
        {"scan before any frame", kJpegStart + kJfif + kScanAndEnd + sof0, {}},
        // DHT, JPG and DAC share the frame markers' range but are no frames.
        {"C4 C8 CC passed over",
         kJpegStart + segment(0xC4, frame(1, 1, 1)) + segment(0xC8, frame(2, 2, 1)) +
             segment(0xCC, frame(3, 3, 1)) + sof0,
         {800, 600, 24}},
        {"fill bytes before a marker",
         kJpegStart + "\xFF\xFF\xFF" + sof0.substr(1),
         {800, 600, 24}},
        {"junk between segments", kJpegStart + "abc" + kJfif + "\x00\x01" + sof0, {800, 600, 24}},
        {"empty segment", kJpegStart + segment(0xE1, "") + sof0, {800, 600, 24}},
        // Crafted lengths end the scan where they stand, without values.
        {"zero length", kJpegStart + std::string("\xFF\xE0\x00\x00", 4) + sof0, {}},
        {"length one", kJpegStart + std::string("\xFF\xE0\x00\x01", 4) + sof0, {}},
        {"length past the end", kJpegStart + std::string("\xFF\xE0\xFF\xFF", 4) + "ab" + sof0, {}},
        {"ends inside a length", kJpegStart + "\xFF\xE0\x00", {}},
        {"ends after a marker", kJpegStart + "\xFF\xE0", {}},
        {"ends in fill bytes", kJpegStart + "\xFF\xFF", {}},
        {"frame cut short", kJpegStart + sof0.substr(0, 8), {}},
        {"frame length too small",
         kJpegStart + std::string("\xFF\xC0\x00\x07", 4) + frame(5, 5, 3),
         {}},
        {"no markers", std::string(5000, 'z'), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(jpegOf(c.bytes), c.size) << c.name;
}

// Feeds the readers every prefix of a good picture, the empty one and the whole one included, so
// each field is cut at each of its bytes once. A reader may find nothing or the right answer, but
// no value made from half a field.
TEST(PictureReaders, EveryCutOfAPictureEndsCleanly) {
    const std::string jpeg = makeJpeg(1024, 768, 3);
    const std::string gif = makeGif({.comment = kPadding, .after = std::string(50, 'g')});
    for (std::size_t length = 0; length <= jpeg.size(); ++length) {
        const PictureSize size = jpegOf(jpeg.substr(0, length));
        // Measured once the frame header is whole, never anything else.
        EXPECT_TRUE(size == PictureSize{} || size == (PictureSize{1024, 768, 24})) << length;
    }
    for (std::size_t length = 0; length <= gif.size(); ++length) {
        const std::string cut = gif.substr(0, length);
        MemorySource source(cut);
        // The end is an offset just behind the trailer, or 0 while the blocks cannot be followed
        // that far. The full picture carries 50 bytes of 'g' after it, so the one other value
        // allowed is the size less 50.
        const std::uint64_t end = images::gifStructureEnd(source);
        EXPECT_TRUE(end == 0 || end == gif.size() - 50) << length;
        // The answer grows with the cut: a prefix that reaches 20 bytes into the tail can have at
        // most 20 to spare, and the full file has 50.
        EXPECT_LE(trailing(cut), 50u) << length;
        // The result is not looked at, since it depends on the cut; the call only has to come
        // back, on short input and on a source that has already been walked.
        images::hasGifliteMark(source);
    }
}

// Bytes are given up for cutting only when several things agree: the file has at least 1024 bytes,
// a ';' stands in its last 1024, and the last ';' is also where the block structure ends. Each
// case with a 0 breaks one of these or has nothing behind its trailer.
TEST(PictureReaders, BytesAfterTheGifTrailer) {
    // Holds no ';', so the trailer stays the last one in the file; the "ab;cd" case shows what a
    // ';' in the tail changes.
    const std::string garbage(100, 'G');
    struct Case {
        const char* name;
        std::string bytes;
        // Bytes expected to be cut from the end, not the offset at which the file would end.
        std::uint64_t cut;
    } cases[] = {
        {"100 bytes after the trailer", makeGif({.comment = kPadding, .after = garbage}), 100},
        {"ends with its trailer", makeGif({.comment = kPadding}), 0},
        {"shorter than 1024 bytes", makeGif({.colorBits = 2, .after = "zz"}), 0},
        {"no ';' in its last 1024 bytes",
         makeGif({.comment = kPadding, .after = std::string(1100, 'G')}), 0},
        // The last ';' is a data byte of a GIF without trailer: cutting there would cut
        // the picture.
        {"lost its trailer", makeGif({.comment = kPadding, .trailer = false}), 0},
        {"lost its trailer, junk follows",
         makeGif({.comment = kPadding, .trailer = false}) + "\x01\x02", 0},
        // A ';' in the garbage is not the trailer either: nothing is cut.
        {"';' in the garbage", makeGif({.comment = kPadding, .after = "ab;cd"}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(trailing(c.bytes), c.cut) << c.name;
}

TEST(PictureReaders, GifliteMarkInTheFirst1024Bytes) {
    const std::string plain = makeGif({.comment = kPadding});
    const std::string marked = makeGif({.comment = "Compressed by GIFLITE 2.0"});
    // The 1100 bytes of filler alone push the word past the first 1024 bytes, so the search must
    // miss it although the file contains it.
    const std::string late = makeGif({.comment = std::string(1100, 'x') + "GIFLITE"});
    // The first element is spelled out as a pair because it fixes the element type of the list;
    // the bare braces after it could not be deduced by themselves.
    for (const auto& [bytes, mark] : {std::pair{plain, false}, {marked, true}, {late, false}}) {
        MemorySource source(bytes);
        EXPECT_EQ(images::hasGifliteMark(source), mark);
    }
}

// The count is 2 to the power of the bits, and the short text divides it by 1024 for K or by 1024
// twice for M, dropping the remainder. So 65536 / 1024 gives 64K, and 16777216 / 1048576 gives
// 16M.
TEST(PictureReaders, Colours) {
    struct Case {
        // 65025 is 255 * 255, the largest depth a frame header can state. A shift by that much
        // would be undefined, so the count stays at INT64_MAX, which the short text rounds down to
        // 8796093022207M.
        int bits;
        std::int64_t count;
        const char* shortText;
    } cases[] = {
        {0, 1, "1"},
        {1, 2, "2"},
        {8, 256, "256"},
        {10, 1024, "1K"},
        {16, 65536, "64K"},
        {24, 16777216, "16M"},
        {62, std::int64_t{1} << 62, "4398046511104M"},
        // Beyond 63 bits (a JPEG may claim 255 components of 255 bits) the count holds.
        {65025, INT64_MAX, "8796093022207M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureColorCount(c.bits), c.count) << c.bits;
        EXPECT_EQ(shortColorCount(c.count), c.shortText) << c.bits;
    }
}

// --- the check of a picture on disk

class PictureCheck : public ::testing::Test {
  protected:
    TempDir tmp;
    // The working directory belongs to the whole process, so the one found at the start is kept
    // for TearDown to go back to.
    std::string before;

    // Configuration, run state and set state are global and shared by all tests of the program.
    // Each is replaced by a fresh value before its fields are set, so no test depends on what ran
    // before it.
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        config() = ConfigRecord{};
        ConfigRecord& cfg = config();
        // The same three minimums hold for GIF and JPEG: 640 by 480 with 256 colours, which a
        // default makeGif picture meets exactly. One step less in any of them must fail.
        cfg.gifMinWidth = 640;
        cfg.gifMinHeight = 480;
        cfg.gifMinColors = 256;
        cfg.jpegMinWidth = 640;
        cfg.jpegMinHeight = 480;
        cfg.jpegMinColors = 256;
        runState() = RunState{};
        // Batch is one of the two modes in which resolution and GIFLITE verdicts are given, so
        // tests get them unless they choose another mode.
        runState().runMode = kModeBatch;
        setState() = SetState{};
        // A fixed run date keeps the age of a dated picture the same whenever the tests are run.
        setRunDate(2026, 12, 22, 12, 0, 0);
        before = platform::currentDirectory();
        // The tests hand checkPicture bare names, which resolve against the working directory. A
        // failed assertion here also keeps the test body from running in the wrong place.
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    }
    void TearDown() override {
        // The stream must be closed before the set state is replaced, since that pointer is the
        // only handle to it; tests may therefore leave it open.
        if (setState().dupDataFile != nullptr) std::fclose(setState().dupDataFile);
        setState() = SetState{};
        runState() = RunState{};
        config() = ConfigRecord{};
        ASSERT_EQ(chdir(before.c_str()), 0);
    }

    // Writes the picture, checks it and leaves the findings in the caller's entry. The entry is
    // reset first, so flags set beforehand are lost: a test that needs its own flags or file date
    // calls checkPicture itself. Level 1 is an upload of its own, level 2 a picture inside an
    // archive.
    int check(const std::string& name, const std::string& bytes, FileEntry& entry, int level = 1) {
        writeFile(tmp / name, bytes);
        entry = FileEntry{};
        entry.newSize = static_cast<std::int64_t>(bytes.size());
        // The format number is 99 for a JPEG, told by its name, and 87 or 89 for a GIF, told by
        // the version behind its three-letter signature. The bytes of a GIF must thus be at least
        // 3 long, or substr throws.
        const int format = name.ends_with(".JPG") ? 99 : bytes.substr(3, 3) == "87a" ? 87 : 89;
        return checkPicture(name, format, entry, level);
    }
};

// The minimums are inclusive and each is tested alone: 7 bits give 128 colours and fail, 8 bits
// give 256 and pass. A picture that cannot be measured counts as 0x0 and falls below them as well.
TEST_F(PictureCheck, ResolutionAgainstTheMinimums) {
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        int result;
    } cases[] = {
        {"640x480x256 GIF", "OK.GIF", makeGif({}), kResultKept},
        {"639 wide", "NARROW.GIF", makeGif({.width = 639}), kFailResolution},
        {"479 high", "LOW.GIF", makeGif({.height = 479}), kFailResolution},
        {"128 colours", "FEW.GIF", makeGif({.colorBits = 7}), kFailResolution},
        {"GIF87a", "OLD.GIF", makeGif({.width = 2000, .version = "87a"}), kResultKept},
        {"16M colour JPEG", "BIG.JPG", makeJpeg(1024, 768, 3), kResultKept},
        {"256 grey levels", "GREY.JPG", makeJpeg(1024, 768, 1), kResultKept},
        {"JPEG without a frame", "NOFRAME.JPG", kJpegStart + kJfif + kScanAndEnd, kFailResolution},
        {"crafted JPEG", "CRAFTED.JPG", kJpegStart + std::string("\xFF\xE0\x00\x00", 4),
         kFailResolution},
        {"truncated GIF", "CUT.GIF", makeGif({}).substr(0, 8), kFailResolution},
    };
    for (const Case& c : cases) {
        FileEntry entry;
        EXPECT_EQ(check(c.file, c.bytes, entry), c.result) << c.name;
        // Even a cut or malformed picture gets a verdict at once; keeping for later is for
        // pictures that could not be judged at all.
        EXPECT_FALSE(entry.isDeferred()) << c.name;
    }
    FileEntry entry;
    // The result was tested in the loop; this run is for the measurements left in the entry.
    check("BIG.JPG", makeJpeg(1024, 768, 3), entry);
    EXPECT_EQ(entry.imageWidth, 1024);
    EXPECT_EQ(entry.imageHeight, 768);
    EXPECT_EQ(entry.colorBits, 24);

    // Without minimums every picture passes the resolution test.
    config().gifMinWidth = config().gifMinHeight = config().gifMinColors = 0;
    EXPECT_EQ(check("TINY.GIF", makeGif({.width = 1, .height = 1, .colorBits = 1}), entry),
              kResultKept);
}

// The modes differ in the verdict only: the mark is noted in the entry in every one of them, and
// so it is for a privileged uploader.
TEST_F(PictureCheck, VerdictsOnlyInBatchAndUploadAndNeverForPrivilegedUploads) {
    config().ageCheckMode = 1;
    // Fails on two counts, 10 pixels wide and marked. The expected kFailGifLite shows which of the
    // two verdicts is reported.
    const std::string small = makeGif({.width = 10, .comment = "GIFLITE"});
    for (int mode : {kModeBatch, kModeOverride, kModeRetest, kModeConvert, kModeUpload, kModeTest,
                     kModeAttach}) {
        runState().runMode = mode;
        FileEntry entry;
        const bool judged = mode == kModeBatch || mode == kModeUpload;
        EXPECT_EQ(check("SMALL.GIF", small, entry), judged ? kFailGifLite : kResultKept) << mode;
        EXPECT_TRUE(entry.entryFlags & kEntryGifLite);
    }
    runState().runMode = kModeBatch;
    writeFile(tmp / "SMALL.GIF", small);
    // Passed to checkPicture directly, because check() would replace the entry and with it the
    // flag under test.
    FileEntry privileged;
    privileged.entryFlags = kEntryPrivUser;
    EXPECT_EQ(checkPicture("SMALL.GIF", 89, privileged, 1), kResultKept);
}

// keepGiflite and the level decide the verdict, never the flag: the mark is recorded in all three
// runs, while only the first fails.
TEST_F(PictureCheck, GifliteFailsUnlessKept) {
    const std::string marked = makeGif({.comment = "GIFLITE"});
    FileEntry entry;
    EXPECT_EQ(check("LITE.GIF", marked, entry), kFailGifLite);
    EXPECT_TRUE(entry.entryFlags & kEntryGifLite);
    config().keepGiflite = 1;
    EXPECT_EQ(check("LITE.GIF", marked, entry), kResultKept);
    EXPECT_TRUE(entry.entryFlags & kEntryGifLite);
    // Inside an archive the mark is noted, never judged.
    config().keepGiflite = 0;
    EXPECT_EQ(check("LITE.GIF", marked, entry, 2), kResultKept);
    EXPECT_TRUE(entry.entryFlags & kEntryGifLite);
    // Nor are nested pictures held against the minimums.
    EXPECT_EQ(check("SMALL.GIF", makeGif({.width = 5}), entry, 2), kResultKept);
}

// With retainDate on, cutting changes the length of the file but not its date, and newSize must
// follow the file, or later steps would work with the 100 bytes that are gone.
TEST_F(PictureCheck, GarbageAfterTheTrailerIsCut) {
    runState().retainDate = true;
    // The padding brings the file over the 1024 bytes below which nothing is cut.
    const std::string gif = makeGif({.comment = kPadding});
    FileEntry entry;
    writeFile(tmp / "JUNK.GIF", gif + std::string(100, 'G'));
    // A DOS date packs years since 1980, month and day as 7, 4 and 5 bits: 10, 3 and 4 are 4 March
    // 1990. In the time, 0x6000 is 12 shifted left by 11, noon.
    const platform::DosStamp old{static_cast<std::uint16_t>((10 << 9) | (3 << 5) | 4), 0x6000};
    // Stamped after the write, which would otherwise renew the date. That is also why check() is
    // not used here: it writes the file itself.
    ASSERT_TRUE(platform::setFileStamp(tmp / "JUNK.GIF", old));
    entry.newSize = static_cast<std::int64_t>(gif.size() + 100);
    EXPECT_EQ(checkPicture("JUNK.GIF", 89, entry, 1), kResultKept);
    EXPECT_EQ(readFile(tmp / "JUNK.GIF"), gif);
    EXPECT_EQ(entry.newSize, static_cast<std::int64_t>(gif.size()));
    platform::DosStamp now;
    ASSERT_TRUE(platform::getFileStamp(tmp / "JUNK.GIF", now));
    EXPECT_EQ(now.date, old.date);
    EXPECT_EQ(now.time, old.time);

    // Nested: the copy in the archive is cut the same way.
    EXPECT_EQ(check("IN.GIF", gif + "garbage", entry, 2), kResultKept);
    EXPECT_EQ(readFile(tmp / "IN.GIF"), gif);
    // A GIF that lost its trailer keeps every byte.
    const std::string lost = makeGif({.comment = kPadding, .trailer = false});
    EXPECT_EQ(check("LOST.GIF", lost, entry), kResultKept);
    EXPECT_EQ(readFile(tmp / "LOST.GIF"), lost);
}

// gifTesterRunTime says when the tester runs: 0 never, 1 only on line, 2 only outside it, 3 in
// both. kModeTest plays the on-line run. Where the tester does not run, the picture is kept, even
// with a command that would fail it.
TEST_F(PictureCheck, TesterJudgesThePictureByItsErrorlevel) {
    ConfigRecord& cfg = config();
    // The script notes its first argument in a file beside itself and exits with its second, so
    // the test can see both whether it ran and what it was given.
    writeFile(tmp / "tester.sh", "echo \"$1\" >> \"$(dirname \"$0\")/tested\"; exit \"$2\"\n");
    const std::string gif = makeGif({});
    struct Case {
        const char* name;
        // The exit code the script is to return, added to the command line as its last word; 0
        // matches gifTesterErrorlevel and passes.
        std::string command;
        int runTime;
        int mode;
        int result;
        bool ran;
    } cases[] = {
        {"passes", "0", 3, kModeBatch, kResultKept, true},
        {"fails", "3", 3, kModeBatch, kFailImage, true},
        {"online only, in Batch", "3", 1, kModeBatch, kResultKept, false},
        {"event only, on line", "3", 2, kModeTest, kResultKept, false},
        {"online, on line", "3", 1, kModeTest, kFailImage, true},
        {"never", "3", 0, kModeBatch, kResultKept, false},
    };
    for (const Case& c : cases) {
        // The script appends, and the file's existence is the proof that it ran, so the note of
        // the last case has to go first.
        std::filesystem::remove(tmp / "tested");
        cfg.gifTesterCommand = "sh " + tmp / "tester.sh" + " @FILE@ " + c.command;
        cfg.gifTesterRunTime = static_cast<std::int16_t>(c.runTime);
        cfg.gifTesterErrorlevel = 0;
        // Has to follow each change of a command text and come before the check, so that the
        // tokens belong to this case's command.
        tokenizeCommands(cfg);
        runState().runMode = c.mode;
        FileEntry entry;
        EXPECT_EQ(check("-SHOT.GIF", gif, entry), c.result) << c.name;
        EXPECT_EQ(std::filesystem::exists(tmp / "tested"), c.ran) << c.name;
        if (!c.ran) continue;
        EXPECT_EQ(entry.exitCode, std::stoi(c.command)) << c.name;
        // The tester is given the picture's full path, never a word like an option.
        EXPECT_EQ(readFile(tmp / "tested"), tmp / "-SHOT.GIF\n") << c.name;
    }

    // A tester that cannot be started has not judged the picture: kept for later.
    cfg.gifTesterCommand = tmp / "no-such-tester @FILE@";
    cfg.gifTesterRunTime = 3;
    tokenizeCommands(cfg);
    runState().runMode = kModeBatch;
    FileEntry entry;
    // Verdicts are told apart from trouble by the sign: a negative result means no judgement was
    // reached, and the deferred text says why.
    EXPECT_LT(check("A.GIF", gif, entry), 0);
    EXPECT_TRUE(entry.isDeferred());
    EXPECT_NE(entry.deferred.find("could not be started"), std::string::npos) << entry.deferred;
}

// The record is written before the age verdict, so a picture that is too old still leaves its
// name, CRC, size and date behind, while one that fails on resolution leaves nothing.
TEST_F(PictureCheck, PassedPictureIsRecordedForTheDuplicateAndAgeChecks) {
    setState().dupDataPath = tmp / "dupdata";
    // Opened for reading as well as writing, because the test reads back through the same stream
    // what the check wrote.
    setState().dupDataFile = std::fopen(setState().dupDataPath.c_str(), "w+b");
    ASSERT_NE(setState().dupDataFile, nullptr);
    config().ageCheckMode = 1;
    // The limit is in months. From 1 December 2024 to the run date in December 2026 is about 24,
    // twice what is allowed.
    setState().activeAgeLimit = 12;
    const std::string gif = makeGif({});
    writeFile(tmp / "pic.gif", gif);
    const std::uint16_t date = static_cast<std::uint16_t>((44 << 9) | (12 << 5) | 1);  // 2024-12-01
    ASSERT_TRUE(platform::setFileStamp(tmp / "pic.gif", {date, 0}));
    FileEntry entry;
    EXPECT_EQ(checkPicture("pic.gif", 89, entry, 1), kFailAge);
    EXPECT_EQ(entry.fileCount, 1);
    EXPECT_EQ(entry.totalBytes, static_cast<std::int64_t>(gif.size()));
    EXPECT_EQ(entry.newestDate, date);
    EXPECT_EQ(entry.oldestDate, date);
    // The function's result is the age in months, in spite of its name, so the entry must hold the
    // same number.
    EXPECT_EQ(entry.ageMonths, formatDosDate(date));
    EXPECT_GT(entry.ageMonths, 12);
    // The stream stands behind the record just written, and C requires a repositioning between
    // writing and reading on one stream.
    std::rewind(setState().dupDataFile);
    DupDataRecord record;
    ASSERT_EQ(readDupDataRecord(setState().dupDataFile, record), 1);
    // The file on disk is pic.gif; names are recorded in capitals.
    EXPECT_EQ(record.name, "PIC.GIF");
    EXPECT_EQ(record.crc, crc32Bytes(gif));
    EXPECT_EQ(record.size, static_cast<std::int32_t>(gif.size()));
    EXPECT_EQ(record.date, date);

    // A picture that failed is not recorded.
    entry = FileEntry{};
    EXPECT_EQ(check("SMALL.GIF", makeGif({.width = 2}), entry), kFailResolution);
    EXPECT_EQ(entry.fileCount, 0);
    EXPECT_EQ(readDupDataRecord(setState().dupDataFile, record), 0);
}

TEST_F(PictureCheck, PictureThatCannotBeOpenedIsKeptForLater) {
    FileEntry entry;
    // Called directly, since check() would create the file whose absence is the point.
    EXPECT_LT(checkPicture("MISSING.GIF", 89, entry, 1), 0);
    EXPECT_TRUE(entry.isDeferred());
    EXPECT_EQ(entry.fileCount, 0);
}

// --- pictures in a real installation: inside an archive, against the database

class PictureRuns : public PipelineRun {};

// A nested picture goes through the same measuring and cutting as an upload of its own, but its
// findings land in the archive's entry and cannot fail it. The cut copy must also make its way
// back into the archive.
TEST_F(PictureRuns, CheckedCountedAndCutInsideTheRepackedArchive) {
    config().nestedImages = 1;
    config().gifMinWidth = 640;
    const std::string gif = makeGif({.width = 16, .comment = kPadding});
    makeUpload("PICS.ZIP", {{"A.TXT", "text\n"}, {"ICON.GIF", gif + std::string(40, 'G')}},
               "zip -q -r ../PICS.ZIP .");
    FileEntry entry = entryFor("PICS.ZIP");
    // Too narrow for an upload of its own, but inside an archive only noted.
    EXPECT_EQ(processArchive("PICS.ZIP", 1, entry, 1), 1);
    EXPECT_TRUE(entry.entryFlags & kEntryNestedImage);
    // The text file and the picture both count.
    EXPECT_EQ(entry.fileCount, 2);
    EXPECT_EQ(entry.imageWidth, 16);
    EXPECT_TRUE(shell(src, "unzip -p PICS.ZIP ICON.GIF > got.gif"));
    // Compared with the picture without its 40 extra bytes: that shows the archive was packed
    // again after the cut.
    EXPECT_EQ(readFile(src + "got.gif"), gif);
    std::filesystem::remove(src + "got.gif");
    expectNoWorkLeft();
}

// The database knows the picture in all three cases and the hit is counted each time; mode and
// privilege only decide whether it becomes a verdict.
TEST_F(PictureRuns, DuplicatePictureFailsWhereTheLimitsHold) {
    const std::string gif = makeGif({});
    writeFile(src + "SEEN.GIF", gif);
    std::string bytes = "DB02";
    DupIndexBuilder builder(false);
    const DupRecord known{crc32Bytes(gif), static_cast<std::int32_t>(gif.size()),
                          dosDate(2025, 1, 1)};
    // The offset has to be taken before the record is appended: bytes holds just the 4 characters
    // of "DB02", so the record starts at 4. finish() then gets the length with the record
    // included.
    builder.addRecord(known.crc, static_cast<std::int64_t>(bytes.size()));
    encodeDupRecord(known, bytes);
    const DupIndex index = builder.finish(static_cast<std::int32_t>(bytes.size()));
    writeFile(tmp / "DB.DB", bytes);
    config().dupCheckMode = 1;
    config().dbRecordsPerRead = 512;
    config().gifMinWidth = 640;
    const struct {
        int mode;
        std::uint32_t flags;
        int result;
    } cases[] = {
        {kModeBatch, 0, kFailDuplicate},
        {kModeOverride, 0, kResultKept},
        {kModeBatch, kEntryPrivUser, kResultKept},
    };
    for (const auto& c : cases) {
        runState().runMode = c.mode;
        // The index and both streams are set up again for each case, since the end of the loop
        // closes the streams.
        runState().dupIndex.groupStart = index.groupStart;
        runState().dupIndex.compiledLength = index.compiledLength;
        runState().dupStream = platform::openFile(tmp / "DB.DB", "rb+", platform::Share::DenyNone);
        ASSERT_NE(runState().dupStream, nullptr);
        // The duplicate data file has the picture's name but lies in another directory, and it
        // starts empty in each case so that no record of the previous one is compared.
        writeFile(data + "SEEN.GIF", "");
        setState().dupDataPath = data + "SEEN.GIF";
        setState().dupDataFile =
            platform::openFile(data + "SEEN.GIF", "a+b", platform::Share::Exclusive);
        ASSERT_NE(setState().dupDataFile, nullptr);
        FileEntry entry = entryFor("SEEN.GIF");
        entry.entryFlags = c.flags;
        EXPECT_EQ(checkPicture("SEEN.GIF", 89, entry, 1), c.result) << c.mode;
        EXPECT_EQ(entry.dupCount, 1) << c.mode;
        std::fclose(setState().dupDataFile);
        // Cleared after closing, so that nothing which still looks at the set state closes the
        // same stream twice.
        setState().dupDataFile = nullptr;
        std::fclose(runState().dupStream);
        runState().dupStream = nullptr;
    }
}

}  // namespace
}  // namespace krv::test
