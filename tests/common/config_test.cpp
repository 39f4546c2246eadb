// The configuration record: its stored bytes, loading, saving and the defaults.
#include "common/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "common/config_test_util.h"
#include "common/report_fixture.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "support/test_support.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// The defaults as the record's tables give them, written out here independently of
// the field table: offset, width in bytes, and either a number or a text.
struct Expected {
    int offset;
    // The byte test uses the width for numbers alone; a text is copied as long as it is and the
    // zeros behind it stay.
    int width;
    // Compared lowest byte first, and 0 in the rows that give a text.
    long number;
    const char* text;  // nullptr for numbers
    // When set, the row at offset 12 for example expects the home path with KRV.LOG directly
    // behind it.
    bool home;         // text follows the home directory
};

// Offsets without a row are checked as well: they must be zero unless the test fills them from the
// message file. The process data path at 43 is such a gap after a build; loading fills it in.
const Expected kDefaults[] = {
    {0, 5, 0, "C220", false},
    {5, 1, 0xFF, nullptr, false},
    {6, 1, 1, nullptr, false},
    {7, 1, 1, nullptr, false},
    {8, 1, 1, nullptr, false},
    {9, 2, 8192, nullptr, false},
    {11, 1, 1, nullptr, false},
    {12, 31, 0, "KRV.LOG", true},
    {74, 31, 0, "DATA/", true},
    {105, 31, 0, "WORK/", true},
    {167, 1, 0, nullptr, false},
    {168, 1, '-', nullptr, false},
    {169, 1, ':', nullptr, false},
    {170, 31, 0, "PRIVUSER.LST", true},
    {201, 31, 0, "PRIVFILE.LST", true},
    {232, 31, 0, "PROC.LST", true},
    {263, 31, 0, "NOPROC.LST", true},
    {294, 31, 0, "FILENAME.TCN", true},
    {325, 31, 0, "DESCRIP.TCN", true},
    {356, 2, 0, nullptr, false},
    {358, 2, 0, nullptr, false},
    {360, 31, 0, "EXCLUDE.LST", true},
    {391, 31, 0, "sensible-editor @FILE@", false},
    {422, 31, 0, "PCBEDIT @FILE@", false},
    {453, 2, 0, nullptr, false},
    {1119, 2, 640, nullptr, false},
    {1121, 2, 480, nullptr, false},
    {1123, 2, 256, nullptr, false},
    {1125, 1, 0, nullptr, false},
    {1126, 2, 640, nullptr, false},
    {1128, 2, 480, nullptr, false},
    {1130, 2, 256, nullptr, false},
    {1264, 1, 1, nullptr, false},
    {1265, 1, 1, nullptr, false},
    {1266, 1, 1, nullptr, false},
    {1267, 1, 1, nullptr, false},
    {1268, 1, 0, nullptr, false},
    {1269, 1, 1, nullptr, false},
    {1270, 1, 0, nullptr, false},
    {1275, 2, 1, nullptr, false},
    {1277, 31, 0, "COMMENT.TPL", true},
    {1308, 2, 2, nullptr, false},
    {1390, 1, 1, nullptr, false},
    {1391, 1, 1, nullptr, false},
    {3840, 1, 1, nullptr, false},
    {3841, 31, 0, "BBSADS.DB", true},
    {3903, 1, 1, nullptr, false},
    {3904, 2, 55, nullptr, false},
    {3906, 2, 80, nullptr, false},
    {3908, 2, 512, nullptr, false},
    {3910, 31, 0, "DATABASE.DB", true},
    {3941, 31, 0, "DATABASE.IDX", true},
    {3972, 1, 0, nullptr, false},
    {4004, 1, 1, nullptr, false},
    {4005, 2, 36, nullptr, false},
    {4007, 1, 0, nullptr, false},
    {4008, 1, 1, nullptr, false},
    {4009, 1, 0, nullptr, false},
    {4010, 1, 1, nullptr, false},
    {4011, 1, 1, nullptr, false},
    {4012, 1, 1, nullptr, false},
    {4013, 1, 1, nullptr, false},
    {4014, 2, 10, nullptr, false},
    {4016, 2, 78, nullptr, false},
    {4018, 2, 32, nullptr, false},
    {4020, 1, '|', nullptr, false},
    {4175, 1, 2, nullptr, false},
    {4176, 4, 524288, nullptr, false},
    {4180, 4, 0, nullptr, false},
    {4184, 1, 1, nullptr, false},
    {4185, 1, 1, nullptr, false},
    {4186, 31, 0, "HISPEED", true},
    {4217, 4, 9600, nullptr, false},
    {4221, 31, 0, "LOSPEED", true},
    {4252, 31, 0, "PCBPASS.TXT", false},
    {4283, 31, 0, "PCBFAIL.TXT", false},
    {4314, 31, 0, "USER", true},
    {4345, 31, 0, "SYSOP", true},
};

