// Process data file: record layout, load per set, append, pack.
#include "common/pdt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/dirsets.h"
#include "common/report.h"
#include "common/report_fixture.h"
#include "platform/fileops.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

std::string recordBytes(const std::string& name, const std::string& ext, std::uint16_t set,
                        std::uint8_t flags) {
    std::uint8_t bytes[kPdtRecordSize];
    EXPECT_TRUE(encodeProcessDataRecord({name, ext, set, flags}, bytes));
    return std::string(reinterpret_cast<const char*>(bytes), kPdtRecordSize);
}

class PdtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::resetReporting(Program::Krv2);
        log = test::openScratchLog();
        reportState().logStream = log;
    }
    void TearDown() override {
        reportState().logStream = nullptr;
        std::fclose(log);
    }
    std::string logText() { return test::scratchText(log); }

    // A configuration file whose sets have the given source directories.
    std::string writeConfig(const std::vector<std::string>& sources) {
        std::vector<DirectorySet> sets;
        for (const std::string& source : sources) {
            DirectorySet set;
            set.sourceDir = source;
            sets.push_back(set);
        }
        const std::vector<std::uint8_t> image =
            configFileImage(std::vector<std::uint8_t>(kConfigRecordSize, 0), sets);
        writeFile(dir / "KRV.CFG", std::string(image.begin(), image.end()));
        return dir / "KRV.CFG";
    }

    TempDir dir;
    FILE* log = nullptr;
};

TEST_F(PdtTest, RecordLayoutFieldByField) {
    const std::string bytes = recordBytes("FOO.ZIP", "ARJ", 0x0102, kPdtFailed | kPdtSlow);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("FOO.ZIP\0", 8));
    EXPECT_EQ(bytes.substr(13, 4), std::string("ARJ\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(bytes[17]), 0x02);
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(bytes[19]), 0x05);

    // Texts that do not fit their NUL-terminated fields are refused, not cut.
    std::uint8_t out[kPdtRecordSize];
    EXPECT_FALSE(encodeProcessDataRecord({"ABCDEFGHI.ZIP", "ZIP", 1, 0}, out));
    EXPECT_FALSE(encodeProcessDataRecord({"A.ZIP", "ZIPX", 1, 0}, out));

    // Bytes after the NUL are not significant; a field without NUL ends with the field.
    std::uint8_t raw[kPdtRecordSize];
    std::memset(raw, 'X', sizeof raw);
    std::memcpy(raw, "A.B\0junk", 8);
    raw[17] = 3;
    raw[18] = 0;
    const ProcessDataRecord decoded = decodeProcessDataRecord(raw);
    EXPECT_EQ(decoded.name, "A.B");
    EXPECT_EQ(decoded.oldExt, "XXXX");
    EXPECT_EQ(decoded.set, 3);
    EXPECT_EQ(decoded.flags, 'X');
}

