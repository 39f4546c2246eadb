// Whole pipeline runs on real uploads with the real archivers: what is counted, what the
// upload ends as, how it fails, and that no work file or directory is ever left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "pipeline_fixture.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/pipeline.h"
#include "processor/pipeline_internal.h"

namespace krv::test {
namespace {

using namespace pipeline;

using Files = std::vector<std::pair<std::string, std::string>>;

// The sizes are 11, 21 and 300 bytes, which the byte totals below rely on. B.EXE holds plain text,
// so counting it as an executable rests on its name.
const Files kThreeFiles = {{"A.TXT", "first file\n"},
                           {"B.EXE", "not really a program\n"},
                           {"C.TXT", std::string(300, 'c')}};

// Calls processArchive directly, without an identification step, so each test states the format
// itself: slot 0 for ARJ, slot 1 for ZIP, -1 for none.
class Pipeline : public PipelineRun {
  protected:
    // Runs the upload `name` of `format` at level 1.
    int run(const std::string& name, int format, FileEntry& entry) {
        // Replaces the whole entry, so a test may reuse one for several runs without counts adding
        // up. The upload must already lie in src, since its size is read here.
        entry = entryFor(name);
        return processArchive(name, format, entry, 1);
    }
};

// The full path of a good upload: unpacked, counted, its description taken out, and packed again.
// The expected 1 is the archiver slot the upload ends in.
TEST_F(Pipeline, GoodZipRepackedInTheWorkDirectory) {
    config().insertInternalDesc = 1;
    Files files = kThreeFiles;
    files.push_back({"FILE_ID.DIZ", "A fine upload\n"});
    makeUpload("GOOD.ZIP", files, "zip -q -r ../GOOD.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    // The entry comes in with the full name and leaves with the bare one; the extension is then
    // held in newExt.
    EXPECT_EQ(entry.name, "GOOD");
    EXPECT_EQ(entry.newExt, "ZIP");
    // Four files were packed, but FILE_ID.DIZ adds nothing to the file count or the byte total.
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(entry.exeCount, 1);
    EXPECT_EQ(entry.totalBytes, 11 + 21 + 300);
    EXPECT_EQ(entry.entryFlags & kEntryInternalDescMask, kEntryFileIdDesc);
    // The description is stored under the upload's name in the directory that the fixture creates
    // for node 1.
    EXPECT_EQ(readFile(data + "$DIZ0001/GOOD.ZIP"), "A fine upload\n");
    const std::string listed = listing("unzip -l GOOD.ZIP");
    EXPECT_NE(listed.find("C.TXT"), std::string::npos) << listed;
    EXPECT_NE(listed.find("FILE_ID.DIZ"), std::string::npos) << listed;
    expectNoWorkLeft();
}

// The upload as its identification opened it serves the pre-screen of its own first
// level only: that level's verdicts are the same as from a fresh open, and no kept open
// outlives its upload or reaches another one (an exclusive open left behind would keep
// every later step out of the file).
TEST_F(Pipeline, TheIdentificationsOpenServesItsOwnUploadOnly) {
    // Tells whether nobody else holds the file, by trying an exclusive open. The stream is closed
    // at once so that the check does not itself block later steps.
    const auto openedAlone = [&](const std::string& name) {
        FILE* stream = platform::openFile(src + name, "rb", platform::Share::Exclusive);
        if (stream != nullptr) std::fclose(stream);
        return stream != nullptr;
    };
    makeUpload("KEPT.ZIP", kThreeFiles, "zip -q -r ../KEPT.ZIP .");
    makeUpload("OTHER.ZIP", kThreeFiles, "zip -q -r ../OTHER.ZIP .");
    struct Case {
        const char* kept;  // the upload whose identification's open is kept
        // The first case hands the run its own kept stream. The second keeps the stream of a
        // different upload, which must neither be read in its place nor stay open.
        const char* run;   // the upload then processed
    } cases[] = {{"KEPT.ZIP", "KEPT.ZIP"}, {"OTHER.ZIP", "KEPT.ZIP"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " kept, " + c.run + " run");
        FILE* stream = platform::openFile(src + c.kept, "rb", platform::Share::Exclusive);
        ASSERT_NE(stream, nullptr);
        // Ownership passes to the pipeline here: the test does not close the stream, and the
        // exclusive open after the run succeeds only if the pipeline has.
        keepUploadStream(c.kept, stream);
        // Proves that the exclusive open really shuts others out; otherwise the checks after the
        // run would pass without showing anything.
        EXPECT_FALSE(openedAlone(c.kept));
        FileEntry entry;
        EXPECT_EQ(run(c.run, 1, entry), 1);
        EXPECT_EQ(entry.fileCount, 3);
        EXPECT_EQ(entry.totalBytes, 11 + 21 + 300);
        // In the second case this is OTHER.ZIP, which was not processed at all, yet its stream
        // must have been closed.
        EXPECT_TRUE(openedAlone(c.kept));
        EXPECT_TRUE(openedAlone(c.run));
        expectNoWorkLeft();
    }
    FILE* stream = platform::openFile(src + "OTHER.ZIP", "rb", platform::Share::Exclusive);
    ASSERT_NE(stream, nullptr);
    keepUploadStream("OTHER.ZIP", stream);
    // The way to let go of a kept stream when no run follows.
    dropUploadStream();
    EXPECT_TRUE(openedAlone("OTHER.ZIP"));
}

TEST_F(Pipeline, PrimaryFormatKeptWhenNotRepacked) {
    config().repackPrimary = 0;
    makeUpload("GOOD.ZIP", kThreeFiles, "zip -q -r ../GOOD.ZIP .");
    const std::string original = readFile(src + "GOOD.ZIP");
    FileEntry entry;
    // Being kept does not skip the counting: the members are still reported, while the archive
    // stays the same byte for byte.
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), kResultKept);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(readFile(src + "GOOD.ZIP"), original);
    expectNoWorkLeft();
}

TEST_F(Pipeline, ArjConvertedToZipKeepingItsDateWhenAsked) {
    runState().retainDate = true;
    makeUpload("OLD.ARJ", kThreeFiles, "arj a -y ../OLD.ARJ A.TXT B.EXE C.TXT");
    platform::DosStamp old{dosDate(2020, 3, 4), 0x6000};
    // The stamp is set after packing, because creating the archive gives it the current time.
    ASSERT_TRUE(platform::setFileStamp(src + "OLD.ARJ", old));
    FileEntry entry;
    EXPECT_EQ(run("OLD.ARJ", 0, entry), 1);
    EXPECT_EQ(entry.newExt, "ZIP");
    // The converted archive takes the place of the old one, so only OLD.ZIP may remain.
    EXPECT_FALSE(platform::fileExists(src + "OLD.ARJ"));
    const std::string listed = listing("unzip -l OLD.ZIP");
    EXPECT_NE(listed.find("B.EXE"), std::string::npos) << listed;
    platform::DosStamp now;
    ASSERT_TRUE(platform::getFileStamp(src + "OLD.ZIP", now));
    EXPECT_EQ(now.date, old.date);
    EXPECT_EQ(now.time, old.time);
    expectNoWorkLeft();
}

TEST_F(Pipeline, ConversionNeverReplacesAFileOfTheNewName) {
    makeUpload("OLD.ARJ", kThreeFiles, "arj a -y ../OLD.ARJ A.TXT B.EXE C.TXT");
    writeFile(src + "OLD.ZIP", "somebody else's file");
    const std::string original = readFile(src + "OLD.ARJ");
    FileEntry entry;
    // The conversion would have to end as OLD.ZIP. Since that name is taken, the run reports a
    // pack failure and both files must stay as they were.
    EXPECT_EQ(run("OLD.ARJ", 0, entry), kFailPack);
    EXPECT_EQ(readFile(src + "OLD.ARJ"), original);
    EXPECT_EQ(readFile(src + "OLD.ZIP"), "somebody else's file");
    expectNoWorkLeft();
}

TEST_F(Pipeline, ZipInZipCountedFileByFileAndLeftAsItWas) {
    // makeUpload empties its stage directory on each call, so the inner archive is built first and
    // then moved into the outer one by hand.
    makeUpload("INNER.ZIP", {{"X.TXT", "x\n"}, {"Y.TXT", "y\n"}},
               "zip -q ../INNER.ZIP X.TXT Y.TXT");
    // A copy stays behind as INNER.KEEP, the reference for the byte comparison after the run.
    ASSERT_TRUE(shell(src,
                      "mkdir o && mv INNER.ZIP o/ && echo a > o/A.TXT && cd o && "
                      "zip -q ../OUTER.ZIP INNER.ZIP A.TXT && mv INNER.ZIP ../INNER.KEEP && "
                      "cd .. && rm -r o"));
    FileEntry entry;
    EXPECT_EQ(run("OUTER.ZIP", 1, entry), 1);
    // X.TXT, Y.TXT and A.TXT make three; the inner archive is not counted as a file of its own.
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_NE(entry.entryFlags & kEntryNestedArchive, 0u);
    // The outer archive is repacked, but repackNested is off, so the inner one must come out
    // identical. The exit status of the pipe is that of cmp.
    EXPECT_TRUE(shell(src, "unzip -p OUTER.ZIP INNER.ZIP | cmp - INNER.KEEP"));
    expectNoWorkLeft();
}

TEST_F(Pipeline, DebugLogNamesTheNestedLevelsAndTheCountedFiles) {
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    reportState().logStream = log;
    reportState().debugLevel = 1;
    makeUpload("INNER.ZIP", {{"X.TXT", "x\n"}}, "zip -q ../INNER.ZIP X.TXT");
    // Puts the inner archive in a subdirectory so that both kinds of nesting occur: SUB is level 2
    // and the archive inside it level 3.
    ASSERT_TRUE(shell(src,
                      "mkdir -p o/SUB && mv INNER.ZIP o/SUB/ && cd o && "
                      "zip -q -r ../OUTER.ZIP SUB && cd .. && rm -r o"));
    FileEntry entry;
    EXPECT_EQ(run("OUTER.ZIP", 1, entry), 1);
    // The fixture does not reset logStream, so it must be cleared before the file is closed, or
    // later reports would write to a closed stream.
    reportState().debugLevel = 0;
    reportState().logStream = nullptr;
    std::rewind(log);
    std::string text;
    for (int c; (c = std::fgetc(log)) != EOF;) text += static_cast<char>(c);
    std::fclose(log);
    // The number logged on return is one below the one logged on entry: the archive entered at
    // level 3 returns with 2, the path entered at level 2 returns with 1. Only presence is
    // checked, not order.
    for (const char* line :
         {"\n Nested Path (Level 2) ", "\n Nested Archive (Level 3) ", " (X.TXT)\n",
          "\n Returned from archive level 2\n", "\n Returned from path level 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    expectNoWorkLeft();
}

TEST_F(Pipeline, AdFileAddedToTheRepackedArchive) {
    writeFile(tmp / "BBSAD.TXT", "Call our board\n");
    config().adInsertFile = tmp / "BBSAD.TXT";
    makeUpload("GOOD.ZIP", kThreeFiles, "zip -q -r ../GOOD.ZIP .");
    FileEntry entry;
    EXPECT_EQ(run("GOOD.ZIP", 1, entry), 1);
    // The ad is in the packed result but must not raise the count of the upload's own files.
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_TRUE(shell(src, "unzip -p GOOD.ZIP BBSAD.TXT | grep -q 'Call our board'"));
    expectNoWorkLeft();

    // A member of that name is the upload's own: it is never written over.
    Files files = kThreeFiles;
    files.push_back({"BBSAD.TXT", "the uploader's own notes\n"});
    makeUpload("OWN.ZIP", files, "zip -q -r ../OWN.ZIP .");
    EXPECT_EQ(run("OWN.ZIP", 1, entry), 1);
    // Here BBSAD.TXT came with the upload, so it counts as the fourth file.
    EXPECT_EQ(entry.fileCount, 4);
    EXPECT_TRUE(shell(src, "unzip -p OWN.ZIP BBSAD.TXT | grep -q 'own notes'"));
    expectNoWorkLeft();
}

TEST_F(Pipeline, NestedArjConvertedInsideAndNotTakenUpTwice) {
    // Both settings are needed: repackNested lets the nested archive be packed again, and
    // convertNested makes the primary format its target.
    config().repackNested = 1;
    config().convertNested = 1;
    makeUpload("IN.ARJ", {{"X.TXT", "x\n"}, {"Y.TXT", "y\n"}}, "arj a -y ../IN.ARJ X.TXT Y.TXT");
    ASSERT_TRUE(shell(src,
                      "mkdir o && mv IN.ARJ o/ && echo a > o/A.TXT && cd o && "
                      "zip -q ../OUTER.ZIP IN.ARJ A.TXT && cd .. && rm -r o"));
    FileEntry entry;
    EXPECT_EQ(run("OUTER.ZIP", 1, entry), 1);
    // X.TXT, Y.TXT and A.TXT. If the scan also took up the newly made IN.ZIP, its two members
    // would count twice and give 5.
    EXPECT_EQ(entry.fileCount, 3);
    const std::string listed = listing("unzip -l OUTER.ZIP");
    EXPECT_NE(listed.find("IN.ZIP"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("IN.ARJ"), std::string::npos) << listed;
    EXPECT_TRUE(
        shell(src, "unzip -p OUTER.ZIP IN.ZIP > in.zip && unzip -l in.zip | grep -q Y.TXT"));
    std::filesystem::remove(src + "in.zip");
    expectNoWorkLeft();
}

// Runs one tree of three depths through the settings for subdirectories, with the archive's format
// before and after.
TEST_F(Pipeline, Subdirectories) {
    const Files files = {{"A.TXT", "a\n"}, {"SUB/B.TXT", "b\n"}, {"SUB/DEEP/C.TXT", "c\n"}};
    const struct {
        const char* what;
        const char* upload;
        int format;
        bool nestedDirs, convertWithPaths;
        // The result is the slot the upload ends in, 0 for ARJ and 1 for ZIP. With nestedDirs off
        // only A.TXT at the top is counted, and the path flag stays clear.
        int result, files;
        bool pathFlag;
        const char* ends;  // the upload's name afterwards
    } cases[] = {
        {"ignored", "P.ZIP", 1, false, false, 1, 1, false, "P.ZIP"},
        {"counted", "P.ZIP", 1, true, false, 1, 3, true, "P.ZIP"},
        {"ARJ with paths stays ARJ", "P.ARJ", 0, true, false, 0, 3, true, "P.ARJ"},
        {"ARJ with paths converted", "P.ARJ", 0, true, true, 1, 3, true, "P.ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config().nestedDirs = c.nestedDirs;
        config().convertWithPaths = c.convertWithPaths;
        makeUpload(c.upload, files,
                   c.format == 1 ? std::string("zip -q -r ../") + c.upload + " ."
                                 : std::string("arj a -y -r ../") + c.upload);
        FileEntry entry;
        EXPECT_EQ(run(c.upload, c.format, entry), c.result);
        EXPECT_EQ(entry.fileCount, c.files);
        EXPECT_EQ((entry.entryFlags & kEntryImbeddedPath) != 0, c.pathFlag);
        ASSERT_TRUE(platform::fileExists(src + c.ends));
        // The repacked archive still holds the whole tree.
        const std::string listed = listing(c.ends[2] == 'Z' ? std::string("unzip -l ") + c.ends
                                                            : std::string("arj l ") + c.ends);
        // C.TXT lies deepest, so finding it shows that the subdirectories were packed even in the
        // case that counts a single file.
        EXPECT_NE(listed.find("C.TXT"), std::string::npos) << listed;
        expectNoWorkLeft();
        // A leftover P.ZIP would make the last case fail, since converting P.ARJ needs that name
        // and does not replace an existing file.
        std::filesystem::remove(src + c.ends);
    }
}

// The upload carries links to a directory and a file outside it and one to a missing file, at the
// top and in SUB. None may be followed, packed, or deleted through.
TEST_F(Pipeline, LinksOutsideTheUploadAreNeitherScannedNorPacked) {
    const std::string outside = tmp / "outside/";
    std::filesystem::create_directories(outside);
    writeFile(outside + "SECRET.TXT", "not part of any upload");
    // With scanning off, SUB is packed without being counted, so the links in it must be dropped
    // in that case too.
    for (bool nestedDirs : {true, false}) {
        SCOPED_TRACE(nestedDirs ? "subdirectories scanned" : "subdirectories ignored");
        config().nestedDirs = nestedDirs;
        // The -y switch makes zip store the links themselves; without it the archive would hold
        // copies of their targets.
        makeUpload("LINKS.ZIP", {{"A.TXT", "a\n"}, {"SUB/B.TXT", "b\n"}},
                   "ln -s " + outside + " TOP && ln -s " + outside + " SUB/DEEP && ln -s " +
                       outside + "SECRET.TXT SUB/FILE.TXT && ln -s " + outside +
                       "GONE.TXT DANGLING.TXT && zip -q -r -y ../LINKS.ZIP .");
        FileEntry entry;
        EXPECT_EQ(run("LINKS.ZIP", 1, entry), 1);
        EXPECT_EQ(entry.fileCount, nestedDirs ? 2 : 1);
        const std::string listed = listing("unzip -l LINKS.ZIP");
        for (const char* gone : {"SECRET", "FILE.TXT", "DANGLING", "TOP", "DEEP"}) {
            EXPECT_EQ(listed.find(gone), std::string::npos) << gone << "\n" << listed;
        }
        EXPECT_NE(listed.find("SUB/B.TXT"), std::string::npos) << listed;
        // The target directory must survive: clearing the work directory has to remove links
        // without descending through them.
        EXPECT_EQ(treeOf(outside), std::vector<std::string>{"SECRET.TXT"});
        expectNoWorkLeft();
    }
}

TEST_F(Pipeline, ReadOnlyDirectoryOfTheUploadIsCountedAndRemoved) {
    // The directory is packed while read-only, so the archive records that mode. Write permission
    // returns afterwards because makeUpload must delete the stage.
    makeUpload("RO.ZIP", {{"A.TXT", "a\n"}, {"SUB/B.TXT", "b\n"}},
               "chmod 555 SUB && zip -q -r ../RO.ZIP . && chmod 755 SUB");
    FileEntry entry;
    EXPECT_EQ(run("RO.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.fileCount, 2);
    // Files cannot normally be deleted from a directory without write permission, so an empty work
    // directory shows that the cleanup coped with it.
    expectNoWorkLeft();
}

// Flips one byte of a stored member's data, so that only the unpacker notices.
void damageData(const std::string& path) {
    std::string bytes = readFile(path);
    // Ensures that offset 100 exists. A failed ASSERT leaves only this function, not the test that
    // called it.
    ASSERT_GT(bytes.size(), 200u);
    // XOR with a nonzero value always changes the byte, whatever it was.
    bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
    writeFile(path, bytes);
}

// Each way of failing must return its own code, leave the upload byte for byte as it was, and
// clear the work directory.
TEST_F(Pipeline, FailuresLeaveTheUploadAndNoWork) {
    const struct {
        const char* what;
        const char* upload;
        int format;
        std::function<void(Pipeline&)> make;
        int result;
        int exitCode;  // -99: not looked at
    } cases[] = {
        {"only a description file", "DIZ.ZIP", 1,
         [](Pipeline& t) {
             // A description is not counted as a file, so this upload is as good as empty.
             t.makeUpload("DIZ.ZIP", {{"FILE_ID.DIZ", "text\n"}}, "zip -q ../DIZ.ZIP FILE_ID.DIZ");
         },
         kFailEmpty, -99},
        {"cut short", "CUT.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("CUT.ZIP", kThreeFiles, "zip -q ../CUT.ZIP A.TXT C.TXT");
             // A ZIP keeps its central directory at the end, so a cut to 60 bytes loses it.
             std::filesystem::resize_file(t.src + "CUT.ZIP", 60);
         },
         kFailUnpack, -99},
        {"damaged data", "BAD.ZIP", 1,
         [](Pipeline& t) {
             // The -0 switch stores the data uncompressed, so the flipped byte leaves the
             // structure readable and shows up only in the checksum.
             t.makeUpload("BAD.ZIP", {{"A.TXT", std::string(1000, 'a')}},
                          "zip -q -0 ../BAD.ZIP A.TXT");
             damageData(t.src + "BAD.ZIP");
         },
         kFailUnpack, 2},
        {"encrypted", "ENC.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("ENC.ZIP", kThreeFiles, "zip -q -P secret ../ENC.ZIP A.TXT");
         },
         kFailEncrypted, -99},
        {"not an archive", "READ.ME", -1,
         [](Pipeline& t) { writeFile(t.src + "READ.ME", "plain text\n"); }, kFailUnknown, -99},
        {"unpacker fails", "GOOD.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("GOOD.ZIP", kThreeFiles, "zip -q ../GOOD.ZIP A.TXT");
             // The script lies outside src and work, so it does not disturb the check for
             // leftovers.
             writeFile(t.tmp / "exit3.sh", "exit 3\n");
             t.setCommand(config().archiverUnpack[1], "sh " + (t.tmp / "exit3.sh") + " @ARC@");
         },
         kFailUnpack, 3},
        {"tester fails", "GOOD.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("GOOD.ZIP", kThreeFiles, "zip -q ../GOOD.ZIP A.TXT");
             // The first tester passes and the second fails, so the case also shows that a pass
             // does not end the testing and that the failing tester's exit code is reported.
             config().testerCount = 2;
             config().testerRunTime[0] = kRunTimeEvent;
             config().testerRunTime[1] = kRunTimeEvent;
             config().testerWindow = {1, 1};
             t.setCommand(config().testerCommand[0], "true @ARC@");
             t.setCommand(config().testerCommand[1], "false @ARC@");
         },
         kFailChecker, 1},
        {"packer fails", "GOOD.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("GOOD.ZIP", kThreeFiles, "zip -q ../GOOD.ZIP A.TXT");
             t.setCommand(config().archiverPack[1], "false @ARC@");
         },
         kFailPack, 1},
        {"packer claims success but writes nothing", "GOOD.ZIP", 1,
         [](Pipeline& t) {
             t.makeUpload("GOOD.ZIP", kThreeFiles, "zip -q ../GOOD.ZIP A.TXT");
             // Exit status 0 alone is not enough: with no archive written the run still fails, and
             // exitCode stays 0.
             t.setCommand(config().archiverPack[1], "true @ARC@");
         },
         kFailPack, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the commands and settings that the previous case replaced.
        configure();
        c.make(*this);
        // Read after the case has done its damage, so the comparison is with the upload as the
        // pipeline received it.
        const std::string original = readFile(src + c.upload);
        FileEntry entry;
        EXPECT_EQ(run(c.upload, c.format, entry), c.result);
        if (c.exitCode != -99) {
            EXPECT_EQ(entry.exitCode, c.exitCode);
        }
        EXPECT_EQ(readFile(src + c.upload), original);
        expectNoWorkLeft();
        std::filesystem::remove(src + c.upload);
    }
}

// A program that cannot be started (not installed, a typing error in its command) has
// judged nothing: the upload waits for a later run instead of taking a failure that
// could rename or delete it.
TEST_F(Pipeline, ProgramsThatCannotBeStartedKeepTheUploadForALaterRun) {
    const struct {
        const char* what;
        // Picks the one command to break; the other programs keep working, so the run gets as far
        // as the step under test.
        std::function<std::string&()> field;
        int result;
        // The reason names the program in capitals and without its arguments.
        const char* reason;
    } cases[] = {
        {"unpacker", []() -> std::string& { return config().archiverUnpack[1]; }, kFailUnpack,
         "the unpacker NO-SUCH-UNZIP could not be started"},
        {"tester", []() -> std::string& { return config().testerCommand[0]; }, kFailChecker,
         "the virus/file tester NO-SUCH-UNZIP could not be started"},
        {"packer", []() -> std::string& { return config().archiverPack[1]; }, kFailPack,
         "the packer NO-SUCH-UNZIP could not be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        configure();
        config().testerCount = 1;
        config().testerRunTime[0] = kRunTimeEvent;
        config().testerWindow = {1};
        // Must come before the broken command is set: in the tester case both lines write the same
        // field, and the later one has to win.
        setCommand(config().testerCommand[0], "true @ARC@");
        setCommand(c.field(), "no-such-unzip @ARC@");
        makeUpload("GOOD.ZIP", kThreeFiles, "zip -q ../GOOD.ZIP A.TXT");
        const std::string original = readFile(src + "GOOD.ZIP");
        FileEntry entry;
        // The result code is the same as for a program that ran and failed; the text in deferred
        // is what sets the two apart.
        EXPECT_EQ(run("GOOD.ZIP", 1, entry), c.result);
        EXPECT_EQ(entry.deferred, c.reason);
        EXPECT_EQ(readFile(src + "GOOD.ZIP"), original);
        expectNoWorkLeft();
        std::filesystem::remove(src + "GOOD.ZIP");
    }
}

TEST_F(Pipeline, OnlineSpeeds) {
    // The self-test notes where it runs and what the work directory holds meanwhile.
    const std::string probe = tmp / "probe.sh";
    // Inside the script $0 is its own path, so the notes land beside it, outside src and work. The
    // unzip test comes last, so its exit status becomes that of the script.
    writeFile(probe,
              "pwd > \"$0.where\"; ls -A \"" + work + "\" >> \"$0.where\"; unzip -t -qq \"$1\"\n");
    runState().runMode = kModeUpload;
    setCommand(config().archiverTest[1], "sh " + probe + " @ARC@");

    config().onlineTestMode = kSpeedFast;
    makeUpload("UP.ZIP", kThreeFiles, "zip -q -r ../UP.ZIP .");
    const std::string original = readFile(src + "UP.ZIP");
    FileEntry entry;
    EXPECT_EQ(run("UP.ZIP", 1, entry), kResultKept);
    EXPECT_EQ(entry.fileCount, 3);  // from the archive's own listing
    EXPECT_EQ(entry.exeCount, 1);
    // One line and nothing after it: the self-test ran in the source directory, and the work
    // directory was empty meanwhile. The trailing slash of src is cut off because pwd prints none.
    EXPECT_EQ(readFile(probe + ".where"), src.substr(0, src.size() - 1) + "\n");
    EXPECT_EQ(readFile(src + "UP.ZIP"), original);
    expectNoWorkLeft();

    config().onlineTestMode = kSpeedNormal;
    // The upload was left unchanged by the Fast run, so it can be used again without being
    // rebuilt.
    EXPECT_EQ(run("UP.ZIP", 1, entry), kResultKept);
    EXPECT_EQ(entry.fileCount, 3);
    EXPECT_EQ(readFile(src + "UP.ZIP"), original);
    expectNoWorkLeft();

    config().onlineTestMode = kSpeedSlow;
    // Slow takes an online upload through unpacking and repacking, so the result is slot 1 and not
    // kResultKept.
    EXPECT_EQ(run("UP.ZIP", 1, entry), 1);
    expectNoWorkLeft();
}

TEST_F(Pipeline, DuplicateVerdictAgainstTheDatabase) {
    // A database that knows A.TXT of the upload, not B.TXT: half of it is duplicated.
    writeFile(tmp / "A.TXT", "a\n");
    std::string bytes = "DB02";
    DupIndexBuilder builder(false);
    const DupRecord known{fileCrc32(tmp / "A.TXT"), 2, dosDate(2025, 1, 1)};
    // The position must be taken before the record is appended, since it is where the record
    // starts: 4, right after "DB02".
    builder.addRecord(known.crc, static_cast<std::int64_t>(bytes.size()));
    encodeDupRecord(known, bytes);
    const DupIndex index = builder.finish(static_cast<std::int32_t>(bytes.size()));
    writeFile(tmp / "DB.DB", bytes);
    config().dupCheckMode = 1;
    config().dbRecordsPerRead = 512;
    makeUpload("DUP.ZIP", {{"A.TXT", "a\n"}, {"B.TXT", "b\n"}}, "zip -q ../DUP.ZIP A.TXT B.TXT");

    // One of two files is known, which gives 50 percent. That exceeds a limit of 40 but not one of
    // 50, so reaching the limit is still allowed.
    const struct {
        const char* what;
        int mode;
        std::uint32_t flags;
        std::int16_t totalLimit;
        int result;
    } cases[] = {
        {"over the limit in Batch", kModeBatch, 0, 40, kFailDuplicate},
        {"at the limit", kModeBatch, 0, 50, 1},
        {"Override takes no verdict", kModeOverride, 0, 40, 1},
        {"privileged upload", kModeBatch, kEntryPrivUser, 40, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runState().runMode = c.mode;
        runState().dupIndex.groupStart = index.groupStart;
        runState().dupIndex.compiledLength = index.compiledLength;
        runState().dupStream = platform::openFile(tmp / "DB.DB", "rb+", platform::Share::DenyNone);
        ASSERT_NE(runState().dupStream, nullptr);
        setState().activeTotalLimit = c.totalLimit;
        setState().activeExecLimit = 50;
        // Mode "a+b" keeps what a file already holds, so it is emptied first and each case starts
        // without earlier records.
        writeFile(data + "DUP.ZIP", "");
        setState().dupDataFile =
            platform::openFile(data + "DUP.ZIP", "a+b", platform::Share::Exclusive);
        ASSERT_NE(setState().dupDataFile, nullptr);

        FileEntry entry = entryFor("DUP.ZIP");
        // The flags must be set after entryFor, which builds a new entry; run() would discard
        // them, so processArchive is called directly.
        entry.entryFlags = c.flags;
        EXPECT_EQ(processArchive("DUP.ZIP", 1, entry, 1), c.result);
        // The counts are filled in for each case, including those in which no verdict is taken.
        EXPECT_EQ(entry.dupCount, 1);
        EXPECT_EQ(entry.dupPercent, 50);
        expectNoWorkLeft();

        std::fclose(setState().dupDataFile);
        // TearDown closes any stream that is not null, so both pointers are cleared to avoid a
        // second close.
        setState().dupDataFile = nullptr;
        std::fclose(runState().dupStream);
        runState().dupStream = nullptr;
    }
}

TEST_F(Pipeline, AgeVerdict) {
    config().ageCheckMode = kAgeAverage;
    setState().activeAgeLimit = 12;
    makeUpload("AGED.ZIP", {{"A.TXT", "a\n"}, {"B.TXT", "b\n"}},
               "touch -t 202001011200 A.TXT B.TXT && zip -q ../AGED.ZIP A.TXT B.TXT");
    FileEntry entry;
    EXPECT_EQ(run("AGED.ZIP", 1, entry), kFailAge);
    // From 1 January 2020 to 22 December 2026 is 83 full months and 21 days, and the part month
    // counts as one: 84. The entry now holds the average of the two files, not their sum of 168.
    EXPECT_EQ(entry.ageMonths, 6 * 12 + 12);
    expectNoWorkLeft();

    config().ageCheckMode = kAgeNewest;
    runState().runMode = kModeConvert;  // no limits outside Batch and Upload
    // The age limit of 12 is still set and the age is the same 84, so only the run mode accounts
    // for the different result.
    EXPECT_EQ(run("AGED.ZIP", 1, entry), 1);
    EXPECT_EQ(entry.ageMonths, 6 * 12 + 12);
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