TEST(ConfigDefaults, BytesMatchTheRecordLayout) {
    ShortHome home;
    ConfigRecord cfg;
    ASSERT_EQ(buildDefaultConfig(cfg, home.path(), home.path() + "KRV.CFG"), kConfigOk);
    std::vector<std::uint8_t> bytes = encodeConfig(cfg);
    ASSERT_EQ(bytes.size(), 4696u);

    std::vector<std::uint8_t> want(4696, 0);
    // Copies no terminator, because the zeros already in the buffer end the text and pad its
    // field.
    auto putText = [&](int off, const std::string& text) {
        std::memcpy(want.data() + off, text.data(), text.size());
    };
    for (const Expected& e : kDefaults) {
        // Numbers are laid out little-endian: 8192 is 0x2000, so offset 9 gets 0x00 and offset 10
        // gets 0x20.
        if (e.text)
            putText(e.offset, (e.home ? home.path() : std::string()) + e.text);
        else
            for (int i = 0; i < e.width; ++i)
                want[e.offset + i] = std::uint8_t(e.number >> (8 * i));
    }
    // Texts that the defaults take from the message file.
    putText(4021, ui::messageText(0xC101));
    putText(4098, ui::messageText(0xC102));
    putText(4376, ui::messageText(0xC031));
    // Extensions lie 4 bytes apart, commands 61 bytes apart, and the message numbers of the two
    // slots differ by 5. Slot 1 therefore has its extension from 0xC026 at 1314 and its first
    // command from 0xC027 at 1461.
    for (int slot = 0; slot < 2; ++slot) {
        putText(1310 + 4 * slot, ui::messageText(0xC021 + 5 * slot));
        putText(1400 + 61 * slot, ui::messageText(0xC022 + 5 * slot));
        putText(2010 + 61 * slot, ui::messageText(0xC023 + 5 * slot));
        putText(2620 + 61 * slot, ui::messageText(0xC024 + 5 * slot));
        putText(3230 + 61 * slot, ui::messageText(0xC025 + 5 * slot));
    }
    // Stops at the first difference, since one shifted field would otherwise report a failure for
    // a long run of offsets after it.
    for (int off = 0; off < 4696; ++off)
        ASSERT_EQ(int(bytes[off]), int(want[off])) << "at offset " << off;
    // The primary slot is ZIP, the other ARJ.
    EXPECT_EQ(cfg.archiverExt[cfg.primaryArchiver], "ZIP");
    EXPECT_EQ(cfg.archiverExt[0], "ARJ");
}

TEST(ConfigFields, CoverTheRecordWithoutGapsOrOverlaps) {
    // Where the next field has to begin. Ten command slots of 61 bytes starting at 1400, for
    // example, must be followed by a field at 1400 + 610 = 2010.
    int next = 0;
    std::set<std::string> names;
    for (const FieldDef& f : configFields()) {
        EXPECT_EQ(f.offset, next) << f.name;
        next = f.offset + f.width * f.count;
        // Inserting a name a second time reports false, so two fields cannot share one.
        EXPECT_TRUE(names.insert(f.name).second) << f.name;
    }
    EXPECT_EQ(next, 4696);
}