TEST_F(PdtTest, LoadTakesTheSetAndNoSetAndOverrideDropsFailures) {
    writeFile(dir / "KRV.PDT",
              recordBytes("A.ZIP", "ZIP", 1, 0) + recordBytes("B.ZIP", "ZIP", 2, 0) +
                  recordBytes("C.ZIP", "ZIP", 0, kPdtSlow) +
                  recordBytes("D.ZIP", "ZIP", 1, kPdtFailed) + std::string("PARTIAL"));
    struct Case {
        int set;
        bool dropFailed;
        std::vector<std::string> names;
    } cases[] = {
        {1, false, {"A.ZIP", "C.ZIP", "D.ZIP"}},
        {1, true, {"A.ZIP", "C.ZIP"}},
        {2, false, {"B.ZIP", "C.ZIP"}},
        {3, false, {"C.ZIP"}},
    };
    for (const Case& c : cases) {
        std::vector<ProcessDataRecord> records;
        ASSERT_EQ(loadProcessData(dir / "KRV.PDT", c.set, c.dropFailed, records), kPdtOk);
        std::vector<std::string> names;
        for (const ProcessDataRecord& r : records) names.push_back(r.name);
        EXPECT_EQ(names, c.names) << "set " << c.set << " dropFailed " << c.dropFailed;
    }
    // Asked for a few names, the same rules hold and no other record is kept.
    std::vector<ProcessDataRecord> records;
    ASSERT_EQ(
        loadProcessData(dir / "KRV.PDT", 1, true, {"B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}, records),
        kPdtOk);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "C.ZIP");
}

TEST_F(PdtTest, MissingFileReadsEmptyAndFirstAppendCreatesIt) {
    std::vector<ProcessDataRecord> records{{"OLD.ZIP", "", 9, 0}};
    EXPECT_EQ(loadProcessData(dir / "KRV.PDT", 1, false, records), kPdtOk);
    EXPECT_TRUE(records.empty());

    ASSERT_EQ(appendProcessData(dir / "KRV.PDT", {{"A.ZIP", "ARJ", 1, kPdtFailed}}), kPdtOk);
    ASSERT_EQ(appendProcessData(dir / "KRV.PDT", {{"B.ZIP", "ZIP", 2, kPdtPrivileged},
                                                  {"TOOLONGNAME.ZIP", "ZIP", 2, 0}}),
              kPdtOk);
    EXPECT_EQ(readFile(dir / "KRV.PDT"), recordBytes("A.ZIP", "ARJ", 1, kPdtFailed) +
                                             recordBytes("B.ZIP", "ZIP", 2, kPdtPrivileged));
    EXPECT_NE(logText().find("TOOLONGNAME.ZIP"), std::string::npos);
}

// Another node's pack renames the file to its work file and writes the packed one
// under the name; a load at any moment of that finds every record (in one of the two,
// or in both) and never fails the run.
TEST_F(PdtTest, LoadDuringAnotherNodesPackFindsEveryRecord) {
    const std::string pdt = dir / "KRV.PDT", aside = dir / kPdtPackWorkName;
    const std::string bytes = recordBytes("A.ZIP", "ZIP", 1, 0) + recordBytes("B.ZIP", "ZIP", 1, 0);
    writeFile(pdt, bytes);
    std::atomic<bool> done{false};
    std::thread packer([&] {
        for (int cycle = 0; cycle < 40; ++cycle) {
            std::rename(pdt.c_str(), aside.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            writeFile(dir / "NEW.TMP", bytes);
            std::rename((dir / "NEW.TMP").c_str(), pdt.c_str());
            std::remove(aside.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    int loads = 0, failures = 0;
    while (!done) {
        std::vector<ProcessDataRecord> records;
        if (loadProcessData(pdt, 1, false, records) != kPdtOk || records.size() < 2) ++failures;
        ++loads;
    }
    packer.join();
    EXPECT_EQ(failures, 0) << loads << " loads";
    EXPECT_EQ(logText().find("Can't"), std::string::npos) << logText();

    // The same against real packs; the packed file is held while it is written and
    // synced, and the retries of that wait (a second each) take 200 ms here: shorter,
    // a pack on a loaded machine outlasts all ten of them.
    platform::makeDirectory(dir / "up");
    writeFile(dir / "up/A.ZIP", "x");
    writeFile(dir / "up/B.ZIP", "x");
    const std::string config = writeConfig({dir / "up/"});
    reportState().sleepHook = [](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    done = false;
    int packFailures = 0;
    std::thread realPacker([&] {
        for (int cycle = 0; cycle < 40; ++cycle) {
            if (packProcessData(pdt, config) != kPdtOk) ++packFailures;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done = true;
    });
    loads = failures = 0;
    while (!done) {
        std::vector<ProcessDataRecord> records;
        if (loadProcessData(pdt, 1, false, records) != kPdtOk || records.size() < 2) ++failures;
        ++loads;
        // A node loads once a set, not back to back: without a pause the loads alone
        // could keep a pack from ever having the file, which no board does.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    realPacker.join();
    EXPECT_EQ(packFailures, 0);
    EXPECT_EQ(failures, 0) << loads << " loads";
    EXPECT_EQ(readFile(pdt), bytes);
}

TEST_F(PdtTest, PackKeepsWhatStillExistsAndClearsOnlyThePrivilegedBit) {
    platform::makeDirectory(dir / "one");
    platform::makeDirectory(dir / "two");
    writeFile(dir / "one/KEPT.ZIP", "x");
    writeFile(dir / "two/OTHER.ARJ", "x");
    const std::string config = writeConfig({dir / "one/", dir / "two"});
    // A kept record keeps its bytes after the NUL.
    std::string kept = recordBytes("KEPT.ZIP", "ARJ", 1, kPdtFailed | kPdtPrivileged);
    kept[10] = 'j';
    std::string keptPacked = kept;
    keptPacked[19] = kPdtFailed;
    writeFile(dir / "KRV.PDT",
              kept + recordBytes("GONE.ZIP", "ZIP", 1, 0) +           // deleted since
                  recordBytes("OTHER.ARJ", "ARJ", 2, kPdtSlow) +      // set 2 has it
                  recordBytes("KEPT.ZIP", "ZIP", 2, 0) +              // not in set 2
                  recordBytes("ANY.ZIP", "ZIP", 0, kPdtPrivileged) +  // no set, not Slow
                  recordBytes("SLOW.ZIP", "ZIP", 0, kPdtSlow | kPdtPrivileged) +
                  recordBytes("KEPT.ZIP", "ZIP", 3, 0));  // no such set

    ASSERT_EQ(packProcessData(dir / "KRV.PDT", config), kPdtOk);
    EXPECT_EQ(readFile(dir / "KRV.PDT"), keptPacked + recordBytes("OTHER.ARJ", "ARJ", 2, kPdtSlow) +
                                             recordBytes("SLOW.ZIP", "ZIP", 0, kPdtSlow));
    EXPECT_NE(logText().find("   Process data file packed successfully (4 records removed)\n"),
              std::string::npos);
    EXPECT_FALSE(platform::fileExists(dir / kPdtPackWorkName));
}

// A pack that would write back what it read leaves the file alone (no rewrite, no flush
// of the whole file at every run); anything it would drop, a repeat or a torn record
// included, makes it write the file anew.
TEST_F(PdtTest, APackWithNothingToDropLeavesTheFileAsItIs) {
    platform::makeDirectory(dir / "up");
    writeFile(dir / "up/A.ZIP", "x");
    const std::string config = writeConfig({dir / "up/"});
    const std::string a = recordBytes("A.ZIP", "ZIP", 1, kPdtFailed);
    const std::string slow = recordBytes("S.ZIP", "ZIP", 0, kPdtSlow);
    const struct {
        const char* what;
        std::string before;
        std::string after;
        bool rewritten;
    } cases[] = {
        {"every record kept as it is", a + slow, a + slow, false},
        {"a repeat", a + slow + a, a + slow, true},
        {"a torn record at the end", a + slow + "TORN", a + slow, true},
        {"a privileged bit to clear", recordBytes("A.ZIP", "ZIP", 1, kPdtFailed | kPdtPrivileged),
         a, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "KRV.PDT", c.before);
        struct stat before {};
        ASSERT_EQ(::stat((dir / "KRV.PDT").c_str(), &before), 0);
        ASSERT_EQ(packProcessData(dir / "KRV.PDT", config), kPdtOk);
        EXPECT_EQ(readFile(dir / "KRV.PDT"), c.after);
        struct stat after {};
        ASSERT_EQ(::stat((dir / "KRV.PDT").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
        EXPECT_FALSE(platform::fileExists(dir / kPdtPackWorkName));
    }
    EXPECT_NE(logText().find("   Process data file packed successfully (0 records removed)\n"),
              std::string::npos);
}

TEST_F(PdtTest, PackOfNoFileSucceedsAndAMissingConfigurationFails) {
    const std::string config = writeConfig({dir.path()});
    EXPECT_EQ(packProcessData(dir / "KRV.PDT", config), kPdtOk);
    EXPECT_FALSE(platform::fileExists(dir / "KRV.PDT"));

    writeFile(dir / "KRV.PDT", recordBytes("A.ZIP", "ZIP", 1, 0));
    reportState().pauseTicks = 0;
    EXPECT_EQ(packProcessData(dir / "KRV.PDT", dir / "NONE.CFG"), kPdtError);
    // Nothing was touched.
    EXPECT_EQ(readFile(dir / "KRV.PDT"), recordBytes("A.ZIP", "ZIP", 1, 0));
}

TEST_F(PdtTest, APackCutShortIsTakenBackByTheNextOneWithNothingLost) {
    platform::makeDirectory(dir / "up");
    for (const char* name : {"A.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"})
        writeFile(dir / "up/" + name, "x");
    const std::string config = writeConfig({dir / "up/"});
    const std::string a = recordBytes("A.ZIP", "ZIP", 1, kPdtPrivileged);
    const std::string aPacked = recordBytes("A.ZIP", "ZIP", 1, 0);
    const std::string b = recordBytes("B.ZIP", "ZIP", 1, 0);  // its file is gone
    const std::string c = recordBytes("C.ZIP", "ZIP", 1, kPdtFailed);
    const std::string d = recordBytes("D.ZIP", "ZIP", 1, 0);
    const std::string e = recordBytes("E.ZIP", "ZIP", 1, 0);
    const struct {
        const char* what;
        std::string work;     // the input of the pack that was cut short
        std::string current;  // "-": no process data file at all
        std::string packed;
    } cases[] = {
        // Cut short after writing A, then D appended by another node.
        {"part of the output written", a + b + c, aPacked + d, aPacked + c + d},
        {"nothing written yet, nothing appended", a + b + c, "", aPacked + c},
        {"no process data file since", a + b + c, "-", aPacked + c},
        // A torn record behind the work file's own, and at the end of the current one.
        {"torn records", a + c + "CUT", d + e + "TORN", aPacked + c + d + e},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::removeFile(dir / "KRV.PDT");
        writeFile(dir / kPdtPackWorkName, c.work);
        if (c.current != "-") writeFile(dir / "KRV.PDT", c.current);

        // Until the next pack, the leftover's records still count.
        std::vector<ProcessDataRecord> loaded;
        ASSERT_EQ(loadProcessData(dir / "KRV.PDT", 1, false, loaded), kPdtOk);
        std::set<std::string> names;
        for (const ProcessDataRecord& r : loaded) names.insert(r.name);
        EXPECT_TRUE(names.count("A.ZIP") && names.count("C.ZIP"));

        ASSERT_EQ(packProcessData(dir / "KRV.PDT", config), kPdtOk);
        EXPECT_EQ(readFile(dir / "KRV.PDT"), c.packed);
        EXPECT_FALSE(platform::fileExists(dir / kPdtPackWorkName));
        EXPECT_NE(logText().find("records of an interrupted pack were taken back"),
                  std::string::npos);
        // And the pack after it runs as any other.
        ASSERT_EQ(packProcessData(dir / "KRV.PDT", config), kPdtOk);
        EXPECT_EQ(readFile(dir / "KRV.PDT"), c.packed);
    }
}

}  // namespace
}  // namespace krv
