// krv2 as a BBS runs it while the caller waits: a drop file of each kind in the node's
// directory, the caller's line a pseudo-terminal whose other side the test reads, the
// semaphore files and errorlevels, pre-verification, and the sample upload test script.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/integration/krv2_fixture.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// The caller's side of the line: reads everything the node sends while the run lasts.
class Caller {
  public:
    explicit Caller(bool reading = true) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        device_ = ptsname(master_);
        // Held open so that the line stays up between the node's open and close.
        slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (reading) reader_ = std::thread([this] { read(); });
    }
    // Output the caller never read (the BBS's own, before krv2) fills the line up.
    void fillLine() {
        termios raw;
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        // The kernel passes what was written on to the reader's side in its own time: full
        // is when a while later the line still takes nothing.
        const std::string block(256, '.');
        for (int round = 0; round < 50; ++round) {
            std::size_t taken = 0;
            while (write(slave_, block.data(), block.size()) > 0) taken += block.size();
            if (taken == 0 && round > 0) break;
            usleep(20 * 1000);
        }
    }
    ~Caller() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    const std::string& device() const { return device_; }
    // What the caller has seen, once the line has been quiet for a moment.
    std::string seen() {
        for (int i = 0; i < 20; ++i) {
            const std::size_t before = size();
            usleep(20 * 1000);
            if (size() == before) break;
        }
        std::lock_guard<std::mutex> hold(lock_);
        return text_;
    }

  private:
    std::size_t size() {
        std::lock_guard<std::mutex> hold(lock_);
        return text_.size();
    }
    void read() {
        char buffer[4096];
        while (!stop_) {
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> hold(lock_);
            text_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string text_;
};

std::string pcboardSys(const std::string& speed, char comPort, std::uint16_t conference,
                       int node = 1) {
    const std::string name = "JOHN Q PUBLIC";
    std::string b(160, ' ');
    b[11] = 'Y';
    b.replace(18, 5, (speed + "     ").substr(0, 5));
    b.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
    b[111] = static_cast<char>(node > 0xFE ? 0xFF : node);
    if (node > 0xFE) {
        b[158] = static_cast<char>(node & 0xFF);
        b[159] = static_cast<char>(node >> 8);
    }
    b[125] = comPort;
    b[128] = '1';
    b[142] = static_cast<char>(conference & 0xFF);
    b[143] = static_cast<char>(conference >> 8);
    return b;
}

std::string doorSys(const std::string& com, int speed, int conference) {
    std::string text;
    for (int line = 1; line <= 52; ++line) {
        std::string value = "0";
        if (line == 1) value = com;
        if (line == 2) value = std::to_string(speed);
        if (line == 4) value = "1";
        if (line == 10) value = "JANE DOE";
        if (line == 20) value = "GR";
        if (line == 24) value = std::to_string(conference);
        if (line == 39) value = "Y";
        text += value + "\r\n";
    }
    return text;
}

class Krv2Online : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        addSet();
        set({"passedSemaphore=" + dir + "PASSED", "failedSemaphore=" + dir + "FAILED",
             "remoteDisplay=1", "highSpeedLimit=9600"});
    }
    RunResult online(const std::string& mode, const std::string& file, Caller& caller,
                     std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            dir + "BIN/krv2", "-C" + cfg, mode, "-T0",
            "-F" + dir + (file.find('/') == std::string::npos ? "UP/" : "") + file};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir, {"KRV_SCREEN=none", "KRV_COM1=" + caller.device()});
    }
};