TEST(ConfigCodec, EveryFieldSurvivesARoundTrip) {
    // Give every element a distinct value, write, read back and write again.
    ConfigRecord cfg;
    // Counts slots across the whole field table, so that neighbouring slots get different values
    // and a mix-up between them changes the bytes.
    int n = 1;
    for (const FieldDef& f : configFields()) {
        for (int slot = 0; slot < f.count; ++slot, ++n) {
            // One byte is left for the terminator, so the text is the longest that survives
            // encoding. The letter goes round the alphabet: 27 gives B.
            if (f.kind == FieldKind::Str)
                setFieldText(cfg, f, slot,
                             std::string(std::size_t(f.width - 1), char('A' + n % 26)));
            else if (f.kind != FieldKind::Reserved)
                setFieldNumber(cfg, f, slot, n % 120);
        }
    }
    // The loop above skips reserved fields, so this byte shows that the reserved tail is written
    // and read back too.
    cfg.reservedTail[7] = 0x5A;
    std::vector<std::uint8_t> first = encodeConfig(cfg);
    ConfigRecord back;
    decodeConfig(first.data(), first.size(), back);
    // Comparing the encoded bytes covers the whole record at once; the two checks below look at
    // decoded members directly.
    EXPECT_EQ(encodeConfig(back), first);
    EXPECT_EQ(back.archiverTest[9], cfg.archiverTest[9]);
    EXPECT_EQ(back.reservedTail[7], 0x5A);
}

TEST(ConfigCodec, SignedAndWideValuesAndUnterminatedText) {
    std::vector<std::uint8_t> bytes(4696, 0);
    bytes[4005] = 0xFF;  // defaultAgeLimit = -1
    bytes[4006] = 0xFF;
    bytes[4176] = 0x00;  // maxNormalModeSize = 0x01020300
    bytes[4177] = 0x03;
    bytes[4178] = 0x02;
    bytes[4179] = 0x01;
    std::memset(bytes.data() + 12, 'X', 31);  // logFile without a terminator
    bytes[9] = 0x00;                          // diskBufferSize = 0x8000 (unsigned)
    bytes[10] = 0x80;
    ConfigRecord cfg;
    decodeConfig(bytes.data(), bytes.size(), cfg);
    EXPECT_EQ(cfg.defaultAgeLimit, -1);
    // The lowest byte comes first in the file, so 00 03 02 01 reads as 0x01020300.
    EXPECT_EQ(cfg.maxNormalModeSize, 0x01020300);
    // Read as a signed 16-bit value this would be -32768, whereas the age limit above is meant to
    // go negative.
    EXPECT_EQ(cfg.diskBufferSize, 0x8000);
    // The last of the 31 bytes belongs to the terminator, so 30 characters are taken when none is
    // found.
    EXPECT_EQ(cfg.logFile, std::string(30, 'X'));
    EXPECT_EQ(cfg.processDataFile, "");  // the next field is untouched
}

// Gives each load test its own directory, quiet reports, the source messages and a small valid
// record. The messages are loaded again for each test, so one that changed them elsewhere has no
// effect here.
class ConfigLoad : public ::testing::Test {
  protected:
    QuietReports quiet;
    test::TempDir dir;
    void SetUp() override { loadSourceMessages(); }
    // Leaves the reader at its default, which the tests below count on to be the processor; those
    // for the manager set it themselves. The program directory appears in the expected process
    // data paths.
    LoadOptions options() {
        LoadOptions o;
        o.programDir = "/opt/krv/";
        o.startDir = dir.path();
        return o;
    }
    // Encodes a minimal record without calling the default builder, so the load tests rest on
    // codec and loader alone. The second Unpack command and the tester command lie beyond their
    // counts and have to be ignored when commands are split.
    std::vector<std::uint8_t> defaults() {
        ConfigRecord cfg;
        cfg.signature = "C220";
        cfg.dataWorkDir = dir.path() + "DATA/";
        cfg.archiveWorkDir = dir.path() + "WORK/";
        cfg.archiverCount = 1;
        cfg.archiverExt[0] = "ZIP";
        // The doubled spaces must not produce empty words when the processor splits this command.
        cfg.archiverUnpack[0] = "unzip  -o  @ARC@";
        cfg.archiverComment[0] = "zip -z @ARC@ < @COMMENT@";
        cfg.archiverUnpack[1] = "beyond the count";
        cfg.testerCommand[0] = "scan @ARC@";  // testerCount stays 0
        return encodeConfig(cfg);
    }
};

