// A duplication database and an upload's dup data file for the duplicate checking
// tests: the main file and index written here, the run state pointed at them, and a run
// log in an anonymous file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv::test {

class DupCheckFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState() = ReportState{};
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        reportState().logStream = std::tmpfile();
        runState() = RunState{};
        runState().runMode = kModeBatch;
        setState() = SetState{};
        config() = ConfigRecord{};
        config().dupCheckMode = 1;
        config().dbRecordsPerRead = 512;
    }
    void TearDown() override {
        closeMembers();
        if (runState().dupStream) std::fclose(runState().dupStream);
        if (reportState().logStream) std::fclose(reportState().logStream);
        runState() = RunState{};
        setState() = SetState{};
        reportState() = ReportState{};
        config() = ConfigRecord{};
    }

    // Compiled records (sorted here) and appended ones; the index loaded into the run
    // state and the main file opened as start-up opens it.
    void makeDatabase(std::vector<DupRecord> compiled, const std::vector<DupRecord>& appended,
                      bool highPerf = false) {
        std::sort(compiled.begin(), compiled.end(), dupRecordLess);
        std::string bytes = "DB02";
        DupIndexBuilder builder(highPerf);
        for (const DupRecord& r : compiled) {
            builder.addRecord(r.crc, std::int64_t(bytes.size()));
            encodeDupRecord(r, bytes);
        }
        const DupIndex index = builder.finish(std::int32_t(bytes.size()));
        for (const DupRecord& r : appended) encodeDupRecord(r, bytes);
        writeFileBytes(bytes);
        config().highPerfIndex = highPerf ? 1 : 0;
        runState().dupIndex.groupStart = index.groupStart;
        runState().dupIndex.compiledLength = index.compiledLength;
    }
    void writeFileBytes(const std::string& bytes) {
        if (runState().dupStream) std::fclose(runState().dupStream);
        writeFile(dir / "DB.DB", bytes);
        config().dupDatabase = dir / "DB.DB";
        runState().dupStream = platform::openFile(dir / "DB.DB", "rb+", platform::Share::DenyNone);
        ASSERT_NE(runState().dupStream, nullptr);
    }
    // The main file opened again in `mode` (a read-only stream cannot take the lock, a
    // write-only one cannot be read).
    void reopenMain(const char* mode) {
        std::fclose(runState().dupStream);
        runState().dupStream = platform::openFile(dir / "DB.DB", mode, platform::Share::DenyNone);
        ASSERT_NE(runState().dupStream, nullptr);
    }
    // The pending files waiting beside the main file.
    std::vector<std::string> pendingFiles() {
        std::vector<std::string> names;
        for (const platform::DirEntry& e : platform::findFiles(dir / "DB.$PD", "*.*", 0))
            names.push_back(e.name);
        return names;
    }
    std::string mainBytes() { return readFile(dir / "DB.DB"); }
    // The stamps of the records behind the compiled area.
    std::vector<std::uint16_t> appendedStamps() {
        const std::string bytes = mainBytes();
        std::vector<std::uint16_t> stamps;
        DupRecord r;
        for (std::size_t at = std::size_t(runState().dupIndex.compiledLength);
             decodeDupRecord(bytes, at, r); at += kDupRecordSize)
            stamps.push_back(r.stamp);
        return stamps;
    }

    // The upload's dup data file with these members, open as the pipeline leaves it.
    void writeMembers(const std::vector<DupDataRecord>& members) {
        closeMembers();
        setState().dupDataPath = dir / "UPLOAD.ZIP";
        writeFile(setState().dupDataPath, "");
        setState().dupDataFile =
            platform::openFile(setState().dupDataPath, "a+b", platform::Share::Exclusive);
        ASSERT_NE(setState().dupDataFile, nullptr);
        for (const DupDataRecord& m : members)
            ASSERT_EQ(writeDupDataRecord(setState().dupDataFile, m), 0);
    }
    // The driver closes the file after the archive was processed.
    void closeMembers() {
        if (setState().dupDataFile) std::fclose(setState().dupDataFile);
        setState().dupDataFile = nullptr;
    }

    std::string logText() {
        FILE* log = reportState().logStream;
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) text.append(buffer, got);
        return text;
    }

    TempDir dir;
};

}  // namespace krv::test
