// krv2 run headless in Batch over uploads made by today's archivers: ZIPs with data
// descriptors, ZIP64, 7-Zip's and Python's ZIPs, and an ARC with bytes after its end
// mark. Each passes, and the duplication database receives the CRCs the archivers'
// own listings show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

bool haveTool(const std::string& name) {
    return runProgram({"sh", "-c", "command -v " + name}).exitCode == 0;
}

// The 7-Zip command installed here ("" when none).
std::string sevenZip() {
    for (const char* name : {"7zz", "7z", "7za"}) {
        if (haveTool(name)) return name;
    }
    return "";
}

// What a member listing shows: CRC-32 and unpacked size.
struct Listed {
    std::string name;
    std::uint32_t crc = 0;
    std::int32_t size = 0;
    bool operator<(const Listed& o) const { return name < o.name; }
};

// Members of a ZIP as "unzip -v" lists them (directories left out).
std::vector<Listed> unzipListing(const std::string& archive) {
    const RunResult r = runProgram({"unzip", "-v", archive});
    std::vector<Listed> out;
    for (const std::string& line : listingRows(r.out, "--------")) {
        // Length Method Size Cmpr Date Time CRC-32 Name
        std::istringstream fields(line);
        std::string method, packed, ratio, date, time, crc, name;
        Listed m;
        fields >> m.size >> method >> packed >> ratio >> date >> time >> crc;
        std::getline(fields >> std::ws, name);
        if (name.empty() || name.back() == '/') continue;
        m.name = name;
        m.crc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
        out.push_back(m);
    }
    return out;
}

// Names and sizes as "arc v" lists them; the CRC there is ARC's own 16-bit one.
std::vector<Listed> arcListing(const std::string& archive) {
    const RunResult r = runProgram({"arc", "v", archive});
    std::vector<Listed> out;
    for (const std::string& line : arcListingRows(r.out)) {
        std::istringstream fields(line);
        Listed m;
        fields >> m.name >> m.size;
        out.push_back(m);
    }
    return out;
}