TEST_F(ConfigLoad, ReturnsTheErrorlevelsOfEachFailure) {
    ConfigRecord cfg;
    EXPECT_EQ(loadConfig("", cfg, options()), kConfigNoPath);
    EXPECT_EQ(loadConfig(dir / "MISSING.CFG", cfg, options()), kConfigCannotOpen);

    std::vector<std::uint8_t> bytes = defaults();
    bytes[3] = '1';  // "C221": everything else valid
    writeFile(dir / "OLD.CFG", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(loadConfig(dir / "OLD.CFG", cfg, options()), kConfigWrongSignature);
    writeFile(dir / "EMPTY.CFG", "");
    // An empty file can be opened, so it fails on its signature and not with the result for a
    // missing file.
    EXPECT_EQ(loadConfig(dir / "EMPTY.CFG", cfg, options()), kConfigWrongSignature);

    LoadOptions manager = options();
    // A manager that is not interactive builds no defaults: a missing file is an error for it, and
    // none may appear on disk.
    manager.reader = ConfigReader::Manager;
    EXPECT_EQ(loadConfig(dir / "MISSING.CFG", cfg, manager), kConfigCannotOpen);
    EXPECT_FALSE(platform::fileExists(dir / "MISSING.CFG"));
}

TEST_F(ConfigLoad, ShortFileBeginningWithTheSignatureLoadsWithZeroRestAndAWarning) {
    writeFile(dir / "SHORT.CFG", "C220");
    ConfigRecord cfg;
    cfg.dupTotalLimit = 77;  // the loader starts from a clean record
    LoadOutcome outcome;
    FILE* log = test::openScratchLog();
    reportState().logStream = log;
    ASSERT_EQ(loadConfig(dir / "SHORT.CFG", cfg, options(), &outcome), kConfigOk);
    // The stream is set just around each load and taken back, so the shared report state does not
    // keep a pointer to a log that is closed later.
    reportState().logStream = nullptr;
    EXPECT_NE(test::scratchText(log).find(" WARNING : Configuration file " + (dir / "SHORT.CFG") +
                                          " is 4 bytes, shorter than its 4696-byte record"),
              std::string::npos)
        << test::scratchText(log);
    // Counts the bytes found in the file, not the size of the record they were spread into.
    EXPECT_EQ(outcome.recordBytesRead, 4u);
    // A whole record loads without a word.
    std::vector<std::uint8_t> whole = defaults();
    writeFile(dir / "WHOLE.CFG", std::string(whole.begin(), whole.end()));
    // A snapshot of the log, so that the second load can be shown to add no line to it.
    const std::string before = test::scratchText(log);
    reportState().logStream = log;
    ConfigRecord full;
    ASSERT_EQ(loadConfig(dir / "WHOLE.CFG", full, options(), &outcome), kConfigOk);
    reportState().logStream = nullptr;
    EXPECT_EQ(test::scratchText(log), before);
    EXPECT_EQ(outcome.recordBytesRead, 4696u);
    std::fclose(log);
    EXPECT_TRUE(outcome.fileSharing);
    // These checks return to the record loaded from the short file, while the outcome above
    // belongs to the whole one. The 77 set before loading must be gone.
    EXPECT_EQ(cfg.dupTotalLimit, 0);
    EXPECT_EQ(cfg.archiverCount, 0);
    // Empty work directories become the start-up directory.
    EXPECT_EQ(cfg.dataWorkDir, dir.path());
    EXPECT_EQ(cfg.archiveWorkDir, dir.path());
}

TEST_F(ConfigLoad, FileCutAtAnyLengthLoadsOnlyWithItsSignature) {
    std::vector<std::uint8_t> bytes = defaults();
    LoadOptions manager = options();
    manager.reader = ConfigReader::Manager;
    std::vector<std::size_t> lengths;
    // The first 80 lengths are tried one by one, covering the signature and the leading fields.
    // After that steps of 97 end cuts at varied places inside fields, and 4695 lacks just the last
    // byte.
    for (std::size_t n = 0; n < 80; ++n) lengths.push_back(n);
    for (std::size_t n = 80; n < 4696; n += 97) lengths.push_back(n);
    lengths.push_back(4695);
    for (std::size_t n : lengths) {
        writeFile(dir / "CUT.CFG", std::string(bytes.begin(), bytes.begin() + n));
        ConfigRecord cfg;
        int rc = loadConfig(dir / "CUT.CFG", cfg, manager);
        // Four bytes are enough, because the signature is C220 without its terminator; the missing
        // fifth byte reads as zero.
        EXPECT_EQ(rc, n >= 4 ? kConfigOk : kConfigWrongSignature) << n;
        // What was cut off reads as zero.
        std::vector<std::uint8_t> again = encodeConfig(cfg);
        // (the loader itself rewrites the derived and the expanded paths at 43..135)
        for (std::size_t i = n; i < 4696 && rc == kConfigOk; ++i) {
            // The skipped range is three path fields of 31 bytes, 43 + 93 = 136: the process data
            // path and the two work directories.
            if (i >= 43 && i < 136) continue;
            ASSERT_EQ(again[i], 0) << "length " << n << " offset " << i;
        }
    }
}

TEST_F(ConfigLoad, ProcessorExpandsTokenisesAndDerivesThePdtPath) {
    std::vector<std::uint8_t> bytes = defaults();
    writeFile(dir / "Node1.Cfg", std::string(bytes.begin(), bytes.end()));
    ConfigRecord cfg;
    ASSERT_EQ(loadConfig(dir / "Node1.Cfg", cfg, options()), kConfigOk);
    // Derived from the configuration's own name in upper case, beside the program and not beside
    // the configuration.
    EXPECT_EQ(cfg.processDataFile, "/opt/krv/NODE1.PDT");
    EXPECT_TRUE(platform::isDirectory(dir / "DATA"));
    EXPECT_TRUE(platform::isDirectory(dir / "WORK"));
    ASSERT_EQ(cfg.archiverUnpackArgs[0].words.size(), 3u);
    EXPECT_EQ(cfg.archiverUnpackArgs[0].program, "UNZIP");
    // The comment command contains an input redirect, so the mark for a command without one stays
    // 0.
    EXPECT_EQ(cfg.commentWithoutRedirect[0], 0);
    EXPECT_TRUE(cfg.archiverUnpackArgs[1].empty());  // beyond archiverCount
    EXPECT_TRUE(cfg.testerArgs[0].empty());          // beyond testerCount
}

TEST_F(ConfigLoad, ManagerKeepsTheDataWorkDirAndDoesNotTokenise) {
    std::vector<std::uint8_t> bytes = defaults();
    ConfigRecord raw;
    decodeConfig(bytes.data(), bytes.size(), raw);
    // Were the manager to expand this, the unset variable would leave the start directory, and the
    // text as written would be lost to its editor.
    raw.dataWorkDir = "%KRV_TEST_NOT_SET%";
    bytes = encodeConfig(raw);
    writeFile(dir / "KRV.CFG", std::string(bytes.begin(), bytes.end()));
    LoadOptions manager = options();
    manager.reader = ConfigReader::Manager;
    ConfigRecord cfg;
    ASSERT_EQ(loadConfig(dir / "KRV.CFG", cfg, manager), kConfigOk);
    EXPECT_EQ(cfg.dataWorkDir, "%KRV_TEST_NOT_SET%");
    EXPECT_TRUE(platform::isDirectory(dir / "WORK"));
    // The command text is still in the record, but the manager gets no word lists from it.
    EXPECT_TRUE(cfg.archiverUnpackArgs[0].empty());
    EXPECT_EQ(cfg.processDataFile, "/opt/krv/KRV.PDT");
}

// Relative work directories are the start directory's, fixed at load; the manager keeps
// the data work directory as written, for its editor.
TEST_F(ConfigLoad, RelativeWorkDirectoriesAreTheStartDirectorys) {
    std::vector<std::uint8_t> bytes = defaults();
    ConfigRecord raw;
    decodeConfig(bytes.data(), bytes.size(), raw);
    raw.dataWorkDir = "DATA/";
    raw.archiveWorkDir = "WORK";
    bytes = encodeConfig(raw);
    writeFile(dir / "KRV.CFG", std::string(bytes.begin(), bytes.end()));
    struct Case {
        ConfigReader reader;
        std::string dataWorkDir;
    } cases[] = {{ConfigReader::Processor, dir.path() + "DATA/"}, {ConfigReader::Manager, "DATA/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader == ConfigReader::Manager ? "manager" : "processor");
        // Removed before each pass, so that the directory found afterwards was made by this load
        // and not by the one before.
        std::filesystem::remove(dir / "WORK");
        LoadOptions load = options();
        load.reader = c.reader;
        ConfigRecord cfg;
        ASSERT_EQ(loadConfig(dir / "KRV.CFG", cfg, load), kConfigOk);
        EXPECT_EQ(cfg.dataWorkDir, c.dataWorkDir);
        // Both readers expand this setting: it was written as WORK, without a slash, and gains the
        // start directory and the closing slash.
        EXPECT_EQ(cfg.archiveWorkDir, dir.path() + "WORK/");
        EXPECT_TRUE(platform::isDirectory(dir / "WORK"));
    }
}

TEST(ProcessDataPath, UpperCasedBaseNameBesideTheProgram) {
    // The directory and extension of the configuration path are dropped, leaving NODE1 in upper
    // case.
    EXPECT_EQ(processDataPath("/opt/krv/", "/bbs/Node1.Cfg"), "/opt/krv/NODE1.PDT");
    EXPECT_EQ(processDataPath("/opt/krv/", "node2"), "/opt/krv/NODE2.PDT");
    // Only the last component carries an extension.
    EXPECT_EQ(processDataPath("/opt/krv/", "/home/u/.bbs/main"), "/opt/krv/MAIN.PDT");
}

// Every form a work directory setting takes, expanded against a start directory while
// the current directory is another one: the result is a full path ending in '/', and the
// directory it names is made (only that one: never the start directory, never anything
// in the current directory).
TEST(ExpandWorkDir, EveryFormBecomesAFullPathBelowTheStartDirectory) {
    struct Case {
        const char* what;
        const char* value;     // "@" stands for the test's own directory
        const char* variable;  // the value of KRV_TEST_WORK ("@" as above); nullptr: unset
        // Null where the upper-casing of a variable changes the test directory's own name too; the
        // expected path is then worked out from the variable.
        const char* expected;  // "@" as above
        const char* made;      // the directory made, relative to the test's; "" for none
    } cases[] = {
        {"full path", "@abs/", nullptr, "@abs/", "abs"},
        {"full path without its '/'", "@abs", nullptr, "@abs/", "abs"},
        {"relative", "WORK/", nullptr, "@start/WORK/", "start/WORK"},
        {"relative without its '/'", "WORK", nullptr, "@start/WORK/", "start/WORK"},
        {"relative, from here", "./WORK/", nullptr, "@start/WORK/", "start/WORK"},
        {"relative, beside the start", "../SIDE/", nullptr, "@start/../SIDE/", "SIDE"},
        // The variable's value is upper-cased; the resolver finds the directory anyway.
        {"variable with a full path", "%KRV_TEST_WORK%", "@newwork", nullptr, "NEWWORK"},
        {"variable with a relative path", "%KRV_TEST_WORK%", "work", "@start/WORK/", "start/WORK"},
        {"variable not set", "%KRV_TEST_WORK%", nullptr, "@start/", ""},
        {"variable set empty", "%KRV_TEST_WORK%", "", "@start/", ""},
        {"empty", "", nullptr, "@start/", ""},
    };
    // Kept because each case moves the process to another directory and has to come back.
    const std::string cwd = std::filesystem::current_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Replaces a leading @ by the test's directory, whose name is new for each case; the
        // emptiness test comes before the first character is read.
        const auto at = [&](const char* text) {
            std::string out = text;
            if (!out.empty() && out[0] == '@') out = dir.path() + out.substr(1);
            return out;
        };
        for (const char* sub : {"start", "elsewhere"})
            std::filesystem::create_directory(dir.path() + sub);
        if (c.variable)
            setenv("KRV_TEST_WORK", at(c.variable).c_str(), 1);
        else
            unsetenv("KRV_TEST_WORK");
        std::string value = at(c.value);
        // With another directory current, a relative setting resolved against it instead of the
        // start directory would leave its trace below elsewhere.
        std::filesystem::current_path(dir.path() + "elsewhere");
        expandWorkDir(value, dir.path() + "start/");
        // Goes back before the checks, so the temporary directory is not the current one when it
        // is removed.
        std::filesystem::current_path(cwd);
        // For a test directory /tmp/x/ the value @newwork becomes /TMP/X/NEWWORK/, although the
        // directory is made below the real /tmp/x/.
        EXPECT_EQ(value, c.expected ? at(c.expected) : platform::upperCase(at(c.variable)) + "/");
        // The whole tree is compared, so an extra directory fails the case just as a missing one
        // does. Directories carry a slash, which keeps a plain file from passing for one.
        std::set<std::string> tree = {"elsewhere/", "start/"};
        if (*c.made) tree.insert(std::string(c.made) + "/");
        std::set<std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.path()))
            found.insert(std::filesystem::relative(item.path(), dir.path()).string() +
                         (item.is_directory() ? "/" : ""));
        EXPECT_EQ(found, tree);
    }
    unsetenv("KRV_TEST_WORK");
    // An empty setting names the start directory without making it.
    std::string value = "";
    expandWorkDir(value, "/start/here/");
    EXPECT_EQ(value, "/start/here/");
    // The start directory given here does not exist, and expanding an empty setting must not bring
    // it about.
    EXPECT_FALSE(platform::fileExists("/start"));
}

