// krv2 over real uploads: descriptions into the lists, archive comments with the board's
// identity, DOWNLOAD.TXT, and description files from hostile uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Each test seeds the upload directory and, where it matters, the list files, runs krv2 once or
// more with -MB, then reads the lists back as text. The helpers fix the layout both ways: listed()
// builds an entry, linesOf() takes a list apart, and runDate() and sizeOf() supply the values
// known only at run time.
class Krv2Descriptions : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        // krvcfg writes KRV.ID beside itself: a copy beside this test's krv2.
        fs::copy_file(binPath("krvcfg"), dir + "BIN/krvcfg");
        RunResult r =
            runProgram({dir + "BIN/krvcfg", cfg, "identity", "Night Owl BBS", "Joe"}, dir);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the identity its archive comment needs.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        writeFile(dir + "COMMENT.TPL", "Tested on @BOARDNAME@ by @SYSOPNAME@\r\n@DESC@\r\n");
        set({"commentTemplate=" + dir + "COMMENT.TPL"});
    }
    // A main line as the list holds it: the text from column 34.
    static std::string listed(const std::string& name, long size, const std::string& text) {
        // The prefix is 12 + 1 + 8 + 2 + 8 + 2 = 33 characters, which is what puts the text at
        // column 34. A name over 12 characters would push it to the right.
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%-12s %8ld  %8s  ", name.c_str(), size, "01-02-93");
        return prefix + text + "\r\n";
    }
    // Splits at CR LF pairs only, so a lone CR or LF stays inside its line where a check can find
    // it. A last piece without its pair is marked: "A\r\nB" gives "A" and "B<no line end>", which
    // no exact comparison accepts by accident. Empty text gives no lines.
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos) {
                lines.push_back(text.substr(at) + "<no line end>");
                break;
            }
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    std::string runDate() {
        // The run's date as the lists show it (month-day-year by default).
        RunResult r = runProgram({"date", "+%m-%d-%y"});
        // Cuts off the newline that date prints after the eight characters.
        return r.out.substr(0, 8);
    }
    // Call it after the run: the list shows the size of the archive as published, which differs
    // from the upload once it is converted or given a comment.
    std::string sizeOf(const std::string& path) {
        return std::to_string(fs::file_size(dir + path));
    }
};

TEST_F(Krv2Descriptions, AZipWithFileIdDizIsListedWrappedAndCommented) {
    addSet();
    pack("zip -q", "UP/GAME.ZIP",
         {{"game.exe", "MZ game"},
          {"FILE_ID.DIZ", "  The best game of the year, with\r\nsound and colour graphics\r\n"}});
    const RunResult r = krv2("-MB");
    ASSERT_EQ(r.exitCode, 0) << r.err << log();
    const std::vector<std::string> lines = linesOf(readFile(dir + "LISTS/DEST.BBS"));
    ASSERT_EQ(lines.size(), 3u) << readFile(dir + "LISTS/DEST.BBS");
    char main[128];
    // The two leading blanks are dropped and the line break becomes a space before wrapping. The
    // text up to "and" is 41 characters; "colour" would make it 48, so it moves to the
    // continuation line.
    std::snprintf(main, sizeof main, "%-12s %8s  %8s  %s", "GAME.ZIP",
                  sizeOf("DEST/GAME.ZIP").c_str(), runDate().c_str(),
                  "The best game of the year, with sound and");
    EXPECT_EQ(lines[0], main);
    EXPECT_EQ(lines[1], "                               | colour graphics");
    // Only game.exe counts: "MZ game" is 7 bytes, and FILE_ID.DIZ is left out. The rest of the
    // line is not compared.
    EXPECT_TRUE(lines[2].starts_with("                               | (1 files, 7 bytes, "))
        << lines[2];
    const std::string comment = runProgram({"unzip", "-z", dir + "DEST/GAME.ZIP"}).out;
    EXPECT_TRUE(contains(comment, "Tested on Night Owl BBS by Joe")) << comment;
    EXPECT_TRUE(contains(comment, "The best game of the year")) << comment;
    EXPECT_TRUE(contains(log(), "Used internal description file")) << log();
    expectNoWorkLeft();
}

