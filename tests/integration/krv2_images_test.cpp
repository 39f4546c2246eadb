// krv2 run headless over uploaded pictures and archives carrying BBS ads: minimums and
// their failure codes, the information lines of passed pictures, crafted JPEGs that end
// cleanly, and ads removed from the repacked archive with the sysop's own put in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/adsdb.h"
#include "common/bytereader.h"
#include "common/dupdb_crc.h"
#include "integration/krv2_fixture.h"
#include "processor/images_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Drives the krv2 program from outside: a test registers a directory set, writes its limits to the
// configuration, places made-up GIF, JPEG or zip files in UP/, runs krv2 and reads back what it
// left. The evidence is the exit code, the log, the directory contents and the description list.
// The set and the settings must be in place before krv2 starts, since the run is a separate
// process that sees only files and arguments.
class Krv2Images : public Krv2Fixture {};

TEST_F(Krv2Images, PicturesAgainstTheMinimumsWithTheirInformationLines) {
    addSet();
    set({"gifMinWidth=640", "gifMinHeight=480", "gifMinColors=256", "jpegMinWidth=640",
         "jpegMinHeight=480", "jpegMinColors=256", "insertNoDescLine=1"});
    // One pixel under the minimum width. Height and colors keep makeGif's defaults, 480 and 256,
    // which just meet the limits, so width alone fails it.
    writeFile(dir + "UP/SMALL.GIF", makeGif({.width = 639}));
    writeFile(dir + "UP/GOOD.GIF", makeGif({.width = 800, .height = 600}));
    // 0xC2 marks a progressive frame, unlike the baseline 0xC0 used below. Its three components of
    // 8 bits give the 16777216 (2 to the 24th) colors expected in the list.
    writeFile(dir + "UP/PROG.JPG", makeJpeg(1024, 768, 3, 0xC2));
    // Crafted: a segment of length 0 before the frame, and a file that ends inside its
    // first segment.
    writeFile(dir + "UP/ZERO.JPG", kJpegStart + std::string("\xFF\xE0\x00\x00", 4) +
                                       segment(0xC0, frame(1024, 768, 3)) + kScanAndEnd);
    writeFile(dir + "UP/CUT.JPG", makeJpeg(1024, 768, 3).substr(0, 12));

    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      FAILURE: Resolution (639x480x256)")) << text;
    // A JPEG whose frame is never reached is measured as 0x0x1. One such line satisfies this
    // check, so the loop below asks for the rename of each file by name.
    EXPECT_TRUE(contains(text, "      FAILURE: Resolution (0x0x1)")) << text;
    for (const char* name : {"SMALL.GIF", "ZERO.JPG", "CUT.JPG"}) {
        EXPECT_TRUE(contains(text, std::string("'") + name + "': RENAMED")) << name << text;
    }
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"CUT.RES", "SMALL.RES", "ZERO.RES"}));
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"GOOD.GIF", "PROG.JPG"}));
    const std::string list = readFile(dir + "LISTS/DEST.BBS");
    EXPECT_TRUE(contains(list, "| (800 x 600, 256 colors)")) << list;
    EXPECT_TRUE(contains(list, "| (1024 x 768, 16777216 colors)")) << list;
    expectNoWorkLeft();
}

TEST_F(Krv2Images, GarbageAfterAGifTrailerIsCut) {
    addSet();
    set({"gifMinWidth=640", "gifMinHeight=480", "gifMinColors=256"});
    // A GIF data sub-block holds at most 255 bytes, so 600 bytes of comment need three (255 + 255
    // + 90), and the trailer is found only by walking that chain.
    const std::string gif = makeGif({.comment = std::string(600, 'c')});
    writeFile(dir + "UP/JUNK.GIF", gif + std::string(100, 'G'));
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    // Byte equality shows that the cut falls right behind the trailer and changes nothing before
    // it.
    EXPECT_EQ(readFile(dir + "DEST/JUNK.GIF"), gif);
    EXPECT_TRUE(contains(readFile(dir + "LISTS/DEST.BBS"), std::to_string(gif.size())));
}

TEST_F(Krv2Images, KnownAdLeavesTheArchiveAndTheSysopsAdGoesIn) {
    addSet();
    const std::string ad = "Call the Dark Tower BBS, 24 hours a day!\r\n";
    // The trailer is damaged: krv2 loads the records all the same.
    std::string ads = "AD03";
    appendLe32(ads, 0x0BADF00D);
    appendLe16(ads, 1);
    // The record identifies the ad by the CRC and length of its whole text, line end included (42
    // bytes), so DARK.AD must be packed from the same string.
    appendLe32(ads, crc32Bytes(ad));
    appendLe16(ads, static_cast<std::uint16_t>(ad.size()));
    ads += "XXXX";
    writeFile(dir + "ADS.DB", ads);
    writeFile(dir + "OURAD.TXT", "Call our board instead\r\n");
    set({"removeAds=1", "adDatabase=" + dir + "ADS.DB", "adInsertFile=" + dir + "OURAD.TXT"});
    pack("zip -q", "UP/WITHAD.ZIP",
         {{"readme.txt", "read me"}, {"prog.exe", "MZ bytes"}, {"DARK.AD", ad}});

    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string text = log();
    EXPECT_TRUE(contains(text, "         BBS ad detected\r\n")) << text;
    // Three members are packed. Without the ad, readme.txt and prog.exe remain, and the inserted
    // OURAD.TXT is not counted.
    EXPECT_TRUE(contains(text, "         Number of files:  2  (exe: 1)\r\n")) << text;
    EXPECT_FALSE(contains(text, "ERROR")) << text;
    const std::string members = listing("DEST/WITHAD.ZIP");
    EXPECT_FALSE(contains(members, "DARK.AD")) << members;
    EXPECT_TRUE(contains(members, "readme.txt")) << members;
    EXPECT_TRUE(contains(members, "OURAD.TXT")) << members;
    expectNoWorkLeft();
}

TEST_F(Krv2Images, UploadedPictureEndsWithItsFailureCode) {
    addSet();
    set({"gifMinWidth=640", "gifMinHeight=480", "gifMinColors=256", "onlineTestMode=3"});
    // FINE.GIF shows that makeGif's defaults pass, so each failing case differs from it in one
    // property only: the width gives 11, the comment text gives 12.
    const struct {
        const char* name;
        std::string bytes;
        int exitCode;
    } cases[] = {
        {"NARROW.GIF", makeGif({.width = 639}), 11},
        {"LITE.GIF", makeGif({.comment = "GIFLITE"}), 12},
        {"FINE.GIF", makeGif({}), 0},
    };
    for (const auto& c : cases) {
        writeFile(dir + "UP/" + c.name, c.bytes);
        const RunResult r = krv2("-MU", {"-L", "-F" + dir + "UP/" + c.name});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.err << log();
    }
    // The log is not removed between the runs, so the lines of LITE.GIF are still there after
    // FINE.GIF has been processed.
    EXPECT_TRUE(contains(log(), "      FAILURE: GIFLITE detected")) << log();
    EXPECT_TRUE(contains(log(), "         Compressed by GIFLITE")) << log();
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