TEST(TokenizeCommand, WordsAndSeparators) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"pkunzip  -o  @FILE@", {"pkunzip", "-o", "@FILE@"}},
        {"", {}},
        {"   ", {}},
        {"  zip -q", {"zip", "-q"}},
        {"a 1 2 3 4 5 6 7 8 9 10 11 12 13",
         {"a", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
    };
    for (const Case& c : cases) {
        // Splitting keeps at most twelve words: in the last case 12 and 13 are dropped, and the
        // program counts as one of the twelve.
        CommandArgs args = tokenizeCommand(c.command);
        EXPECT_EQ(args.words, c.words) << c.command;
        EXPECT_EQ(args.program, c.words.empty() ? "" : platform::upperCase(c.words[0]));
    }
    // Counting is not subject to that limit, so a caller can tell that a command has more words
    // than were kept.
    EXPECT_EQ(countWords("a 1 2 3 4 5 6 7 8 9 10 11 12 13"), 14);
    EXPECT_EQ(countWords("  "), 0);
}

TEST(DeriveValues, CompactsSlotsAndFollowsThePrimary) {
    ConfigRecord cfg;
    // Slot 1 is empty, so ARJ, LHA and RAR each move down by one and slot 4 is vacated.
    const char* exts[] = {"ZIP", "", "ARJ", "LHA", "RAR"};
    for (int i = 0; i < 5; ++i) {
        cfg.archiverExt[i] = exts[i];
        cfg.archiverPack[i] = std::string("pack ") + exts[i];
    }
    cfg.archiverPack[1] = "left over";  // an emptied slot loses its commands
    // These commands must go with the empty extension, or they would end up in the slot that ARJ
    // takes over.
    cfg.primaryArchiver = 3;
    cfg.testerCommand[1] = ";scan @ARC@";
    cfg.testerRunTime[1] = 3;
    cfg.diskBufferSize = 10240;
    deriveValues(cfg);
    EXPECT_EQ(cfg.archiverCount, 4);
    // The primary was slot 3, LHA, and has to follow it to slot 2; an unchanged 3 would now mean
    // RAR.
    EXPECT_EQ(cfg.primaryArchiver, 2);
    EXPECT_EQ(cfg.archiverExt[2], "LHA");
    EXPECT_EQ(cfg.archiverPack[1], "pack ARJ");
    // RAR moved to slot 3, so its old slot must not keep a second copy of its command.
    EXPECT_EQ(cfg.archiverPack[4], "");
    EXPECT_EQ(std::vector<int>(cfg.archiverKnown.begin(), cfg.archiverKnown.begin() + 5),
              (std::vector<int>{1, 1, 0, 1, 0}));
    EXPECT_EQ(cfg.testerCount, 1);
    // The leading semicolon is kept and the entry still counts as a tester.
    EXPECT_EQ(cfg.testerCommand[0], ";scan @ARC@");
    // The run time moves with its command from slot 1 to slot 0, and the slot left behind goes
    // back to 0.
    EXPECT_EQ(cfg.testerRunTime[0], 3);
    EXPECT_EQ(cfg.testerRunTime[1], 0);
    // The record count goes in steps, not in proportion to the buffer: 10240 bytes give 1024
    // records, while 9216 give 512.
    EXPECT_EQ(cfg.dbRecordsPerRead, 1024);
    cfg.diskBufferSize = 9216;
    deriveValues(cfg);
    EXPECT_EQ(cfg.dbRecordsPerRead, 512);
}

