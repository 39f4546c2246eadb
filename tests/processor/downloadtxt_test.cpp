// DOWNLOAD.TXT: the newest lines name the uploads with their new extensions.
#include "processor/downloadtxt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "results_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Runs updateDownloadTxt() on a real DOWNLOAD.TXT in a temporary directory; googletest builds a
// new fixture object for each test, so tmp starts out empty every time.
class DownloadTxtTest : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        ui::Kit::instance().start(ui::BackendKind::Headless);
        config().downloadTxtFile = tmp / "DOWNLOAD.TXT";
        ui::loadMessageFile(KRV_BIN_DIR "/KRVSM.HLP");
    }
    void TearDown() override {
        ui::unloadMessageFile();
        ui::Kit::instance().stop();
        ResultsFixture::TearDown();
    }
    static FileEntry converted(const std::string& name, const std::string& ext) {
        FileEntry entry;
        entry.name = name;
        // Fixed at ZIP whatever a test writes to the file: NOEXT and LAST.Z below are still
        // matched, so the match rests on the base name and not on this field.
        entry.oldExt = "ZIP";
        entry.newExt = ext;
        return entry;
    }
    // A transfer line of about 52 bytes.
    static std::string line(const std::string& file, const std::string& user = "JOHN DOE") {
        // The file name is the fifth comma-separated field, the same place it has in the hand-made
        // lines of the buffer test.
        return "03-15-24,10:20,U,28800," + file + "," + user + ",1\r\n";
    }

    test::TempDir tmp;
};

TEST_F(DownloadTxtTest, TheNewestLinesGetTheNewExtensions) {
    const std::string old = line("FILE.ZIP", "A MUCH OLDER CALLER FROM LONG AGO");
    // These four lines and the two after them take 45 + 3 * 42 + 44 + 41 = 256 bytes and each old
    // line takes 69, so a window of 312 bytes begins inside the last old line. That cut line must
    // stay as it is although it names FILE.ZIP too.
    const std::string newer = line("OTHER.ZIP") + line("X1.ZIP") + line("X2.ZIP") + line("X3.ZIP");
    const std::string text = old + old + old + old + newer + line("FILE.ZIP") + line("NOEXT");
    writeFile(tmp / "DOWNLOAD.TXT", text);
    std::vector<FileEntry> table = {converted("FILE", "ARJ"), converted("NOEXT", "LZH")};
    ASSERT_EQ(updateDownloadTxt(table, 2), 0);
    const std::string after = readFile(tmp / "DOWNLOAD.TXT");
    // Only about the last 312 bytes are looked at; older lines never change.
    EXPECT_EQ(after, old + old + old + old + newer + line("FILE.ARJ") + line("NOEXT.LZH"));
}

TEST_F(DownloadTxtTest, TheComparisonIsExactAndShorterNamesLeaveNothingBehind) {
    // The lower-case name matches no entry. SHORT.ZIP loses four bytes with its dot and LAST.Z
    // gains two, so the file ends two bytes shorter and leftover bytes at its end would fail the
    // comparison.
    writeFile(tmp / "DOWNLOAD.TXT", line("file.zip") + line("SHORT.ZIP") + line("LAST.Z"));
    std::vector<FileEntry> table = {converted("FILE", "ARJ"), converted("SHORT", ""),
                                    converted("LAST", "ZIP")};
    ASSERT_EQ(updateDownloadTxt(table, 3), 0);
    EXPECT_EQ(readFile(tmp / "DOWNLOAD.TXT"), line("file.zip") + line("SHORT") + line("LAST.ZIP"));
}

TEST_F(DownloadTxtTest, LinesBeyondTheBufferAreKeptAsTheyWere) {
    const std::string longLine =
        "03-15-24,10:20,U,28800,FILE.ZIP," + std::string(80, 'N') + ",1\r\n";
    std::string text;
    for (int i = 0; i < 6; ++i) text += "1,2,3,4,FILE.ZIP\r\n";  // short lines: 6 > 3
    writeFile(tmp / "DOWNLOAD.TXT", longLine + text);
    std::vector<FileEntry> table = {converted("FILE", "ARJ")};
    ASSERT_EQ(updateDownloadTxt(table, 1), 0);
    const std::string after = readFile(tmp / "DOWNLOAD.TXT");
    std::string expected = longLine;
    // The three lines that fit are the earliest short ones; the newest three keep ZIP.
    for (int i = 0; i < 6; ++i) expected += i < 3 ? "1,2,3,4,FILE.ARJ\r\n" : "1,2,3,4,FILE.ZIP\r\n";
    EXPECT_EQ(after, expected);
    EXPECT_NE(logText().find("beyond the line buffer kept as they were"), std::string::npos);
}

TEST_F(DownloadTxtTest, AMissingFileIsReportedAndNothingWritten) {
    std::vector<FileEntry> table = {converted("FILE", "ARJ")};
    EXPECT_EQ(updateDownloadTxt(table, 1), -1);
    EXPECT_NE(logText().find("Can't open the DOWNLOAD.TXT file"), std::string::npos);
}

}  // namespace
}  // namespace krv
