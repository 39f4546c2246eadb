#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace krv::platform {
namespace {

// What the caller's side of the line receives within a short time.
std::string receive(int master, std::size_t want) {
    std::string text;
    char buffer[256];
    while (text.size() < want) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) break;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(ComPort, DeviceComesFromTheEnvironmentOrTheSerialLines) {
    unsetenv("KRV_COM2");
    EXPECT_EQ(comPortDevice(2), "/dev/ttyS1");
    setenv("KRV_COM2", "/dev/pts/9", 1);
    EXPECT_EQ(comPortDevice(2), "/dev/pts/9");
    unsetenv("KRV_COM2");
}

TEST(ComPort, WritesRawBytesThatTheOtherSideReads) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    setenv("KRV_COM3", ptsname(master), 1);

    ComPort port;
    ASSERT_EQ(openComPort(3, port), 0);
    EXPECT_TRUE(carrierPresent(port));  // a pseudo-terminal cannot tell: assumed present
    // Raw: line ends and escape sequences go out exactly as given.
    std::string text = "\x1b[2J\x1b[1;1fUpload check\n\r\n";
    EXPECT_EQ(writeComPort(port, text), 0);
    EXPECT_EQ(receive(master, text.size()), text);
    closeComPort(port);
    EXPECT_FALSE(carrierPresent(port));
    EXPECT_EQ(writeComPort(port, "x"), -1);
    close(master);
    unsetenv("KRV_COM3");
}

// A pseudo-terminal pair standing for the caller's line; the caller reads the master.
struct Line {
    int master = -1;
    std::string slave;
    Line() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Line() {
        if (master >= 0) close(master);
    }
};

TEST(ComPort, TheLinesOwnSettingsComeBackWhenClosed) {
    Line line;
    ASSERT_FALSE(line.slave.empty());
    // Someone else holds the line open in its ordinary cooked mode.
    const int other = open(line.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios before;
    ASSERT_EQ(tcgetattr(other, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    setenv("KRV_COM5", line.slave.c_str(), 1);
    ComPort port;
    ASSERT_EQ(openComPort(5, port), 0);
    termios during;
    ASSERT_EQ(tcgetattr(other, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);  // raw while we use it
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    closeComPort(port);
    termios after;
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    close(other);
    unsetenv("KRV_COM5");
}

// A caller that reads nothing fills the line; the write gives up after the timeout, and
// closing does not wait for the stuck output either.
TEST(ComPort, AStalledLineEndsTheWriteAfterItsTimeout) {
    Line line;
    ASSERT_FALSE(line.slave.empty());
    setenv("KRV_COM6", line.slave.c_str(), 1);
    ComPort port;
    ASSERT_EQ(openComPort(6, port), 0);
    port.writeTimeoutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(writeComPort(port, std::string(4 << 20, 'x')), kComWriteTimedOut);
    closeComPort(port);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
    unsetenv("KRV_COM6");
}

TEST(ComPort, MissingDeviceFails) {
    setenv("KRV_COM4", "/nonexistent/ttyX", 1);
    ComPort port;
    EXPECT_EQ(openComPort(4, port), -1);
    EXPECT_EQ(port.device, "/nonexistent/ttyX");
    EXPECT_EQ(port.fd, -1);
    unsetenv("KRV_COM4");
}

}  // namespace
}  // namespace krv::platform
