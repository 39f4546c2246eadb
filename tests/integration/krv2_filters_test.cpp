// krv2 run headless with the sysop's lists and limits: privileged files, names never to
// process, special files, the name, size and description TCANs, the exclusion list, and
// a list that cannot be opened, in Batch and (with -L) Upload mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Failed uploads are kept where they are, so that each can be looked at. The sample
// lists that krvcfg writes (comments only, README.TXT as a special file) lie in the
// test directory and are named by the configuration.
class Krv2Filters : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        set({"errorDisposition=2"});
        addSet();
    }
    RunResult upload(const std::string& name) {
        return krv2("-MU", {"-L", "-F" + dir + "UP/" + name});
    }
    void writeList(const std::string& name, const std::string& text) {
        writeFile(dir + name, text);
    }
    void freshLog() { fs::remove(dir + "KRV.LOG"); }
};

TEST_F(Krv2Filters, PrivilegedFilePassesADuplicateVerdict) {
    set({"dupCheckMode=1", "dupDisposition=2"});
    writeFile(dir + "DB.IDX", emptyIndex());
    writeFile(dir + "DB.DB", "DB02");
    const std::map<std::string, std::string> members = {{"a.txt", "first member\n"},
                                                        {"b.txt", "second member\n"}};
    pack("zip -q", "UP/FIRST.ZIP", members);
    ASSERT_EQ(krv2("-MB").exitCode, 0) << log();

    // The same files again: a duplicate, unless the name is privileged.
    writeList("PRIVFILE.LST", "; sysop's own uploads\r\nSYSOP*\r\n");
    pack("zip -q", "UP/AGAIN.ZIP", members);
    pack("zip -q", "UP/SYSOP.ZIP", members);
    freshLog();
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();  // something passed
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      FAILURE: Duplication (100%/0%) 'AGAIN.ZIP'")) << text;
    EXPECT_TRUE(contains(text, "      Processed successfully 'SYSOP.ZIP'\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Privileged file upload\r\n")) << text;
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"FIRST.ZIP", "SYSOP.ZIP"}));

    // Upload mode takes the privileged file list as well.
    pack("zip -q", "UP/SYSOP2.ZIP", members);
    freshLog();
    EXPECT_EQ(upload("SYSOP2.ZIP").exitCode, 0) << log();
    EXPECT_TRUE(contains(log(), "         Privileged file upload\r\n")) << log();
}

TEST_F(Krv2Filters, NeverProcessNamesPassUntouched) {
    writeList("NOPROC.LST", "*.PDF\n");
    const std::string bytes = "%PDF-1.4 not an archive";
    writeFile(dir + "UP/MANUAL.PDF", bytes);
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "         Filtered per 'files to never process' list\r\n"))
        << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"MANUAL.PDF"});
    EXPECT_EQ(readFile(dir + "DEST/MANUAL.PDF"), bytes);

    writeFile(dir + "UP/GUIDE.PDF", bytes);
    freshLog();
    EXPECT_EQ(upload("GUIDE.PDF").exitCode, 0) << log();
    EXPECT_TRUE(contains(log(), "         Filtered per 'files to never process' list\r\n"))
        << log();
    EXPECT_EQ(readFile(dir + "UP/GUIDE.PDF"), bytes);
}

TEST_F(Krv2Filters, SpecialFileIsPackedInBatchAndPassesUnchangedInRetest) {
    // The sample special list names README.TXT.
    const std::string text = "Read this first\n";
    writeFile(dir + "UP/README.TXT", text);
    RunResult r = krv2("-MR", {"-F" + dir + "UP/README.TXT"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(readFile(dir + "UP/README.TXT"), text);

    freshLog();
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'README.TXT'\r\n")) << log();
    // Packed into the primary format, holding the file.
    ASSERT_EQ(filesIn("DEST"), std::vector<std::string>{"README.ZIP"});
    const std::string members = upper(listing("DEST/README.ZIP"));
    EXPECT_TRUE(contains(members, "README.TXT")) << members;

    // Not on the list: an unknown format.
    writeFile(dir + "UP/OTHER.TXT", text);
    freshLog();
    EXPECT_EQ(krv2("-MB").exitCode, 1) << log();
    EXPECT_TRUE(contains(log(), "      FAILURE: Unknown format")) << log();

    // Online at the Normal test speed it passes as it is.
    writeFile(dir + "UP/README.TXT", text);
    freshLog();
    r = upload("README.TXT");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(readFile(dir + "UP/README.TXT"), text);
}

TEST_F(Krv2Filters, NameAndSizeTcansFailUploads) {
    writeList("FILENAME.TCN", "; refused names\nWAREZ*\n");
    set({"minUploadK=1", "maxUploadK=2"});
    pack("zip -q -0", "UP/WAREZ.ZIP", {{"a.txt", std::string(1500, 'w')}});
    writeFile(dir + "UP/TINY.ZIP", "PK");
    pack("zip -q -0", "UP/LARGE.ZIP", {{"a.txt", std::string(2100, 'l')}});
    pack("zip -q -0", "UP/GOOD.ZIP", {{"a.txt", std::string(1500, 'g')}});
    for (const char* name : {"WAREZ.ZIP", "GOOD.ZIP"}) {
        ASSERT_GE(fs::file_size(dir + "UP/" + name), 1024u) << name;
        ASSERT_LE(fs::file_size(dir + "UP/" + name), 2048u) << name;
    }
    ASSERT_GT(fs::file_size(dir + "UP/LARGE.ZIP"), 2048u);

    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string text = log();
    for (const auto& [name, mark] :
         std::map<std::string, std::string>{{"WAREZ.ZIP", "filename"},
                                            {"TINY.ZIP", "minimum size"},
                                            {"LARGE.ZIP", "maximum size"}}) {
        EXPECT_TRUE(contains(text, "      FAILURE: TCANned '" + name + "': KEPT\r\n"))
            << name << text;
        EXPECT_TRUE(contains(text, "         TCANned by " + mark + "\r\n")) << name << text;
    }
    EXPECT_TRUE(contains(text, "      Processed successfully 'GOOD.ZIP'\r\n")) << text;
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"LARGE.ZIP", "TINY.ZIP", "WAREZ.ZIP"}));

    // Upload mode: the failure code is the errorlevel.
    freshLog();
    r = upload("WAREZ.ZIP");
    EXPECT_EQ(r.exitCode, 9) << r.err << log();
    EXPECT_TRUE(contains(log(), "         TCANned by filename\r\n")) << log();
    // Override does not apply the TCANs.
    freshLog();
    r = krv2("-MO");
    EXPECT_TRUE(contains(log(), "      Processed successfully 'WAREZ.ZIP'\r\n")) << log();
}

