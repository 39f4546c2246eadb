// krvcfg in-process: init, show, set and dirset on real files.
#include "tools/krvcfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "common/report.h"
#include "platform/file.h"
#include "platform/path.h"
#include "support/test_support.h"
#include "ui/msgfile.h"

namespace krv::tools {
namespace {

using test::readFile;

// What one run gave: the exit code and the text of both streams, kept apart so that a test can
// tell a warning on err from the output on out.
struct Outcome {
    int rc;
    std::string out, err;
};

// Runs one command line inside the test process. The streams are new for each call, so an Outcome
// holds the text of that call alone; args start with the configuration path, then the command.
Outcome krvcfg(std::vector<std::string> args) {
    std::ostringstream out, err;
    int rc = runKrvcfg(args, out, err);
    return {rc, out.str(), err.str()};
}

// Gives each test its own directory under /tmp with a configuration just written by init, so a
// test may damage or replace the file without touching another test's.
class Krvcfg : public ::testing::Test {
  protected:
    void SetUp() override {
        // reportState() gives a reference to state that outlives the test. The copy taken here is
        // what TearDown assigns back; without it the zero pauseTicks would carry over into later
        // tests.
        saved = reportState();
        reportState().pauseTicks = 0;
        ui::loadMessageFile(std::string(KRV_BIN_DIR) + "/KRVSM.HLP");
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/kt.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        // The tests append file names to home directly, so it has to end in a slash.
        home = std::string(name) + "/";
        cfg = home + "KRV.CFG";
        Outcome r = krvcfg({cfg, "init", home});
        ASSERT_EQ(r.rc, kExitOk) << r.err;
    }
    void TearDown() override {
        std::filesystem::remove_all(home);
        reportState() = saved;
    }
    // Reads one field back through show, which prints "name=value" and a newline. The name, the
    // '=' and the newline are cut off: "swapMode=N\n" is 11 characters and the name 8, so
    // substr(9, 1) leaves "N". An empty value gives an empty string.
    std::string value(const std::string& name) {
        Outcome r = krvcfg({cfg, "show", name});
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        return r.out.substr(name.size() + 1, r.out.size() - name.size() - 2);
    }
    std::string home, cfg;
    ReportState saved;
};

TEST_F(Krvcfg, InitWritesTheDefaultsAndShowNamesEveryField) {
    // 4696 bytes is the record alone; directory sets, when there are some, follow it.
    EXPECT_EQ(readFile(cfg).size(), 4696u);
    EXPECT_FALSE(readFile(home + "PCBTEST.CMD").empty());
    EXPECT_EQ(krvcfg({cfg, "init", home}).rc, kExitRefused);  // never over an existing file

    Outcome r = krvcfg({cfg, "show"});
    ASSERT_EQ(r.rc, kExitOk);
    // With a newline in front, the first line can be found by the same "\nname=" search as the
    // others. The newline in the search also stops a name from matching the tail of a longer one.
    r.out = "\n" + r.out;
    for (const FieldDef& f : configFields()) {
        if (f.kind == FieldKind::Reserved) continue;
        // Slot 9 is the last of ten and unused in the defaults, so finding it proves that show
        // prints the unused slots as well.
        std::string name = std::string(f.name) + (f.count > 1 ? "[9]" : "");
        EXPECT_NE(r.out.find("\n" + name + "="), std::string::npos) << name;
    }
    EXPECT_NE(r.out.find("\nlogFile=" + home + "KRV.LOG\n"), std::string::npos);
    EXPECT_NE(r.out.find("\narchiverExt[1]=ZIP\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nsecondaryMarker=|\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nprocessDataFile=" + home + "KRV.PDT\n"), std::string::npos);
}

// A relative home gives relative defaults, the work directories among them, for each
// program to take below its own start directory; init makes the archive work directory
// below its own.
TEST_F(Krvcfg, InitWithARelativeHomeKeepsTheWorkDirectoriesRelative) {
    std::filesystem::create_directory(home + "board");
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // since a failed ASSERT returns at once and would leave later tests in a directory that
    // TearDown removes.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(home);
    const Outcome r = krvcfg({"REL.CFG", "init", "board/"});
    std::filesystem::current_path(before);
    ASSERT_EQ(r.rc, kExitOk) << r.err;
    const Outcome shown =
        krvcfg({home + "REL.CFG", "show", "dataWorkDir", "archiveWorkDir", "logFile"});
    EXPECT_EQ(shown.out,
              "dataWorkDir=board/DATA/\narchiveWorkDir=board/WORK/\nlogFile=board/KRV.LOG\n");
    EXPECT_TRUE(std::filesystem::is_directory(home + "board/WORK"));
}
TEST_F(Krvcfg, SetStoresValuesAsTheFormsDo) {
    // The field read back is named apart from the assignment, because setting one field can be
    // checked through another: diskBufferSize=10240 shows up as 1024 in dbRecordsPerRead.
    struct Case {
        const char* assignment;
        const char* field;
        const char* stored;
    };
    // Directories are upper-cased and gain a closing slash, unless they are a %NAME%; the editor
    // command keeps its case. A code can be given as letter or number, so nestedDirs=1 reads back
    // as Y and swapMode=255 as A. For a character field, 43 is the code of '+'.
    const Case cases[] = {
        {"dataWorkDir=/tmp/work", "dataWorkDir", "/TMP/WORK/"},
        {"archiveWorkDir=%TMPDIR%", "archiveWorkDir", "%TMPDIR%"},
        {"logFile=/bbs/krv.log", "logFile", "/BBS/KRV.LOG"},
        {"textEditor=nano @FILE@", "textEditor", "nano @FILE@"},
        {"errorDisposition=k", "errorDisposition", "K"},
        {"swapMode=N", "swapMode", "N"},
        {"swapMode=255", "swapMode", "A"},
        {"verboseLog=T", "verboseLog", "T"},
        {"nestedDirs=n", "nestedDirs", "N"},
        {"nestedDirs=1", "nestedDirs", "Y"},
        {"dupTotalLimit=99", "dupTotalLimit", "99"},
        {"secondaryMarker=43", "secondaryMarker", "+"},
        {"dateSeparator=.", "dateSeparator", "."},
        {"archiverExt[0]=lha", "archiverExt[0]", "LHA"},
        {"diskBufferSize=10240", "dbRecordsPerRead", "1024"},
        {"highSpeedLimit=19200", "highSpeedLimit", "19200"},
    };
    // The file is not reset between cases, so the assignments add up and a field set twice ends
    // with its later value.
    for (const Case& c : cases) {
        Outcome r = krvcfg({cfg, "set", c.assignment});
        EXPECT_EQ(r.rc, kExitOk) << c.assignment << ": " << r.err;
        EXPECT_EQ(value(c.field), c.stored) << c.assignment;
    }
    EXPECT_EQ(value("archiverKnown[0]"), "N");  // LHA is not a format the programs know
}

// Every line show prints, given back to set, keeps the value: the file stays as it was,
// apart from the paths of a home written in lower case, which set upper-cases as the
// forms do (the resolver finds them either way).
TEST_F(Krvcfg, ShowPrintsWhatSetTakes) {
    // These values differ from the defaults, so the round trip also covers the less usual letters.
    // The single digit in dateSeparator=5 is taken as the character '5', not as code 5, which
    // would be refused.
    ASSERT_EQ(krvcfg({cfg, "set", "errorDisposition=K", "swapMode=N", "ageCheckMode=W",
                      "testerCommand[0]=scan @ARC@", "testerRunTime[0]=E", "secondaryMarker=#",
                      "dateSeparator=5", "stripHighAscii=Y", "archiverConvert[0]=N"})
                  .rc,
              kExitOk);
    EXPECT_EQ(value("ageCheckMode"), "W");
    EXPECT_EQ(value("testerRunTime[0]"), "E");
    // One pass of show into set. The text comes back through the parameter because ASSERT needs a
    // function returning void; a failed ASSERT leaves only this lambda, not the test.
    auto roundTrip = [&](std::string& shown) {
        Outcome r = krvcfg({cfg, "show"});
        ASSERT_EQ(r.rc, kExitOk);
        shown = r.out;
        std::vector<std::string> args = {cfg, "set"};
        std::istringstream lines(shown);
        for (std::string line; std::getline(lines, line);) {
            FieldSlot at;
            std::string error;
            // Only the text before the first '=' is the name, so a value may hold an '=' itself.
            ASSERT_TRUE(parseFieldName(line.substr(0, line.find('=')), at, error)) << line;
            // show prints derived fields too, but set refuses them, and one refusal would stop the
            // whole command.
            if (!at.field->derived) args.push_back(line);
        }
        // Guards against a pass that proves nothing: if show printed next to nothing, the
        // comparisons below would still hold.
        EXPECT_GT(args.size(), 200u);
        r = krvcfg(args);
        ASSERT_EQ(r.rc, kExitOk) << r.err;
    };
    std::string first, second, third;
    roundTrip(first);
    // The first pass may still change the file by upper-casing the paths, so the bytes to compare
    // are taken after it. From then on a pass must change nothing.
    const std::string bytes = readFile(cfg);
    roundTrip(second);
    EXPECT_EQ(readFile(cfg), bytes);
    roundTrip(third);
    EXPECT_EQ(third, second);
    // The first text can differ from the second in letter case only, hence the comparison in upper
    // case.
    EXPECT_EQ(platform::upperCase(first), platform::upperCase(second));
}

// A damaged character code is never read back as another character.
TEST_F(Krvcfg, AControlCodeInACharacterFieldShowsAsItsCode) {
    std::string bytes = readFile(cfg);
    bytes[168] = 5;  // dateSeparator
    test::writeFile(cfg, bytes);
    // The code is shown with two digits because a lone "5" would mean the character '5'. Given
    // back to set, "05" is read as code 5 and refused as out of range, so the damage cannot turn
    // into a digit unnoticed.
    EXPECT_EQ(value("dateSeparator"), "05");
    Outcome r = krvcfg({cfg, "set", "dateSeparator=05"});
    EXPECT_EQ(r.rc, kExitRefused);
    EXPECT_NE(r.err.find("dateSeparator: 5 is outside 32..255"), std::string::npos) << r.err;
}

TEST_F(Krvcfg, FieldsListsEveryFieldFromTheTable) {
    Outcome r = krvcfg({cfg, "fields"});
    ASSERT_EQ(r.rc, kExitOk) << r.err;
    // Columns are parted by tabs. Each entry but the heading starts with a newline, which ties it
    // to the start of a line. A derived field has "-" for its form and an empty prompt, so its
    // line ends in a tab.
    const std::string expected[] = {
        "name\tkind\tvalues\tdefault\tform\tprompt\n",
        "\nerrorDisposition\tcode\tD=0 R=1 K=2\tR\tA\tError disposition  (Keep/Delete/Rename)\n",
        "\ndiskBufferSize\tnumber\t8192..16384\t8192\tA\tDisk read buffer size  (K)\n",
        "\ndataWorkDir\tdirectory\tat most 30 characters, upper case, ends in / (or %NAME%)\t"
        "<home>/DATA/\tA\tData work subdirectory\n",
        "\ntextEditor\ttext\tat most 30 characters\tsensible-editor @FILE@\tA\tText file editor\n",
        "\nsecondaryMarker\tcharacter\ta character, or its code 33..255\t|\tO\t"
        "Secondary line marker character  (ASCII)\n",
        "\narchiverExt[1]\ttext\tat most 3 characters, upper case\tZIP\tE\tExtension\n",
        "\narchiverCount\tderived\tworked out by the programs\t2\t-\t\n",
        "\ntesterRunTime[9]\tcode\tN=0 O=1 E=2 B=3\tN\tF\tRun time  (Online/Event/Both/Never)\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // One line per field and slot; each names its prompt.
    std::size_t rows = 0;
    for (const FieldDef& f : configFields()) {
        if (f.kind == FieldKind::Reserved) continue;
        // A field with slots has one line for each slot, so count is added and not 1.
        rows += f.count;
        const std::string name = std::string(f.name) + (f.count > 1 ? "[0]" : "");
        std::size_t at = r.out.find("\n" + name + "\t");
        ASSERT_NE(at, std::string::npos) << name;
        std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        // The prompt is the last column, so it is whatever follows the last tab, which may be
        // nothing.
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), f.prompt) << name;
    }
    // The extra line is the heading. An exact count also catches lines printed twice or for
    // reserved fields, which the searches above would miss.
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), rows + 1);
}