class Krv2Formats : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("kf");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krv2"});
        cfg = dir + "KRV.CFG";
        for (const char* sub : {"UP", "DEST", "LISTS", "STAGE"}) fs::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP.BBS", "LISTS/DEST.BBS"}) writeFile(dir + list, "");
        krvcfg({"init", dir});
        krvcfg({"set", "logFile=" + dir + "KRV.LOG", "dupCheckMode=1", "removeAds=0",
                "ageCheckMode=0", "verboseLog=1", "errorDisposition=2",
                "dupIndex=" + dir + "DB.IDX", "dupDatabase=" + dir + "DB.DB",
                // ARC behind the default ARJ and ZIP slots.
                "archiverExt[2]=ARC", "archiverPack[2]=arc a @ARC@",
                "archiverUnpack[2]=arc xo @ARC@", "archiverTest[2]=arc t @ARC@"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "LISTS/UP.BBS",
                "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST.BBS"});
        writeFile(dir + "DB.IDX", emptyIndex());
        writeFile(dir + "DB.DB", "DB02");
    }
    void TearDown() override { fs::remove_all(dir); }

    void krvcfg(std::vector<std::string> args) {
        const RunResult r = runKrvcfg(cfg, std::move(args), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Members with contents of their own written into STAGE, then `command` run there.
    void make(const std::string& seed, const std::string& command) {
        fs::remove_all(dir + "STAGE");
        fs::create_directory(dir + "STAGE");
        std::string big;
        for (int i = 0; i < 2000; ++i) big += seed + " line " + std::to_string(i) + "\n";
        writeFile(dir + "STAGE/readme.txt", "Read me first: " + seed + "\n");
        writeFile(dir + "STAGE/big.txt", big);
        writeFile(dir + "STAGE/prog.exe", "MZ program bytes " + seed);
        const RunResult r = runProgram({"sh", "-c", command}, dir + "STAGE");
        ASSERT_EQ(r.exitCode, 0) << command << r.err;
    }
    // The records the duplication database holds, as (crc, size) pairs.
    std::vector<std::pair<std::uint32_t, std::int32_t>> databaseRecords() {
        const std::string bytes = readFile(dir + "DB.DB");
        std::vector<std::pair<std::uint32_t, std::int32_t>> out;
        DupRecord record;
        for (std::size_t at = kDupHeaderSize; decodeDupRecord(bytes, at, record);
             at += kDupRecordSize) {
            out.emplace_back(record.crc, record.size);
        }
        return out;
    }

    std::string dir;
    std::string cfg;
};

TEST_F(Krv2Formats, TodaysArchivesPassInOneBatchWithTheirListedCrcs) {
    const std::string seven = sevenZip();
    if (seven.empty() || !haveTool("python3")) {
        GTEST_SKIP() << "7-Zip or python3 is not installed (scripts/setup.sh installs 7-Zip)";
    }
    const std::string files = " readme.txt big.txt prog.exe";
    const std::string python =
        "python3 -c \"import io, zipfile\n"
        "class Pipe(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "f = open('../UP/PYPIPE.ZIP', 'wb')\n"
        "z = zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in '" +
        files + "'.split(): z.write(n)\nz.close(); f.close()\"";
    const struct Upload {
        const char* name;
        std::string command;
    } uploads[] = {
        {"STREAMED.ZIP", "zip -q -" + files + " | cat > ../UP/STREAMED.ZIP"},
        {"STDIN.ZIP", "cat big.txt | zip -q - - | cat > ../UP/STDIN.ZIP"},
        {"ZIP64.ZIP", "zip -q -fz ../UP/ZIP64.ZIP" + files},
        {"SEVEN.ZIP", seven + " a -tzip -bd ../UP/SEVEN.ZIP" + files + " >/dev/null"},
        {"SEVENP.ZIP", seven + " a -tzip -bd -so X.ZIP" + files + " | cat > ../UP/SEVENP.ZIP"},
        {"PYTHON.ZIP",
         "python3 -c \"import zipfile; z = zipfile.ZipFile('../UP/PYTHON.ZIP', "
         "'w', zipfile.ZIP_DEFLATED); [z.write(n) for n in '" +
             files + "'.split()]; z.close()\""},
        {"PYPIPE.ZIP", python},
        // Bytes after the end mark: what arc's buffer held (it leaves them when it stores
        // a large incompressible file and squeezes the next), then a board's tag.
        {"TAIL.ARC", "head -c 100000 /dev/urandom > noise.bin && arc a ../UP/TAIL.ARC noise.bin" +
                         files +
                         " >/dev/null && printf '\\032\\010JUNK.TXT\\0\\0\\0\\0\\0\\377\\377"
                         "\\377\\177 tagged by the board' >> ../UP/TAIL.ARC"},
    };
    // What each upload holds, as the archivers list it.
    std::map<std::string, std::vector<Listed>> expected;
    for (const Upload& u : uploads) {
        make(u.name, u.command);
        const std::string path = dir + "UP/" + u.name;
        if (std::string(u.name).ends_with(".ARC")) {
            std::vector<Listed> members = arcListing(path);
            // arc shows a 16-bit CRC: the CRC-32 comes from the staged file itself.
            for (Listed& m : members) {
                std::string name = m.name;
                for (char& c : name) c = static_cast<char>(std::tolower(c));
                m.crc = fileCrc32(dir + "STAGE/" + name);
            }
            expected[u.name] = members;
        } else {
            expected[u.name] = unzipListing(path);
        }
        const std::string name = u.name;
        const std::size_t count = name == "STDIN.ZIP" ? 1 : name == "TAIL.ARC" ? 4 : 3;
        ASSERT_EQ(expected[u.name].size(), count) << u.name;
    }

    const RunResult r =
        runProgram({dir + "BIN/krv2", "-C" + cfg, "-MB", "-T0"}, dir, {"KRV_SCREEN=none"});
    const std::string log = readFile(dir + "KRV.LOG");
    EXPECT_EQ(r.exitCode, 0) << r.err << log;
    EXPECT_FALSE(contains(log, "FAILURE")) << log;
    for (const Upload& u : uploads) {
        EXPECT_TRUE(contains(log, std::string("      Processed successfully '") + u.name + "'"))
            << u.name << log;
    }
    const auto records = databaseRecords();
    for (const auto& [archive, members] : expected) {
        for (const Listed& m : members) {
            const bool found = std::find(records.begin(), records.end(),
                                         std::pair{m.crc, m.size}) != records.end();
            EXPECT_TRUE(found) << archive << ": " << m.name << " " << std::hex << m.crc;
        }
    }
    for (const auto& [crc, size] : records) EXPECT_NE(crc, 0u) << "a record of size " << size;
}

// At Fast speed the records come from the listing alone: a streamed ZIP's records carry
// the CRCs its central directory holds.
TEST_F(Krv2Formats, FastSpeedRecordsTheListedCrcsOfAStreamedZip) {
    krvcfg({"set", "onlineTestMode=3", "maxSlowModeSize=100", "maxNormalModeSize=100"});
    make("fast", "zip -q - readme.txt big.txt prog.exe | cat > ../UP/FAST.ZIP");
    const std::vector<Listed> members = unzipListing(dir + "UP/FAST.ZIP");
    ASSERT_EQ(members.size(), 3u);
    const RunResult r =
        runProgram({dir + "BIN/krv2", "-C" + cfg, "-MU", "-T0", "-L", "-F" + dir + "UP/FAST.ZIP"},
                   dir, {"KRV_SCREEN=none"});
    const std::string log = readFile(dir + "KRV.LOG");
    ASSERT_EQ(r.exitCode, 0) << r.err << log;
    EXPECT_TRUE(contains(log, "Fast mode")) << log;
    const auto records = databaseRecords();
    EXPECT_EQ(records.size(), members.size()) << log;
    for (const Listed& m : members) {
        EXPECT_NE(std::find(records.begin(), records.end(), std::pair{m.crc, m.size}),
                  records.end())
            << m.name << " " << std::hex << m.crc;
    }
}

}  // namespace
}  // namespace krv::test
