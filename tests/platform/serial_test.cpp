#include "platform/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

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
