// KRV_SYSLOG: each result line also goes to the system log, in UTF-8, under krv2's name
// and with the node; the disk log stays as it was.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/krv2_fixture.h"

namespace krv::test {
namespace {

// A system log of our own: a datagram socket that keeps what it is sent.
class ListeningLog {
  public:
    explicit ListeningLog(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ =
            fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ListeningLog() {
        if (fd_ >= 0) close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    // Everything sent so far.
    std::vector<std::string> messages() {
        std::vector<std::string> got;
        char buffer[2048];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got.emplace_back(buffer, n);
        return got;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

class Krv2Syslog : public Krv2Fixture {};

TEST_F(Krv2Syslog, ResultLinesGoToTheSystemLogWithProgramAndNode) {
    addSet();
    pack("zip -q", "UP/GOOD.ZIP", someMembers("a"));
    writeFile(dir + "UP/ODD.DAT", "no archive of any kind");
    ListeningLog syslog(dir + "log.sock");
    ASSERT_TRUE(syslog.bound());
    const RunResult r = runProgram({dir + "BIN/krv2", "-C" + cfg, "-MB", "-T0", "-N3"}, dir,
                                   {"KRV_SCREEN=none", "KRV_SYSLOG=" + dir + "log.sock"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> got = syslog.messages();
    ASSERT_EQ(got.size(), 2u) << r.err;
    // User facility: a failure as a warning, a pass as information.
    const std::string pid = "]: node 0003: ";
    EXPECT_TRUE(got[0].starts_with("<14>") || got[1].starts_with("<14>"));
    bool sawPassed = false, sawFailed = false;
    for (const std::string& m : got) {
        EXPECT_TRUE(contains(m, " krv2[")) << m;
        EXPECT_TRUE(contains(m, pid)) << m;
        if (contains(m, "Processed successfully 'GOOD.ZIP'")) {
            sawPassed = m.starts_with("<14>");
        }
        if (contains(m, "FAILURE: Unknown format 'ODD.DAT'")) sawFailed = m.starts_with("<12>");
        EXPECT_FALSE(contains(m, "\r")) << m;
        EXPECT_FALSE(m.ends_with("\n")) << m;
    }
    EXPECT_TRUE(sawPassed && sawFailed) << got[0] << "\n" << got[1];
    // The disk log has the same lines as always, in CR LF.
    EXPECT_TRUE(contains(log(), "      Processed successfully 'GOOD.ZIP'\r\n")) << log();
}

TEST_F(Krv2Syslog, NothingIsSentUnlessAskedForAndAMissingLogIsNotedOnce) {
    addSet();
    pack("zip -q", "UP/ONE.ZIP", someMembers("a"));
    pack("zip -q", "UP/TWO.ZIP", someMembers("b"));
    {
        ListeningLog syslog(dir + "log.sock");
        ASSERT_TRUE(syslog.bound());
        const RunResult r = krv2("-MB");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(syslog.messages().empty());
    }
    // Nobody listens: the run goes on, and its log says so once.
    pack("zip -q", "UP/THREE.ZIP", someMembers("c"));
    pack("zip -q", "UP/FOUR.ZIP", someMembers("d"));
    const RunResult r = runProgram({dir + "BIN/krv2", "-C" + cfg, "-MB", "-T0"}, dir,
                                   {"KRV_SCREEN=none", "KRV_SYSLOG=" + dir + "none.sock"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = log();
    const std::string note = "   System log not reachable (";
    EXPECT_NE(text.find(note), std::string::npos) << text;
    EXPECT_EQ(text.find(note), text.rfind(note));
    EXPECT_TRUE(contains(text, "Processed successfully 'FOUR.ZIP'"));
}

}  // namespace
}  // namespace krv::test