TEST_F(Krvcfg, RefusedValuesLeaveTheFileAsItWas) {
    const std::string before = readFile(cfg);
    // Each pair is an assignment and a part of its message. Several sit just past a limit: 0 for
    // 1..99, 41 for 1..40, 32 for 33..255. swapMode=3 is a number without a meaning there, while
    // errorDisposition=X is neither a number nor a known letter, so the messages differ.
    const char* refused[][2] = {
        {"dupTotalLimit=0", "outside 1..99"},
        {"maxDescLines=41", "outside 1..40"},
        {"secondaryMarker=32", "outside 33..255"},
        {"swapMode=3", "outside the values"},
        {"errorDisposition=X", "is not a number or one of"},
        {"logFile=/bbs/aaaaaaaaaaaaaaaaaaaaaaaaa.log", "at most 30 fit"},
        {"dataWorkDir=/bbs/aaaaaaaaaaaaaaaaaaaaaaaaa", "at most 30 fit"},  // 30 without the '/'
        {"archiverExt[2]=ZIPX", "at most 3 fit"},
        {"archiverCount=3", "cannot be set"},
        {"processDataFile=/x.pdt", "cannot be set"},
        {"noSuchField=1", "no configuration field"},
        {"archiverExt=ZIP", "needs a slot"},
        {"archiverExt[10]=ZIP", "numbered 0 to 9"},
        {"logFile[1]=x", "has no slots"},
        {"primaryArchiver=5", "unused archiver slot"},
        {"archiverConvert[1]=2", "must be 0"},
        {"dupExecLimit=abc", "not a number"},
    };
    for (auto& c : refused) {
        // A good assignment before the bad one is not applied either.
        Outcome r = krvcfg({cfg, "set", "dupExecLimit=70", c[0]});
        EXPECT_EQ(r.rc, kExitRefused) << c[0];
        EXPECT_NE(r.err.find(c[1]), std::string::npos) << c[0] << ": " << r.err;
        EXPECT_EQ(readFile(cfg), before) << c[0];
    }
    // Without an '=' this is no assignment at all, so it counts as wrong usage and not as a
    // refused value.
    EXPECT_EQ(krvcfg({cfg, "set", "dupExecLimit"}).rc, kExitUsage);
    EXPECT_EQ(readFile(cfg), before);
}

