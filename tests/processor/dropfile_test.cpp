// The drop file readers: the fields each format carries, the command line's values that
// win over them, and defined values for files that are short, empty or garbled.
#include "processor/dropfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/config.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "processor/runstate.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

// A PCBOARD.SYS image of `size` bytes (at least 144) with the fields the reader takes.
struct PcboardSys {
    char graphics = 'Y';
    std::string speed = "14400";
    std::string language = ".DEU";
    std::string name = "john q public";
    unsigned char node = 3;
    char comPort = '2';
    char ansi = '1';
    std::uint16_t conference = 7;
    std::uint16_t lastTwo = 0;
    // With a size of exactly 144, lastTwo would land on bytes 142 and 143, over the conference;
    // 160 keeps the two apart.
    std::size_t size = 160;

    std::string bytes() const {
        // The image starts as spaces, and each text is padded and then cut to its field's width,
        // so a long value cannot push later fields off their offsets.
        std::string b(size, ' ');
        b[11] = graphics;
        b.replace(18, 5, (speed + "     ").substr(0, 5));
        b.replace(80, 4, (language + "    ").substr(0, 4));
        b.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
        b[111] = static_cast<char>(node);
        b[125] = comPort;
        b[128] = ansi;
        // Both 16-bit numbers are stored low byte first: a lastTwo of 300 becomes 0x2C, 0x01.
        b[142] = static_cast<char>(conference & 0xFF);
        b[143] = static_cast<char>(conference >> 8);
        b[size - 2] = static_cast<char>(lastTwo & 0xFF);
        b[size - 1] = static_cast<char>(lastTwo >> 8);
        return b;
    }
};

// Hands the reader its two pieces: the head of up to kPcboardSysHead bytes and the last two bytes.
// An image of fewer than two bytes goes in whole as the tail, since size() - 2 would wrap around
// and make substr throw.
DropFileValues parsePcboard(const std::string& bytes) {
    const std::string_view all(bytes);
    return parsePcboardSys(all.substr(0, kPcboardSysHead),
                           all.size() >= 2 ? all.substr(all.size() - 2) : all);
}

// A DOOR.SYS text of 52 lines with the values the reader takes at their line numbers.
std::string doorSys(const std::string& com, const std::string& speed, const std::string& node,
                    const std::string& name, const std::string& graphics,
                    const std::string& conference, const std::string& ansi) {
    std::string text;
    for (int line = 1; line <= 52; ++line) {
        // The remaining lines hold their own number, such as "x3", so a value taken from the wrong
        // line shows in a failed check.
        std::string value = "x" + std::to_string(line);
        if (line == 1) value = com;
        if (line == 2) value = speed;
        if (line == 4) value = node;
        if (line == 10) value = name;
        if (line == 20) value = graphics;
        if (line == 24) value = conference;
        if (line == 39) value = ansi;
        text += value + "\r\n";
    }
    return text;
}

class DropFile : public ::testing::Test {
  protected:
    // applyDropFile writes to the global run state and user, so both start afresh. A fresh
    // RunState also stands for a command line that gave no values. remoteDisplay starts at 1 so
    // that a test can see a local call clear it.
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        runState() = RunState{};
        onlineUser() = OnlineUser{};
        cfg = ConfigRecord{};
        cfg.remoteDisplay = 1;
    }
    void TearDown() override {
        runState() = RunState{};
        onlineUser() = OnlineUser{};
    }
    ConfigRecord cfg;
};

TEST_F(DropFile, PcboardSysFieldsFillTheUserAndTheRun) {
    const DropFileValues v = parsePcboard(PcboardSys{}.bytes());
    EXPECT_TRUE(v.notes.empty());
    applyDropFile(v, runState(), cfg);
    const OnlineUser& u = onlineUser();
    EXPECT_EQ(u.userName, "JOHN Q PUBLIC");
    EXPECT_EQ(u.firstName, "John");
    EXPECT_EQ(u.graphics, 1);
    EXPECT_TRUE(u.ansi);
    EXPECT_EQ(u.conference, 7u);
    EXPECT_EQ(u.language, ".DEU");
    EXPECT_EQ(u.connectSpeed, 14400);
    EXPECT_FALSE(u.localCall);
    // The last two bytes of this image are 0, so the node comes from byte 111.
    EXPECT_EQ(runState().workNode, 3);
    EXPECT_EQ(runState().comPort, 2);
    EXPECT_EQ(runState().graphicsSetting, 1);
    EXPECT_EQ(cfg.remoteDisplay, 1);
}

