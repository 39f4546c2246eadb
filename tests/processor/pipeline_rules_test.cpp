// The decisions of the pipeline that depend on nothing but their inputs: the format a
// level ends in, the age of an upload, and the counting of members.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/formats.h"
#include "pipeline_fixture.h"
#include "processor/dupdata.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv::pipeline {
namespace {

// ARJ (slot 0) at level 1 in Batch mode, ZIP (slot 1) the primary format, every
// setting off.
TargetInputs baseInputs() {
    // Left unchanged, these inputs fall through to rule 11 and give format 0 with no new
    // extension, so a case has to name only the inputs that steer it elsewhere.
    TargetInputs in;
    in.mode = kModeBatch;
    in.level = 1;
    in.format = 0;
    in.primary = 1;
    in.ext = "ARJ";
    in.formatExt = "ARJ";
    in.primaryExt = "ZIP";
    return in;
}

// Runs chooseTarget over a table in which many cases also set an input that a later rule would act
// on. The expected result then shows that the earlier rule wins, so reordering the rules breaks
// cases here.
TEST(PipelineTarget, RulesInTheirOrder) {
    const struct {
        const char* what;
        std::function<void(TargetInputs&)> change;
        int format;
        const char* newExt;
        bool setsExt;
        // The number is compared as well because different rules can give the same outcome: rules
        // 4, 6 and 7 each return kResultKept with "ZIP" below.
        int rule;
    } cases[] = {
        {"online below Slow keeps",
         [](TargetInputs& in) {
             // Always is set too, so this also pins that rule 1 comes before rule 2.
             in.online = true;
             in.speed = kSpeedNormal;
             in.convertSetting = kConvertAlways;
         },
         kResultKept, "ARJ", true, 1},
        {"online at Slow goes on",
         [](TargetInputs& in) {
             in.online = true;
             in.speed = kSpeedSlow;
             in.convertArchives = true;
         },
         1, "ZIP", false, 11},
        {"Always converts before anything else",
         [](TargetInputs& in) {
             // Without Always, the EXE extension on an ARJ would be kept by rule 3, as the
             // self-extractor case shows.
             in.convertSetting = kConvertAlways;
             in.ext = "EXE";
         },
         1, "ZIP", false, 2},
        {"self-extractor kept",
         [](TargetInputs& in) {
             in.ext = "EXE";
             in.convertArchives = true;
         },
         kResultKept, "EXE", true, 3},
        {"no extension is no self-extractor",
         [](TargetInputs& in) {
             // An empty extension differs from "ARJ" just as "EXE" does, yet it must not trigger
             // rule 3.
             in.ext = "";
             in.convertArchives = true;
         },
         1, "ZIP", false, 11},
        {"secured ZIP kept",
         [](TargetInputs& in) {
             in.format = 1;
             in.formatExt = "ZIP";
             in.ext = "ZIP";
             in.secured = true;
             in.repackPrimary = true;
         },
         kResultKept, "ZIP", true, 4},
        {"secured ARJ kept",
         [](TargetInputs& in) {
             in.secured = true;
             in.convertArchives = true;
         },
         kResultKept, "ARJ", true, 5},
        {"secured ARJ self-extractor converted",
         [](TargetInputs& in) {
             // convertSfx lifts both rule 3 (foreign extension) and rule 5 (secured), so the
             // choice falls through to rule 11.
             in.secured = true;
             in.ext = "EXE";
             in.convertSfx = true;
             in.convertArchives = true;
         },
         1, "ZIP", false, 11},
        {"primary not repacked",
         [](TargetInputs& in) {
             in.format = 1;
             in.formatExt = "ZIP";
             in.ext = "ZIP";
         },
         kResultKept, "ZIP", true, 6},
        {"primary repacked in Convert mode",
         [](TargetInputs& in) {
             // repackPrimary is still off here; Convert mode alone gets past rule 6. The format
             // stays 1, so no new extension is given.
             in.format = 1;
             in.formatExt = "ZIP";
             in.ext = "ZIP";
             in.mode = kModeConvert;
         },
         1, "", false, 11},
        {"nested not repacked",
         [](TargetInputs& in) {
             // convertNested has no effect while repackNested is off, because rule 7 comes before
             // rule 10.
             in.level = 2;
             in.convertNested = true;
         },
         kResultKept, "ARJ", true, 7},
        {"nested primary not repacked",
         [](TargetInputs& in) {
             // The same inputs at level 1 stop at rule 6; below the first level rule 7 answers
             // instead.
             in.level = 2;
             in.format = 1;
             in.formatExt = "ZIP";
             in.ext = "ZIP";
         },
         kResultKept, "ZIP", true, 7},
        {"Never keeps the format",
         [](TargetInputs& in) {
             // The result is slot 0 and not kResultKept: the format stays, but it is still a
             // format to pack in.
             in.convertSetting = kConvertNever;
             in.convertArchives = true;
         },
         0, "ARJ", true, 8},
        {"paths keep the format",
         [](TargetInputs& in) {
             in.imbeddedPath = true;
             in.convertArchives = true;
         },
         0, "ARJ", true, 9},
        {"paths converted when allowed",
         [](TargetInputs& in) {
             in.imbeddedPath = true;
             in.convertWithPaths = true;
             in.convertArchives = true;
         },
         1, "ZIP", false, 11},
        {"nested converted",
         [](TargetInputs& in) {
             // convertArchives is off, so a nested level takes its conversion from convertNested.
             in.level = 3;
             in.repackNested = true;
             in.convertNested = true;
         },
         1, "ZIP", false, 10},
        {"nested repacked as it is",
         [](TargetInputs& in) {
             // Embedded paths would stop a level 1 archive at rule 9; a nested one passes on to
             // rule 10.
             in.level = 2;
             in.repackNested = true;
             in.imbeddedPath = true;
         },
         0, "", false, 10},
        {"converted", [](TargetInputs& in) { in.convertArchives = true; }, 1, "ZIP", false, 11},
        {"repacked as it is", [](TargetInputs&) {}, 0, "", false, 11},
        {"special file converted",
         [](TargetInputs& in) {
             // With no known format there is nothing to stay in, so neither Never, nor the paths,
             // nor the EXE extension holds back the change to the primary format.
             in.format = kFormatUnknown;
             in.formatExt = "";
             in.ext = "EXE";
             in.convertSetting = kConvertNever;
             in.imbeddedPath = true;
         },
         1, "ZIP", false, 11},
        {"special file kept online",
         [](TargetInputs& in) {
             in.format = kFormatUnknown;
             in.ext = "TXT";
             in.online = true;
             in.speed = kSpeedFast;
         },
         kResultKept, "TXT", true, 1},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh inputs, so no change carries over to the next one.
        TargetInputs in = baseInputs();
        c.change(in);
        const TargetChoice got = chooseTarget(in);
        EXPECT_EQ(got.rule, c.rule) << c.what;
        EXPECT_EQ(got.format, c.format) << c.what;
        EXPECT_EQ(got.setsExt, c.setsExt) << c.what;
        // When a case expects neither setsExt nor an extension, got.newExt is left unchecked.
        if (c.setsExt || c.newExt[0] != '\0') {
            EXPECT_EQ(got.newExt, c.newExt) << c.what;
        }
    }
}

// Pins the integer arithmetic of the age modes, including a count of zero, which must give 0 and
// not divide. For seven files the statistical mode gives (70 - 1 - 40) / (7 - 2) = 29 / 5 = 5,
// truncated from 5.8.
TEST(PipelineAge, ModesAndFileCounts) {
    const struct {
        int mode;
        int sum, count, newestAge, oldestAge;
        int expected;
    } cases[] = {
        {kAgeAverage, 30, 3, 1, 20, 10},
        {kAgeAverage, 10, 3, 1, 5, 3},  // truncating
        {kAgeAverage, 0, 0, 0, 0, 0},
        {kAgeNewest, 4, 9, 4, 50, 4},  // the sum already holds the newest file's age
        {kAgeNewest, 0, 0, 0, 0, 0},
        {kAgeStatistical, 70, 7, 1, 40, 5},   // newest and oldest left out, divided by 5
        {kAgeStatistical, 60, 6, 1, 40, 10},  // up to six files: the plain average
        {kAgeStatistical, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(averageAge(c.mode, c.sum, c.count, c.newestAge, c.oldestAge), c.expected)
            << c.mode << " " << c.sum << "/" << c.count;
    }
}

class PipelineCount : public test::PipelineRun {};

// Feeds the same three members to countFile in two age modes. Ages are measured from the run date
// the fixture sets, 22 December 2026.
TEST_F(PipelineCount, CountersDatesAndTheDupDataFile) {
    FILE* data = std::tmpfile();
    ASSERT_NE(data, nullptr);
    // From here the fixture's TearDown closes the stream, so the test must not close it itself.
    setState().dupDataFile = data;
    const struct {
        const char* name;
        bool exe;
        std::int32_t size;
        std::uint16_t date;
    } members[] = {
        {"A.EXE", true, 100, test::dosDate(2026, 6, 22)},    // 6 months
        {"B.TXT", false, 200, test::dosDate(2024, 12, 22)},  // 24 months
        {"C.COM", true, 300, test::dosDate(2026, 12, 1)},    // 1 month (21 days)
    };
    for (int mode : {kAgeAverage, kAgeNewest}) {
        config().ageCheckMode = static_cast<std::uint8_t>(mode);
        // A new entry per mode restarts the counters, while the data file keeps growing across
        // both passes.
        FileEntry entry;
        for (const auto& m : members) {
            DupDataRecord record;
            record.name = m.name;
            record.size = m.size;
            record.date = m.date;
            record.crc = 0x1234u;
            countFile(record, m.exe, false, entry);
        }
        EXPECT_EQ(entry.fileCount, 3);
        EXPECT_EQ(entry.exeCount, 2);
        EXPECT_EQ(entry.totalBytes, 600);
        EXPECT_EQ(entry.newestDate, test::dosDate(2026, 12, 1));
        EXPECT_EQ(entry.oldestDate, test::dosDate(2024, 12, 22));
        // While counting, average mode holds the plain sum 6 + 24 + 1 = 31; the division is left
        // to averageAge. Newest mode holds the age of C.COM, 1.
        EXPECT_EQ(entry.ageMonths, mode == kAgeNewest ? 1 : 31) << mode;
    }
    // The stream stands at its end after the writes, and C requires repositioning between writing
    // and reading.
    std::rewind(data);
    DupDataRecord back;
    int records = 0;
    while (readDupDataRecord(data, back) == 1) {
        // The second pass wrote the same members again, so record 3 is compared with member 0
        // again.
        EXPECT_EQ(back.name, members[records % 3].name);
        EXPECT_EQ(back.date, members[records % 3].date);
        ++records;
    }
    // Two passes of three members each; fewer would mean that a pass wrote over the other's
    // records or that reading stopped early.
    EXPECT_EQ(records, 6);
}

}  // namespace
}  // namespace krv::pipeline