TEST_F(Krvcfg, EmptyingASlotMovesTheOthersUpAndThePrimaryFollows) {
    // The defaults use slots 0 and 1. With slot 0 emptied, ZIP moves from 1 to 0 together with its
    // commands, the count drops from 2 to 1, and slot 1 is left blank.
    ASSERT_EQ(krvcfg({cfg, "set", "archiverExt[0]="}).rc, kExitOk);
    EXPECT_EQ(value("archiverCount"), "1");
    EXPECT_EQ(value("archiverExt[0]"), "ZIP");
    EXPECT_EQ(value("primaryArchiver"), "0");
    EXPECT_EQ(value("archiverUnpack[0]"), "unzip -o -qq @ARC@");
    EXPECT_EQ(value("archiverUnpack[1]"), "");
    // Slot 0 gets run time B, while slot 1, filled next, keeps the default N. Once slot 0 is
    // emptied, N in slot 0 shows that the whole slot moved up; a B there would mean that only the
    // command had moved.
    ASSERT_EQ(krvcfg({cfg, "set", "testerCommand[0]=clamscan @ARC@", "testerRunTime[0]=b"}).rc,
              kExitOk);
    ASSERT_EQ(krvcfg({cfg, "set", "testerCommand[1]=scan @ARC@"}).rc, kExitOk);
    ASSERT_EQ(krvcfg({cfg, "set", "testerCommand[0]="}).rc, kExitOk);
    EXPECT_EQ(value("testerCount"), "1");
    EXPECT_EQ(value("testerCommand[0]"), "scan @ARC@");
    EXPECT_EQ(value("testerRunTime[0]"), "N");
}