TEST(SaveConfig, KeepsTheSetsBehindTheRecordAndRefusesTextsThatDoNotFit) {
    QuietReports quiet;
    loadSourceMessages();
    test::TempDir dir;
    const std::string path = dir / "KRV.CFG";
    std::string tail(412, '\x11');
    // The old record is all zeros, without a signature, so saving does not depend on what it
    // replaces; the 412 bytes behind it must survive.
    writeFile(path, std::string(4696, '\0') + tail);
    ConfigRecord cfg;
    cfg.logFile = "/LOG/KRV.LOG";
    ASSERT_EQ(saveConfig(path, cfg, false), kConfigOk);
    std::string file = readFile(path);
    ASSERT_EQ(file.size(), 4696u + 412u);
    // The record's signature was not set in this test, so the save supplies it.
    EXPECT_EQ(file.substr(0, 4), "C220");
    // The explicit length of 13 takes in the terminator behind the twelve characters.
    EXPECT_EQ(file.substr(12, 13), std::string("/LOG/KRV.LOG\0", 13));
    EXPECT_EQ(file.substr(4696), tail);

    // With its terminator this text needs 32 bytes and the field has 31. The save is refused
    // rather than the path shortened, and the file stays as it was.
    cfg.logFile = std::string(31, 'L');
    EXPECT_EQ(saveConfig(path, cfg, false), kConfigCannotSave);
    EXPECT_EQ(readFile(path), file);

    cfg.logFile = "";
    EXPECT_EQ(saveConfig(dir / "NEW.CFG", cfg, false), kConfigCannotSave);  // r+b needs the file
    // The last argument allows the file to be created; with no earlier file there is nothing
    // behind the record, so the size is exactly 4696.
    ASSERT_EQ(saveConfig(dir / "NEW.CFG", cfg, true), kConfigOk);
    EXPECT_EQ(readFile(dir / "NEW.CFG").size(), 4696u);

    // The saved file replaces the old one whole (never half written in place), keeping its
    // mode, and a configuration reached through a link stays a link.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::filesystem::create_symlink(path, dir / "LINK.CFG");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    cfg.dupTotalLimit = 33;
    // Saved through the link while the checks below look at its target, which has to be the file
    // that changes.
    ASSERT_EQ(saveConfig(dir / "LINK.CFG", cfg, false), kConfigOk);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A different inode number shows that a new file took the place of the old one.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask removes the file type bits, leaving the permissions to compare.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK.CFG"));
    EXPECT_EQ(readFile(path).substr(4696), tail);
    // Offset 3904 is the low byte of the total duplicate limit, so the new value did reach the
    // target.
    EXPECT_EQ(static_cast<unsigned char>(readFile(path)[3904]), 33);
    // Goes through the directory for names with .CFG. in them, so that no work file of a save is
    // left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".CFG."), std::string::npos)
            << entry.path();
}

}  // namespace
}  // namespace krv