TEST_F(DropFile, PcboardSysLocalSpeedMeansALocalCallWithoutDisplay) {
    PcboardSys sys;
    // The word alone makes the call local: the image still names port 2.
    sys.speed = "Local";
    applyDropFile(parsePcboard(sys.bytes()), runState(), cfg);
    EXPECT_TRUE(onlineUser().localCall);
    EXPECT_EQ(onlineUser().connectSpeed, 0);
    EXPECT_EQ(cfg.remoteDisplay, 0);
}

TEST_F(DropFile, PcboardSysNodeInTheLastTwoBytes) {
    PcboardSys sys;
    sys.node = 0xFF;
    // 300 does not fit in a byte, so this result can only come from the last two bytes.
    sys.lastTwo = 300;
    applyDropFile(parsePcboard(sys.bytes()), runState(), cfg);
    EXPECT_EQ(runState().workNode, 300);
    // Nothing there: the byte is the number.
    sys.lastTwo = 0;
    // Without this reset the 300 of the first pass would still be in workNode and win over the
    // file.
    runState() = RunState{};
    applyDropFile(parsePcboard(sys.bytes()), runState(), cfg);
    EXPECT_EQ(runState().workNode, 255);
}

TEST_F(DropFile, CommandLineValuesWinOverTheDropFile) {
    runState().workNode = 7;
    runState().comPort = 2;
    // A graphicsSetting of 0 is a given value, not an unset one: the image says 'Y', yet the user
    // ends up with 0.
    runState().graphicsSetting = 0;
    PcboardSys sys;
    sys.node = 4;
    sys.comPort = '1';
    applyDropFile(parsePcboard(sys.bytes()), runState(), cfg);
    EXPECT_EQ(runState().workNode, 7);
    EXPECT_EQ(runState().comPort, 2);
    EXPECT_EQ(onlineUser().graphics, 0);
    EXPECT_EQ(runState().graphicsSetting, 0);

    // -P0 makes any call local.
    runState() = RunState{};
    // Port 0 likewise differs from the unset port of a fresh RunState, so the '2' in the image
    // does not replace it.
    runState().comPort = 0;
    applyDropFile(parsePcboard(PcboardSys{}.bytes()), runState(), cfg);
    EXPECT_TRUE(onlineUser().localCall);
    EXPECT_EQ(cfg.remoteDisplay, 0);
}

TEST_F(DropFile, DoorSysLinesFillTheUser) {
    // These 30 characters are cut to 24, which leaves "UV" of the last word.
    const std::string name30 = "ABCDEFGHIJ klmnopqrst UVWXYZ12";
    const DropFileValues v = parseDoorSys(doorSys("COM3:", "28800", "5", name30, "GR", "12", "N"));
    EXPECT_TRUE(v.notes.empty());
    applyDropFile(v, runState(), cfg);
    EXPECT_EQ(onlineUser().userName, "ABCDEFGHIJ KLMNOPQRST UV");
    EXPECT_EQ(onlineUser().userName.size(), 24u);
    EXPECT_EQ(onlineUser().firstName, "Abcdefghij");
    EXPECT_EQ(runState().comPort, 3);
    EXPECT_EQ(onlineUser().connectSpeed, 28800);
    EXPECT_EQ(runState().workNode, 5);
    EXPECT_EQ(onlineUser().graphics, 1);
    EXPECT_TRUE(onlineUser().ansi);  // graphics on means ANSI
    EXPECT_EQ(onlineUser().conference, 12u);
    EXPECT_EQ(onlineUser().language, "");
}

TEST_F(DropFile, DoorSysAnsiWithoutGraphicsAndLocalCom0) {
    applyDropFile(parseDoorSys(doorSys("COM0:", "0", "1", "SYSOP", "NG", "0", "Y")), runState(),
                  cfg);
    EXPECT_EQ(onlineUser().graphics, 0);
    EXPECT_TRUE(onlineUser().ansi);
    EXPECT_TRUE(onlineUser().localCall);
    EXPECT_EQ(cfg.remoteDisplay, 0);
}

TEST(DropFileNames, FirstNameIsTheFirstWordOfUpToFifteenCharacters) {
    EXPECT_EQ(firstNameOf("JOHN Q PUBLIC"), "John");
    // The 19 letters are cut after the fifteenth, 'o'.
    EXPECT_EQ(firstNameOf("ABCDEFGHIJKLMNOPQRS"), "Abcdefghijklmno");
    EXPECT_EQ(firstNameOf(""), "");
    EXPECT_EQ(firstNameOf("X"), "X");
}