TEST_F(Krvcfg, ASlotIndexMeansThatSlot) {
    // The defaults use archiver slots 0 and 1 and no tester slot.
    struct Case {
        std::vector<std::string> assignments;
        std::vector<std::pair<const char*, const char*>> shown;  // field, value afterwards
    };
    const Case accepted[] = {
        {{"archiverExt[2]=ARJ", "archiverUnpack[2]=arj x @ARC@"},
         {{"archiverExt[2]", "ARJ"}, {"archiverUnpack[2]", "arj x @ARC@"}, {"archiverCount", "3"}}},
        // Several new slots in one command, in any order.
        {{"archiverExt[3]=LZH", "archiverExt[2]=ARJ"},
         {{"archiverExt[2]", "ARJ"}, {"archiverExt[3]", "LZH"}, {"archiverCount", "4"}}},
        {{"testerCommand[1]=two", "testerCommand[0]=one", "testerWindow[1]=y"},
         {{"testerCommand[1]", "two"}, {"testerWindow[1]", "Y"}, {"testerCount", "2"}}},
        // Zero for an unused slot is what it holds already.
        {{"archiverErrorlevel[7]=0"}, {{"archiverCount", "2"}}},
    };
    const std::string initial = readFile(cfg);
    for (const Case& c : accepted) {
        // Each case starts again from two archivers and no tester; otherwise slots added by one
        // case would change the counts the next one expects.
        test::writeFile(cfg, initial);
        std::vector<std::string> args = {cfg, "set"};
        args.insert(args.end(), c.assignments.begin(), c.assignments.end());
        Outcome r = krvcfg(args);
        ASSERT_EQ(r.rc, kExitOk) << c.assignments[0] << ": " << r.err;
        for (auto [field, stored] : c.shown) EXPECT_EQ(value(field), stored) << c.assignments[0];
    }

    struct Refusal {
        std::vector<std::string> assignments;
        const char* message;
    };
    // Used slots must stay together from 0 on. With two in use the next free one is 2, so slot 5
    // would need slots 2 to 4 filled first, a count of 6. The pair 3 and 4 fails for the same
    // reason, as neither fills slot 2. Fields of a slot emptied in the same command are refused
    // too, so the check looks at the outcome of the whole command.
    const Refusal refused[] = {
        {{"archiverExt[5]=ARJ"},
         "archiverExt[5]: used archiver slots come first and archiverCount is 2 (slots 0 to 1), "
         "so the next new one is archiverExt[2]; for slot 5, archiverCount must be at least 6 "
         "(slots 0 to 5 in use)"},
        {{"testerCommand[3]=clamscan @ARC@"}, "testerCount must be at least 4"},
        {{"archiverExt[3]=LZH", "archiverExt[4]=ARJ"}, "next new one is archiverExt[2]"},
        {{"archiverErrorlevel[7]=3"},
         "archiverErrorlevel[7]: archiver slot 7 is not in use, so the value would be lost; "
         "archiverCount is 2 (slots 0 to 1), and must be at least 8 (slots 0 to 7 in use) to "
         "keep it"},
        {{"testerRunTime[0]=b"}, "testerCount is 0 (no slot in use)"},
        {{"archiverExt[1]=", "archiverPack[1]=zip @ARC@"}, "slot 1 is not in use"},
        // A new slot behind one emptied in the same command would move up.
        {{"archiverExt[0]=", "archiverExt[2]=ARJ"}, "next new one is archiverExt[0]"},
        {{"archiverExt[10]=ARJ"}, "archiverExt[10]: the record holds ten slots, numbered 0 to 9"},
        {{"testerCommand[-1]=scan"}, "holds ten slots"},
    };
    // One reset is enough here, since each refusal is checked to leave the file at these bytes.
    test::writeFile(cfg, initial);
    for (const Refusal& c : refused) {
        std::vector<std::string> args = {cfg, "set"};
        args.insert(args.end(), c.assignments.begin(), c.assignments.end());
        Outcome r = krvcfg(args);
        EXPECT_EQ(r.rc, kExitRefused) << c.assignments[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.assignments[0] << ": " << r.err;
        EXPECT_EQ(readFile(cfg), initial) << c.assignments[0];
    }
}

TEST_F(Krvcfg, DirectorySetsKeepTheirInvariantsAndTheRecord) {
    const std::string record = readFile(cfg);
    // Only this set names a conference. Conference 0 is a real value and lists as 0; the sets
    // added without the key list as none.
    Outcome r = krvcfg({cfg, "dirset", "add", "sourceDir=/bbs/up1", "sourceList=/bbs/up1.lst",
                        "destDir=/bbs/files", "totalDupLimit=40", "conference=0"});
    ASSERT_EQ(r.rc, kExitOk) << r.err;
    ASSERT_EQ(krvcfg({cfg, "dirset", "add", "sourceDir=/bbs/up2", "sourceList=/bbs/up2.lst"}).rc,
              kExitOk);
    ASSERT_EQ(krvcfg({cfg, "dirset", "add", "sourceDir=/bbs/up3", "sourceList=/bbs/up3.lst"}).rc,
              kExitOk);
    std::string file = readFile(cfg);
    // Each set adds 206 bytes after the record, so three make 4696 + 618 = 5314, and the record in
    // front must stay the same byte for byte.
    ASSERT_EQ(file.size(), 4696u + 3 * 206u);
    EXPECT_EQ(file.substr(0, 4696), record);
    r = krvcfg({cfg, "dirset", "list"});
    EXPECT_NE(r.out.find("1 sourceDir=/BBS/UP1/ sourceList=/BBS/UP1.LST destDir=/BBS/FILES/ "
                         "destList= failDir= failList= totalDupLimit=40 execDupLimit=0 ageLimit=0 "
                         "conference=0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("conference=none"), std::string::npos);

    struct Refused {
        std::vector<std::string> keys;
        const char* message;
    };
    // Clashes are found between the stored forms, not the typed ones: /bbs/files gains its slash
    // and then equals /bbs/files/, and /l equals /L once upper-cased.
    const Refused refused[] = {
        {{"sourceList=/bbs/x.lst"}, "source directory is empty"},
        {{"sourceDir=/bbs/files", "destDir=/bbs/files/"}, "source and destination directories"},
        {{"sourceDir=/bbs/in", "sourceList=/l", "failList=/L"}, "failure description lists"},
        {{"sourceDir=/bbs/aaaaaaaaaaaaaaaaaaaaaaaaaa"}, "at most 30 fit"},
        {{"sourceDir=/bbs/in", "execDupLimit=101"}, "0 to 100"},
        {{"sourceDir=/bbs/in", "conference=65535"}, "0 to 65534"},
        {{"sourceDir=/bbs/in", "colour=red"}, "no field"},
    };
    for (const Refused& c : refused) {
        std::vector<std::string> args = {cfg, "dirset", "add"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        Outcome bad = krvcfg(args);
        EXPECT_EQ(bad.rc, kExitRefused) << c.keys[0];
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
        EXPECT_EQ(readFile(cfg), file) << c.keys[0];
    }
    // Sets are numbered from 1 and there are three, so 4 names none.
    EXPECT_EQ(krvcfg({cfg, "dirset", "set", "4", "ageLimit=3"}).rc, kExitRefused);

    // Set 3 is given a failDir to mark it. After set 2 is removed, the same set must be listed as
    // number 2 with that directory still in it.
    ASSERT_EQ(krvcfg({cfg, "dirset", "set", "3", "conference=none", "failDir=/bbs/bad"}).rc,
              kExitOk);
    r = krvcfg({cfg, "dirset", "remove", "2"});
    ASSERT_EQ(r.rc, kExitOk);
    // Removing succeeds, yet it prints a warning on err, so a zero exit code does not mean that
    // err is empty.
    EXPECT_NE(r.err.find("no longer match"), std::string::npos);
    r = krvcfg({cfg, "dirset", "list"});
    EXPECT_NE(r.out.find("2 sourceDir=/BBS/UP3/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failDir=/BBS/BAD/"), std::string::npos);
    EXPECT_EQ(readFile(cfg).size(), 4696u + 2 * 206u);

    // Setting a field rewrites the record and keeps the sets.
    const std::string sets = readFile(cfg).substr(4696);
    // set works on the record at the front, so what follows byte 4696 must come through unchanged;
    // r still holds the list from before.
    ASSERT_EQ(krvcfg({cfg, "set", "dupTotalLimit=50"}).rc, kExitOk);
    EXPECT_EQ(readFile(cfg).substr(4696), sets);
    EXPECT_EQ(krvcfg({cfg, "dirset", "list"}).out, r.out);
}

// A krv2 run holds the configuration with deny-write sharing while it walks the sets: a
// change waits for it a while, then is refused, and the file stays as it was.
TEST_F(Krvcfg, AChangeIsRefusedWhileAReaderHoldsTheFile) {
    const std::string before = readFile(cfg);
    // The reader keeps its handle until finish() is called, which spans both attempts below.
    test::OtherProcess reader(
        [&] { return platform::openFile(cfg, "rb", platform::Share::DenyWrite); });
    ASSERT_TRUE(reader.holding());
    ConfigFile file;
    std::string error;
    EXPECT_FALSE(readConfigFile(cfg, file, error, Access::Change, 200));
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    // A failed open for a change must leave no handle behind in the result.
    EXPECT_EQ(file.held, nullptr);
    // Reading alongside it is fine.
    ConfigFile shown;
    EXPECT_TRUE(readConfigFile(cfg, shown, error));
    // The reader has to let go first, or the open for a change below would be refused as well.
    reader.finish();
    EXPECT_EQ(readFile(cfg), before);

    // Held for a change, the file keeps every other opener out until it is replaced.
    ConfigFile changing;
    ASSERT_TRUE(readConfigFile(cfg, changing, error, Access::Change, 200)) << error;
    test::OtherProcess late(
        [&] { return platform::openFile(cfg, "rb", platform::Share::DenyWrite); });
    EXPECT_FALSE(late.holding());
    late.finish();
}

TEST_F(Krvcfg, AFileShorterThanItsRecordIsUsedWithAWarning) {
    // Cuts the file inside its record. The bytes that are missing read as zero, which for
    // dupCheckMode is the code shown as N.
    test::writeFile(cfg, readFile(cfg).substr(0, 1400));
    for (std::vector<std::string> args :
         {std::vector<std::string>{cfg, "show", "dupCheckMode"}, {cfg, "dirset", "list"}}) {
        Outcome r = krvcfg(args);
        EXPECT_EQ(r.rc, kExitOk) << args[1];
        EXPECT_NE(r.err.find("krvcfg: warning: " + cfg +
                             " is 1400 bytes, shorter than its 4696-byte record"),
                  std::string::npos)
            << args[1] << ": " << r.err;
    }
    EXPECT_EQ(value("dupCheckMode"), "N");  // past the end: zero
    Outcome r = krvcfg({cfg, "set", "dupCheckMode=I"});
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_NE(r.err.find("shorter than its 4696-byte record"), std::string::npos);
    // set writes the record out in full, so the file grows from 1400 to 4696 bytes and the next
    // show has nothing to warn about.
    EXPECT_EQ(readFile(cfg).size(), 4696u);
    EXPECT_EQ(krvcfg({cfg, "show", "dupCheckMode"}).err, "");
}

TEST_F(Krvcfg, FilesThatAreNotConfigurationsAreRefused) {
    // Four characters and 4692 zeros make exactly 4696 bytes, so the size is right and only the
    // opening mark can be the reason for the refusal.
    test::writeFile(home + "OTHER.CFG", "C221" + std::string(4692, '\0'));
    Outcome r = krvcfg({home + "OTHER.CFG", "show"});
    EXPECT_EQ(r.rc, kExitFile);
    EXPECT_NE(r.err.find("must begin with C220"), std::string::npos);
    // set does not start a new file when the named one is absent; of the commands tested here,
    // that is for init alone.
    EXPECT_EQ(krvcfg({home + "MISSING.CFG", "set", "dupTotalLimit=50"}).rc, kExitFile);
    EXPECT_EQ(krvcfg({home + "MISSING.CFG", "dirset", "list"}).rc, kExitFile);
    EXPECT_EQ(krvcfg({cfg, "frobnicate"}).rc, kExitUsage);
    EXPECT_EQ(krvcfg({cfg}).rc, kExitUsage);
}

}  // namespace
}  // namespace krv::tools