TEST_F(Krv2Descriptions, TheUploadersDescriptionFollowsTheConvertedUpload) {
    addSet();
    set({"archiveInfoFormat="});
    pack("arj a -y", "UP/TOOLS.ARJ", someMembers("arj"));
    // The listed size of 12345 is made up, so the destination entry can match only if its size is
    // taken from the new ZIP.
    writeFile(dir + "LISTS/UP.BBS", "Header line of the list\r\n" +
                                        listed("OLDFILE.ZIP", 10, "Somebody's file") +
                                        listed("TOOLS.ARJ", 12345, "Handy tools") +
                                        "                               | for everybody\r\n");
    const RunResult r = krv2("-MB");
    ASSERT_EQ(r.exitCode, 0) << r.err << log();
    const std::vector<std::string> lines = linesOf(readFile(dir + "LISTS/DEST.BBS"));
    ASSERT_GE(lines.size(), 1u);
    char main[128];
    // The main line and its "| for everybody" continuation are joined into one description, which
    // is short enough to fit on a single line again.
    std::snprintf(main, sizeof main, "%-12s %8s  %8s  %s", "TOOLS.ZIP",
                  sizeOf("DEST/TOOLS.ZIP").c_str(), runDate().c_str(), "Handy tools for everybody");
    EXPECT_EQ(lines[0], main) << readFile(dir + "LISTS/DEST.BBS");
    // Its entry left the source list; everybody else's stayed.
    const std::string source = readFile(dir + "LISTS/UP.BBS");
    EXPECT_FALSE(contains(source, "TOOLS")) << source;
    EXPECT_TRUE(contains(source, "Header line of the list\r\n")) << source;
    EXPECT_TRUE(contains(source, "Somebody's file")) << source;
}

TEST_F(Krv2Descriptions, ThePrioritySwitchAndAPrivateUpload) {
    addSet();
    set({"archiveInfoFormat="});
    const std::map<std::string, std::string> members = {{"tool.exe", "MZ tool"},
                                                        {"FILE_ID.DIZ", "From the archive\r\n"}};
    // "O" has to come first: the log is not cleared between the rounds, and the "I" round may
    // write the very message that the "O" round checks is absent.
    for (const char* priority : {"O", "I"}) {
        set({std::string("internalDescFirst=") + priority});
        pack("zip -q", "UP/TOOL.ZIP", members);
        pack("zip -q", "UP/SECRET.ZIP", members);
        // The leading slash makes an upload private: SECRET.ZIP stays in UP and its entry stays in
        // the source list.
        writeFile(dir + "LISTS/UP.BBS", listed("TOOL.ZIP", 1, "From the uploader") +
                                            listed("SECRET.ZIP", 1, "/For the sysop"));
        writeFile(dir + "LISTS/DEST.BBS", "");
        // Both rounds use the same file names, so the second must not find process records from
        // the first.
        fs::remove(pdt);
        const RunResult r = krv2("-MB");
        ASSERT_EQ(r.exitCode, 0) << r.err << log();
        const std::string dest = readFile(dir + "LISTS/DEST.BBS");
        const std::string source = readFile(dir + "LISTS/UP.BBS");
        if (priority[0] == 'O') {
            EXPECT_TRUE(contains(dest, "From the uploader")) << dest;
            EXPECT_TRUE(contains(source, "  /For the sysop")) << source;
            // The archive's description was not used, and the log does not say it was.
            EXPECT_FALSE(contains(log(), "Used internal description file")) << log();
        } else {
            EXPECT_TRUE(contains(dest, "From the archive")) << dest;
            EXPECT_FALSE(contains(dest, "uploader")) << dest;
            // The private upload stays with the sysop, its description marked.
            EXPECT_TRUE(contains(source, "  /From the archive")) << source;
        }
        EXPECT_TRUE(fs::exists(dir + "UP/SECRET.ZIP"));
        EXPECT_FALSE(contains(dest, "SECRET"));
        // Both archives go before the next round packs them anew; a TOOL.ZIP left in DEST would
        // also block the move of the next one.
        fs::remove(dir + "UP/SECRET.ZIP");
        fs::remove(dir + "DEST/TOOL.ZIP");
    }
}