// Whatever a drop file holds, the reader gives values it defines and says what was wrong.
TEST_F(DropFile, ShortEmptyAndGarbledFilesGiveDefinedValuesAndANote) {
    struct Case {
        const char* what;
        bool pcboard;
        std::string bytes;
        std::string name;
        int comPort;
        std::uint32_t conference;
        std::string language;
    };
    PcboardSys binary;
    // The two control characters and the three NULs each come back as a space, hence the five
    // spaces in the expected name.
    binary.name = std::string("AB\x01\x02", 4) + std::string(3, '\0') + "CD";
    binary.language = "/../";
    binary.speed = "\xff\xfe\x00zz";
    binary.comPort = '\xf3';
    // The cuts follow the offsets: 84 bytes keep the language at 80 to 83 but nothing of the name,
    // and 90 bytes keep six characters of it, "JOHN Q". Both end before the port at 125 and the
    // conference at 142, so those come back as 0.
    const Case cases[] = {
        {"empty PCBOARD.SYS", true, "", "", 0, 0, ""},
        {"PCBOARD.SYS cut before the name", true, PcboardSys{}.bytes().substr(0, 84), "", 0, 0,
         ".DEU"},
        {"PCBOARD.SYS cut in the name", true, PcboardSys{}.bytes().substr(0, 90), "JOHN Q", 0, 0,
         ".DEU"},
        {"binary PCBOARD.SYS", true, binary.bytes(), "AB     CD", 0, 7, ""},
        {"empty DOOR.SYS", false, "", "", 0, 0, ""},
        {"DOOR.SYS of five lines", false, "COM2:\r\n2400\r\n\r\n9\r\nshort", "", 2, 0, ""},
        {"garbled DOOR.SYS", false,
         doorSys("XX", "fast", "99999999", std::string("A\0B", 3), "", "-3", ""), "A", 0, 0, ""},
        {"DOOR.SYS of one endless line", false, std::string(100000, 'Z'), "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The run state is reset for each case because a port kept from the last one would win.
        // The user is not reset, so applyDropFile must overwrite what is there: the conference 7
        // of the binary case has to be 0 in the next.
        runState() = RunState{};
        const DropFileValues v = c.pcboard ? parsePcboard(c.bytes) : parseDoorSys(c.bytes);
        EXPECT_FALSE(v.notes.empty());
        applyDropFile(v, runState(), cfg);
        EXPECT_EQ(onlineUser().userName, c.name);
        EXPECT_EQ(runState().comPort, c.comPort);
        EXPECT_EQ(onlineUser().conference, c.conference);
        EXPECT_EQ(onlineUser().language, c.language);
        EXPECT_EQ(onlineUser().localCall, c.comPort == 0);
    }
}

TEST_F(DropFile, ReadFromTheCurrentDirectoryInTheConfiguredFormat) {
    test::TempDir dir;
    const std::string before = platform::currentDirectory();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // readDropFile takes its format from the global config() and its file from the current
    // directory; the fixture's cfg plays no part here.
    config() = ConfigRecord{};
    config().dropFileFormat = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readDropFile(), kDropFileMissing);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't locate drop file"),
              std::string::npos);

    // DOOR.SYS present does not stand in for PCBOARD.SYS.
    test::writeFile(dir / "DOOR.SYS", doorSys("COM1:", "9600", "2", "DOOR USER", "G", "4", "Y"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readDropFile(), kDropFileMissing);
    // The text is dropped, but the call has to be made: GoogleTest allows one stderr capture at a
    // time, and this ends it.
    testing::internal::GetCapturedStderr();

    config().dropFileFormat = 2;
    EXPECT_EQ(readDropFile(), 0);
    EXPECT_EQ(onlineUser().userName, "DOOR USER");
    EXPECT_EQ(onlineUser().connectSpeed, 9600);

    // The DOOR.SYS pass left node 2 in the run state, which would win over the 3 expected below.
    runState() = RunState{};
    config().dropFileFormat = 1;
    test::writeFile(dir / "pcboard.sys", PcboardSys{}.bytes());  // any case
    EXPECT_EQ(readDropFile(), 0);
    EXPECT_EQ(onlineUser().userName, "JOHN Q PUBLIC");
    EXPECT_EQ(runState().workNode, 3);
    // The current directory belongs to the whole process, so the test leaves the temporary one
    // before `dir` is destroyed.
    ASSERT_EQ(chdir(before.c_str()), 0);
    // TearDown does not touch the global configuration, so the format is cleared here for the
    // tests that follow.
    config() = ConfigRecord{};
}

}  // namespace
}  // namespace krv