TEST_F(Krv2Filters, PrivilegedUserPassesTheTcansOnLine) {
    // A local upload's caller is "LOCAL UPLOAD".
    writeList("PRIVUSER.LST", "; trusted callers\nLOCAL UPLOAD\n");
    writeList("FILENAME.TCN", "WAREZ*\n");
    set({"maxUploadK=1"});
    pack("zip -q -0", "UP/WAREZ.ZIP", {{"a.txt", std::string(3000, 'w')}});
    RunResult r = upload("WAREZ.ZIP");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "         Privileged user upload\r\n")) << log();
    EXPECT_FALSE(contains(log(), "TCANned")) << log();

    // Batch has no caller: another such upload is refused, while the one the process
    // data remembers as a privileged user's keeps that.
    fs::copy_file(dir + "UP/WAREZ.ZIP", dir + "UP/WAREZ2.ZIP");
    freshLog();
    r = krv2("-MB");
    EXPECT_TRUE(contains(log(), "      FAILURE: TCANned 'WAREZ2.ZIP'")) << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'WAREZ.ZIP'")) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"WAREZ.ZIP"});
}

TEST_F(Krv2Filters, DescriptionTcanLooksPastTheFirstWord) {
    // Without a description of its own an upload gets "Description not available"
    // after its name: the name itself never counts, a later word does.
    writeList("DESCRIP.TCN", "GOOD.ZIP\n");
    pack("zip -q", "UP/GOOD.ZIP", {{"a.txt", "text"}});
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});

    writeList("DESCRIP.TCN", "; refused words\nAVAILABLE\n");
    pack("zip -q", "UP/NEXT.ZIP", {{"a.txt", "text"}});
    freshLog();
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(contains(log(), "      FAILURE: TCANned 'NEXT.ZIP'")) << log();
    EXPECT_TRUE(contains(log(), "         TCANned by description\r\n")) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
}

TEST_F(Krv2Filters, ExcludedFilesAreMissingFromTheRepackedArchive) {
    writeList("EXCLUDE.LST", "; BBS ads\r\nBBSAD*\r\n..\r\n/\r\n../*\r\n");
    writeFile(dir + "UP/BBSAD.TXT", "beside the upload");
    pack("zip -q", "UP/GAME.ZIP",
         {{"game.exe", "MZ game"}, {"bbsad.txt", "call our board"}, {"readme.txt", "how to play"}});
    const RunResult r = krv2("-MB", {"-F*.ZIP"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "         File(s) were excluded\r\n")) << log();
    EXPECT_TRUE(contains(log(), "         Number of files:  2  (exe: 1)\r\n")) << log();
    const std::string members = listing("DEST/GAME.ZIP");
    EXPECT_FALSE(contains(members, "bbsad.txt")) << members;
    EXPECT_TRUE(contains(members, "game.exe")) << members;
    EXPECT_TRUE(contains(members, "readme.txt")) << members;
    // Nothing outside the unpack directory was touched.
    EXPECT_EQ(readFile(dir + "UP/BBSAD.TXT"), "beside the upload");
    EXPECT_TRUE(fs::exists(dir + "EXCLUDE.LST"));
}

TEST_F(Krv2Filters, AListThatCannotBeOpenedIsReportedAndChangesNothing) {
    set({"exclusionList=" + dir + "GONE.LST"});
    // Paths in the configuration are kept upper-cased.
    const std::string gone = upper(dir + "GONE.LST");
    pack("zip -q", "UP/GAME.ZIP", {{"game.exe", "MZ game"}, {"bbsad.txt", "call our board"}});
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(r.err, "Can't open the filter list '" + gone + "'")) << r.err;
    EXPECT_TRUE(contains(log(), "Can't open the filter list '" + gone + "'")) << log();
    EXPECT_FALSE(contains(log(), "File(s) were excluded")) << log();
    const std::string members = listing("DEST/GAME.ZIP");
    EXPECT_TRUE(contains(members, "bbsad.txt")) << members;
}

}  // namespace
}  // namespace krv::test