TEST_F(Krv2Descriptions, AFailedUploadGetsTheFailureLineInTheFailureList) {
    addSet(true);
    // The first four bytes are the ZIP signature, so the file is taken for a ZIP and fails on its
    // contents instead of as an unknown format.
    writeFile(dir + "UP/BROKEN.ZIP", "PK\x03\x04 this is no real archive at all");
    writeFile(dir + "LISTS/UP.BBS", listed("BROKEN.ZIP", 40, "A broken upload"));
    const RunResult r = krv2("-MB");
    EXPECT_NE(r.exitCode, 0);
    const std::string fail = readFile(dir + "LISTS/FAIL.BBS");
    EXPECT_TRUE(contains(fail, "A broken upload")) << fail << log();
    // The failure line is added as a continuation under the uploader's own description, which is
    // kept.
    EXPECT_TRUE(contains(fail, "                               | TEST FAILURE: ")) << fail;
    EXPECT_FALSE(contains(readFile(dir + "LISTS/UP.BBS"), "BROKEN"))
        << readFile(dir + "LISTS/UP.BBS");
}

TEST_F(Krv2Descriptions, DownloadTxtRecordsTheConvertedExtension) {
    addSet();
    // OTHER.ARJ is not uploaded in this run. Its record must stay byte for byte the same, which
    // the comparison of the whole file proves.
    writeFile(dir + "DOWNLOAD.TXT",
              "03-15-24,10:20,U,28800,OTHER.ARJ,JANE DOE,1\r\n"
              "03-15-24,10:21,U,28800,PACK.ARJ,JOHN DOE,1\r\n");
    set({"downloadTxtFile=" + dir + "DOWNLOAD.TXT"});
    pack("arj a -y", "UP/PACK.ARJ", someMembers("arj"));
    const RunResult r = krv2("-MB");
    ASSERT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(readFile(dir + "DOWNLOAD.TXT"),
              "03-15-24,10:20,U,28800,OTHER.ARJ,JANE DOE,1\r\n"
              "03-15-24,10:21,U,28800,PACK.ZIP,JOHN DOE,1\r\n");
}

TEST_F(Krv2Descriptions, AHostileDizLeavesAWellFormedListing) {
    addSet();
    // Thirty lines mix escape sequences, a zero byte, a bare CR and a word of 300 characters that
    // no list line can hold. The explicit length is needed because a string built from the literal
    // alone would end at the zero byte.
    std::string diz;
    for (int i = 0; i < 30; ++i)
        diz += std::string("\x1B[2J\x1B[5;31mFLASH\0NUL\rCR\x1A\x07\x08", 24) +
               std::string(300, 'x') + " word\n";
    pack("zip -q", "UP/EVIL.ZIP", {{"evil.exe", "MZ"}, {"FILE_ID.DIZ", diz}});
    writeFile(dir + "LISTS/DEST.BBS", listed("BEFORE.ZIP", 1, "Listed before"));
    const RunResult r = krv2("-MB");
    ASSERT_EQ(r.exitCode, 0) << r.err << log();
    const std::string dest = readFile(dir + "LISTS/DEST.BBS");
    const std::vector<std::string> lines = linesOf(dest);
    ASSERT_GE(lines.size(), 2u);
    // linesOf() has removed the line end that listed() adds, so the expected text is cut to the
    // same length.
    EXPECT_EQ(lines[0], listed("BEFORE.ZIP", 1, "Listed before").substr(0, lines[0].size()));
    EXPECT_TRUE(lines[1].starts_with("EVIL.ZIP ")) << lines[1];
    // At most 16 lines in all: the entry that was there before, and no more than 15 for the thirty
    // lines of the description.
    EXPECT_LE(lines.size(), 1u + 10 + 5);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 179u);
        // The length of 4 keeps the zero byte and \x1A in the search set. A stray CR or LF shows
        // up here because linesOf() splits at pairs only.
        EXPECT_EQ(lines[i].find_first_of(std::string("\r\n\0\x1A", 4)), std::string::npos)
            << i << ": " << lines[i];
        if (i > 1) {
            EXPECT_TRUE(lines[i].starts_with("                               | ")) << lines[i];
        }
    }
    // One record per line: nothing but the line ends the listing's lines.
    EXPECT_TRUE(dest.ends_with("\r\n"));
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
