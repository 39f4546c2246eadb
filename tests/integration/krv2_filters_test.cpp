// krv2 run headless with the sysop's lists and limits: privileged files, names never to
// process, special files, the name, size and description TCANs, the exclusion list, and
// a list that cannot be opened, in Batch and (with -L) Upload mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The index of an empty compiled duplication database: every group starts at 4.
std::string emptyIndex() {
    std::string bytes = "DB02";
    for (int i = 0; i < 257; ++i) bytes += std::string("\x04\0\0\0", 4);
    return bytes + std::string(8, '\0');
}

class Krv2Filters : public ::testing::Test {
  protected:
    void SetUp() override {
        // Paths in the configuration hold 30 characters: a short directory of our own.
        char tmpl[] = "/tmp/kfXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        fs::create_directory(dir + "BIN");
        fs::copy_file(binPath("krv2"), dir + "BIN/krv2");
        fs::copy_file(binPath("KRVSM.HLP"), dir + "BIN/KRVSM.HLP");
        cfg = dir + "KRV.CFG";
        for (const char* sub : {"UP", "DEST", "LISTS", "STAGE"}) fs::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP.BBS", "LISTS/DEST.BBS"}) writeFile(dir + list, "");
        // The sample lists (comments only, README.TXT as a special file) are written
        // into the test directory and named by the configuration.
        ASSERT_EQ(krvcfg({"init", dir}).exitCode, 0);
        set({"logFile=" + dir + "KRV.LOG", "dupCheckMode=0", "removeAds=0", "ageCheckMode=0",
             "verboseLog=1", "errorDisposition=2", "dupIndex=" + dir + "DB.IDX",
             "dupDatabase=" + dir + "DB.DB"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "LISTS/UP.BBS",
                "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST.BBS"});
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult krvcfg(std::vector<std::string> args) {
        args.insert(args.begin(), cfg);
        args.insert(args.begin(), binPath("krvcfg"));
        RunResult r = runProgram(args, dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }
    void set(std::vector<std::string> settings) {
        settings.insert(settings.begin(), "set");
        krvcfg(settings);
    }
    RunResult krv2(const std::string& mode, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {dir + "BIN/krv2", "-C" + cfg, mode, "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir, {"KRV_SCREEN=none"});
    }
    RunResult upload(const std::string& name) {
        return krv2("-MU", {"-L", "-F" + dir + "UP/" + name});
    }
    void sh(const std::string& command) {
        RunResult r = runProgram({"sh", "-c", command}, dir);
        ASSERT_EQ(r.exitCode, 0) << command << r.err;
    }
    // Members written into STAGE and zipped (stored, with "-0") into `target`.
    void pack(const std::string& target, const std::map<std::string, std::string>& members,
              const std::string& options = "-q") {
        fs::remove_all(dir + "STAGE");
        fs::create_directory(dir + "STAGE");
        std::string names;
        for (const auto& [name, text] : members) {
            writeFile(dir + "STAGE/" + name, text);
            names += " " + name;
        }
        sh("cd STAGE && zip " + options + " ../" + target + names + " >/dev/null");
    }
    void writeList(const std::string& name, const std::string& text) {
        writeFile(dir + name, text);
    }
    void freshLog() { fs::remove(dir + "KRV.LOG"); }
    std::string log() { return readFile(dir + "KRV.LOG"); }
    std::vector<std::string> filesIn(const std::string& sub) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir + sub))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string listing(const std::string& archive) {
        return runProgram({"unzip", "-Z1", dir + archive}).out;
    }

    std::string dir;
    std::string cfg;
};

TEST_F(Krv2Filters, PrivilegedFilePassesADuplicateVerdict) {
    set({"dupCheckMode=1", "dupDisposition=2"});
    writeFile(dir + "DB.IDX", emptyIndex());
    writeFile(dir + "DB.DB", "DB02");
    const std::map<std::string, std::string> members = {{"a.txt", "first member\n"},
                                                        {"b.txt", "second member\n"}};
    pack("UP/FIRST.ZIP", members);
    ASSERT_EQ(krv2("-MB").exitCode, 0) << log();

    // The same files again: a duplicate, unless the name is privileged.
    writeList("PRIVFILE.LST", "; sysop's own uploads\r\nSYSOP*\r\n");
    pack("UP/AGAIN.ZIP", members);
    pack("UP/SYSOP.ZIP", members);
    freshLog();
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();  // something passed
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      FAILURE: Duplication (100%/0%) 'AGAIN.ZIP'")) << text;
    EXPECT_TRUE(contains(text, "      Processed successfully 'SYSOP.ZIP'\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Privileged file upload\r\n")) << text;
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"FIRST.ZIP", "SYSOP.ZIP"}));

    // Upload mode takes the privileged file list as well.
    pack("UP/SYSOP2.ZIP", members);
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
    std::string members = listing("DEST/README.ZIP");
    for (char& c : members) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
    pack("UP/WAREZ.ZIP", {{"a.txt", std::string(1500, 'w')}}, "-q -0");
    writeFile(dir + "UP/TINY.ZIP", "PK");
    pack("UP/LARGE.ZIP", {{"a.txt", std::string(2100, 'l')}}, "-q -0");
    pack("UP/GOOD.ZIP", {{"a.txt", std::string(1500, 'g')}}, "-q -0");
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
    pack("UP/WAREZ.ZIP", {{"a.txt", std::string(3000, 'w')}}, "-q -0");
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
    pack("UP/GOOD.ZIP", {{"a.txt", "text"}});
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});

    writeList("DESCRIP.TCN", "; refused words\nAVAILABLE\n");
    pack("UP/NEXT.ZIP", {{"a.txt", "text"}});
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
    fs::create_directory(dir + "STAGE");
    pack("UP/GAME.ZIP",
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
    std::string gone = dir + "GONE.LST";
    for (char& c : gone) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pack("UP/GAME.ZIP", {{"game.exe", "MZ game"}, {"bbsad.txt", "call our board"}});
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