// The high speed form of the sample template: its nine lines, each step's pass text at
// the column after its label, and the cursor parked below the form.
TEST_F(Krv2Online, PcboardSysCallerSeesTheFormTheStepsAndTheParkedCursor) {
    set({"dropFileFormat=1"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("28800", '1', 0));
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    Caller caller;
    const RunResult r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string seen = caller.seen();
    EXPECT_EQ(seen.rfind("\x1b[2J", 0), 0u) << seen;
    EXPECT_TRUE(contains(seen, "Testing your upload GOOD.ZIP\n\r")) << seen;
    EXPECT_TRUE(contains(seen, "  Format ....... \n\r")) << seen;
    EXPECT_TRUE(contains(seen, "\x1b[3;18fPassed")) << seen;  // format, row 3
    EXPECT_TRUE(contains(seen, "\x1b[4;18fPassed")) << seen;  // unpacking, row 4
    EXPECT_TRUE(seen.ends_with("\x1b[10;1f")) << seen;        // below the nine form lines
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
    EXPECT_FALSE(fs::exists(dir + "FAILED"));
    EXPECT_TRUE(contains(log(), "GOOD.ZIP")) << log();
}

// The sysop's own form: the caller's name from the drop file, colours for a caller with
// graphics, and a step text that shows the step's operation text.
TEST_F(Krv2Online, TheCallerSeesTheFormsValuesTranslated) {
    std::string form =
        "BEGIN_FORM\r\nHello @USER@ on node @NODE@, @X0Ethis is @MODE@\r\n"
        "Format: {FMT}\r\nEND_FORM\r\nBEGIN_RESPONSES\r\n"
        "ok (@OPTEXT@)\r\nbad (@OPTEXT@)\r\n";
    for (int i = 0; i < 12; ++i) form += "text\r\n";
    writeFile(dir + "MYFORM", form + "END_RESPONSES\r\n");
    set({"dropFileFormat=1", "highSpeedTemplate=" + dir + "MYFORM"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("28800", '1', 0));
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    Caller caller;
    const RunResult r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string seen = caller.seen();
    EXPECT_TRUE(contains(seen, "Hello JOHN Q PUBLIC on node 1, \x1b[1;33;40mthis is UPLOAD\n\r"))
        << seen;
    EXPECT_TRUE(contains(seen, "\x1b[2;9fok (ZIP)")) << seen;
    EXPECT_FALSE(contains(seen, "@")) << seen;
}

// An upload's messages go to the insertion program: the caller's from the drop file's
// name, however hostile, as one argument; the sysop's to SYSOP; each with its body.
TEST_F(Krv2Online, UploadMessagesReachTheInsertionProgram) {
    writeFile(dir + "MSGS.SH",
              "#!/bin/sh\ni=1\nwhile [ -e \"CALL$i\" ]; do i=$((i+1)); done\n"
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"CALL$i\"\n"
              "cat \"$4\" > \"BODY$i\"\n");
    writeFile(dir + "USER",
              "MSG_CONF 3\r\nBEGIN_PASS_MSG\r\nHi @FIRST@, @FILENAME@ passed\r\n"
              "END_PASS_MSG\r\n");
    writeFile(dir + "SYSOP",
              "MSG_FROM_NAME KRV\r\nBEGIN_PASS_MSG\r\n@USER@ sent @FILENAME@\r\n"
              "END_PASS_MSG\r\n");
    set({"dropFileFormat=2", "userMessageTemplate=" + dir + "USER",
         "sysopMessageTemplate=" + dir + "SYSOP",
         "messageInsertCommand=sh MSGS.SH @CONF@ @TO@ @FROM@ @MSG@ @OPT@"});
    // The drop file's name field holds 25 characters, in upper case: the argument has to
    // be exactly that text.
    const std::string hostile = "EVE \"$(ID)\"; `ID` @MSG@";
    std::string door = doorSys("COM1:", 28800, 0);
    door.replace(door.find("JANE DOE"), 8, hostile);
    writeFile(dir + "DOOR.SYS", door);
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    Caller caller;
    const RunResult r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    std::string name = hostile;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string calls = readFile(dir + "CALL1") + readFile(dir + "CALL2");
    EXPECT_EQ(readFile(dir + "CALL1").substr(0, 4), "[3]\n") << calls << log();
    EXPECT_TRUE(contains(readFile(dir + "CALL1"), "\n[" + name + "]\n[Korvane]\n")) << calls;
    EXPECT_EQ(readFile(dir + "BODY1"), "Hi Eve, GOOD passed\r\n");
    EXPECT_TRUE(contains(readFile(dir + "CALL2"), "[0]\n[SYSOP]\n[KRV]\n")) << calls;
    EXPECT_EQ(readFile(dir + "BODY2"), name + " sent GOOD\r\n");
    EXPECT_FALSE(fs::exists(dir + "CALL3"));
}

TEST_F(Krv2Online, DoorSysLowSpeedCallerGetsTheLowSpeedFormAndAFailure) {
    set({"dropFileFormat=2"});
    writeFile(dir + "DOOR.SYS", doorSys("COM1:", 2400, 0));
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    Caller caller;
    const RunResult r = online("-MU", "JUNK.DAT", caller);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    const std::string seen = caller.seen();
    EXPECT_TRUE(contains(seen, "Testing JUNK")) << seen;
    EXPECT_FALSE(contains(seen, "@FILENAME@")) << seen;
    EXPECT_FALSE(contains(seen, "Testing your upload")) << seen;
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
    EXPECT_FALSE(fs::exists(dir + "PASSED"));
}

// A caller at the node's own keyboard: nothing goes out on the line.
TEST_F(Krv2Online, LocalCallsAndLocalRunsSendNothing) {
    set({"dropFileFormat=1"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("Local", '1', 0));
    pack("zip -q", "UP/GOOD.ZIP", someMembers("local"));
    {
        Caller caller;
        const RunResult r = online("-MU", "GOOD.ZIP", caller);
        EXPECT_EQ(r.exitCode, 0) << r.err << log();
        EXPECT_EQ(caller.seen(), "");
    }
    // -L reads no drop file at all.
    fs::remove(dir + "PCBOARD.SYS");
    pack("zip -q", "UP/OTHER.ZIP", someMembers("other"));
    Caller caller;
    const RunResult r = online("-MU", "OTHER.ZIP", caller, {"-L"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(caller.seen(), "");
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
}

TEST_F(Krv2Online, MissingOrGarbledDropFiles) {
    set({"dropFileFormat=1"});
    pack("zip -q", "UP/GOOD.ZIP", someMembers("drop"));
    Caller caller;
    RunResult r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 122) << r.err;
    EXPECT_TRUE(contains(r.err, "Can't locate drop file")) << r.err;

    // A short file leaves no field undefined: a local call, noted in the log.
    writeFile(dir + "PCBOARD.SYS", std::string("\x01\x02garbage", 9));
    r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "PCBOARD.SYS holds 9 of 144 bytes")) << log();
    EXPECT_EQ(caller.seen(), "");
}

// A node number beyond one byte is at the end of PCBOARD.SYS; -N wins over it.
TEST_F(Krv2Online, NodeNumberFromTheEndOfPcboardSys) {
    set({"dropFileFormat=1"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("Local", '1', 0, 300));
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    Caller caller;
    RunResult r = online("-MU", "JUNK.DAT", caller);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(contains(log(), "running on node 300\r\n")) << log();
    fs::remove(dir + "KRV.LOG");
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    r = online("-MU", "JUNK.DAT", caller, {"-N7"});
    EXPECT_TRUE(contains(log(), "running on node 7\r\n")) << log();
}

// Test and Attach: the same drop file, their own errorlevels.
TEST_F(Krv2Online, TestAndAttachModesWithDropFiles) {
    set({"dropFileFormat=2"});
    writeFile(dir + "DOOR.SYS", doorSys("COM1:", 28800, 0));
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    Caller caller;
    RunResult r = online("-MT", "JUNK.DAT", caller);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    r = online("-MA", "JUNK.DAT", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
    EXPECT_FALSE(fs::exists(dir + "FAILED"));
    EXPECT_TRUE(contains(caller.seen(), "\x1b[2J"));
}

// A caller whose terminal takes nothing more: the display gives the line up and the
// upload is still tested and judged.
TEST_F(Krv2Online, ACallerThatStopsReadingDoesNotHoldTheNode) {
    set({"dropFileFormat=1"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("28800", '1', 0));
    pack("zip -q", "UP/GOOD.ZIP", someMembers("stalled"));
    Caller caller(false);
    caller.fillLine();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = online("-MU", "GOOD.ZIP", caller);
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(contains(log(), "Remote display to the caller ended")) << log() << r.err;
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
}

// The conference in the drop file chooses the set whose limits apply to an upload in a
// directory no set names.
TEST_F(Krv2Online, TheDropFilesConferenceChoosesTheSet) {
    fs::create_directory(dir + "UP2");
    krvcfg({"dirset", "add", "sourceDir=" + dir + "UP2/", "sourceList=" + dir + "LISTS/UP.BBS",
            "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST.BBS", "conference=4"});
    set({"dropFileFormat=1"});
    writeFile(dir + "PCBOARD.SYS", pcboardSys("Local", '1', 4));
    fs::create_directory(dir + "ELSE");
    writeFile(dir + "ELSE/JUNK.DAT", "no archive at all");
    Caller caller;
    const RunResult r = online("-MU", "ELSE/JUNK.DAT", caller);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(contains(log(), "   Matched to upload directory set 2\r\n")) << log();
}

// A listing uploaded as VERIFY.KRV says whether its archive would pass; the listing
// itself never does and is removed.
TEST_F(Krv2Online, PreVerificationListingIsAnsweredAndRemoved) {
    set({"dropFileFormat=2"});
    writeFile(dir + "DOOR.SYS", doorSys("COM1:", 28800, 0));
    writeFile(dir + "UP/VERIFY.KRV",
              "ARJ 2.41a\r\n------------ ---------- ---------- -----\r\n"
              "README.TXT  1234  567 0.459 97-12-31 12:00:00 1A2B3C4D A--W B 1\r\n"
              "------------ ---------- ---------- -----\r\n");
    writeFile(dir + "UP/OTHER.TXT", "someone else's upload");
    Caller caller;
    const RunResult r = online("-MU", "VERIFY.KRV", caller);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(contains(log(), "Pre-verification file detected...file will pass if uploaded"))
        << log();
    EXPECT_FALSE(fs::exists(dir + "UP/VERIFY.KRV"));
    EXPECT_EQ(readFile(dir + "UP/OTHER.TXT"), "someone else's upload");
    // The caller sees the format and the check of the listed members pass.
    const std::string seen = caller.seen();
    EXPECT_TRUE(contains(seen, "\x1b[3;18fPassed")) << seen;
    EXPECT_TRUE(contains(seen, "\x1b[5;18fPassed")) << seen;
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
}

// The upload test script krvcfg init writes, run as the BBS runs it: in the node's
// directory, with the uploaded file, its description file and the node.
TEST_F(Krv2Online, SampleUploadTestScriptPassesAGoodUploadAndFailsABadOne) {
    fs::copy_file(dir + "BIN/krv2", dir + "krv2");
    fs::copy_file(dir + "BIN/KRVSM.HLP", dir + "KRVSM.HLP");
    set({"dropFileFormat=1"});
    fs::create_directory(dir + "NODE1");
    writeFile(dir + "NODE1/PCBOARD.SYS", pcboardSys("Local", '0', 0));
    pack("zip -q", "UP/GOOD.ZIP", someMembers("script"));
    writeFile(dir + "UP/BAD.DAT", "no archive at all");
    // As written, but without the readability pauses (-T0), which only make a test slow.
    std::string text = readFile(dir + "PCBTEST.CMD");
    const std::size_t end = text.find("-N\"$3\"");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end + 6, " -T0");
    const std::string script = dir + "PCBTEST.SH";
    writeFile(script, text);
    RunResult r = runProgram({"sh", script, dir + "UP/GOOD.ZIP", "", "1"}, dir + "NODE1",
                             {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << log();
    r = runProgram({"sh", script, dir + "UP/BAD.DAT", "", "1"}, dir + "NODE1", {"KRV_SCREEN=none"});
    EXPECT_NE(r.exitCode, 0) << r.out << r.err << log();
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
}

}  // namespace
}  // namespace krv::test
