// The description list files of the post-processing.
#include "processor/results_lists.h"

#include <gtest/gtest.h>

#include "platform/fileops.h"
#include "processor/results_fixture.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(ListedExtension, OverwritesOnlyTheNameOfTheFirstLine) {
    // The new extension takes the place of the old one and later columns stay where they are: "A"
    // over "TCN" is padded with two blanks, and "TCN" over "A" uses up two blanks. When the line
    // ends right after the name there is nothing to overwrite, so it grows. A dot further along,
    // as in "v1.2", doesn't count as an extension.
    const struct {
        const char* line;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"FOO.ZIP      1234  12-22-26  A tool v1.2\n", "TCN",
         "FOO.TCN      1234  12-22-26  A tool v1.2\n"},
        {"FOO.TCN      1234\n", "A", "FOO.A        1234\n"},
        {"FOO.A        1234\n", "TCN", "FOO.TCN      1234\n"},
        {"FOO          1234  v1.2\n", "TCN", "FOO          1234  v1.2\n"},  // no extension
        {"FOO.Z\n", "TCN", "FOO.TCN\n"},
        {"FOO.\n", "TCN", "FOO.TCN\n"},
        {"", "TCN", ""},
    };
    for (const auto& c : cases) {
        // The second line also contains FOO.ZIP, to show that continuation lines are left alone.
        std::vector<std::string> lines = {c.line, "  second FOO.ZIP\n"};
        replaceListedExtension(lines, c.ext);
        EXPECT_EQ(lines[0], c.expected) << c.line;
        EXPECT_EQ(lines[1], "  second FOO.ZIP\n");
    }
    // A file without a description has no first line, so an empty list has to be accepted.
    std::vector<std::string> none;
    replaceListedExtension(none, "TCN");
    EXPECT_TRUE(none.empty());
}

// Runs with a temporary work directory and a set that names only a source list. Tests that need a
// destination or failure list add it themselves.
class ListFiles : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        config().dataWorkDir = dir.path();
        // The node number appears in the work names as four hexadecimal digits, so 0x1A gives
        // $SRC001A and $DSC001A.
        runState().workNode = 0x1A;
        set.sourceList = dir / "SOURCE.LST";
    }
    TempDir dir;
    DirectorySet set;
};

TEST_F(ListFiles, SourceListRebuiltFromTheExtractionCopy) {
    writeFile(dir / "SOURCE.LST", "OLD.ZIP  desc\r\nFOO.ZIP  taken out\r\n");
    // The copy lacks the FOO.ZIP line that the list still has. Opening the streams puts the copy's
    // content in place of the list, which is how the old description disappears before the new one
    // is written.
    writeFile(dir / "$SRC001A", "OLD.ZIP  desc\r\n");
    ListStreams streams;
    ASSERT_EQ(openListStreams(set, streams), 0);
    ASSERT_TRUE(streams.complete());
    // With no list of their own, destination and failure share the source stream, so lines for
    // them land in the source list.
    EXPECT_EQ(streams.destination, streams.source);
    EXPECT_EQ(streams.failure, streams.source);
    EXPECT_EQ(writeListLines(streams.destination, {"FOO.ZIP  new\n", "  more\n"}), 0);
    streams.close();
    // Lines are passed with \n and end in \r\n on disk.
    EXPECT_EQ(readFile(dir / "SOURCE.LST"), "OLD.ZIP  desc\r\nFOO.ZIP  new\r\n  more\r\n");
    EXPECT_FALSE(platform::fileExists(dir / "$SRC001A"));
}

TEST_F(ListFiles, WithoutACopyTheListStaysAsItIs) {
    writeFile(dir / "SOURCE.LST", "OLD.ZIP  desc\r\n");
    set.destList = dir / "DEST.LST";
    set.failList = dir / "FAIL.LST";
    ListStreams streams;
    ASSERT_EQ(openListStreams(set, streams), 0);
    ASSERT_TRUE(streams.complete());
    EXPECT_NE(streams.destination, streams.source);
    writeListLines(streams.failure, {"BAD.ARJ  failed\n"});
    streams.close();
    // Opening the list for writing must not empty it when there is no copy to rebuild it from.
    EXPECT_EQ(readFile(dir / "SOURCE.LST"), "OLD.ZIP  desc\r\n");
    EXPECT_EQ(readFile(dir / "FAIL.LST"), "BAD.ARJ  failed\r\n");
    EXPECT_EQ(readFile(dir / "DEST.LST"), "");
}

TEST_F(ListFiles, ACopyThatCannotBeWrittenBackIsKept) {
    platform::makeDirectory(dir / "SOURCE.LST");  // a directory where the list should be
    writeFile(dir / "$SRC001A", "OLD.ZIP  desc\r\n");
    ListStreams streams;
    EXPECT_EQ(openListStreams(set, streams), -1);
    // After the failure the copy is the only place that still has the descriptions, so it may be
    // deleted only once it has been written back.
    EXPECT_EQ(readFile(dir / "$SRC001A"), "OLD.ZIP  desc\r\n");
    EXPECT_NE(logText().find("Can't recreate '" + set.sourceList + "'"), std::string::npos);
}

TEST_F(ListFiles, NoSourceListNoStreams) {
    set.sourceList.clear();
    set.failList = dir / "FAIL.LST";
    ListStreams streams;
    // Having no source list is not an error: the result is 0, and complete() tells the caller that
    // a stream is absent. Writing to the null stream is refused with -1.
    ASSERT_EQ(openListStreams(set, streams), 0);
    EXPECT_FALSE(streams.complete());
    EXPECT_EQ(streams.destination, nullptr);
    EXPECT_NE(streams.failure, nullptr);
    EXPECT_EQ(writeListLines(streams.destination, {"X\n"}), -1);
}

TEST_F(ListFiles, AbortPutsTheUnprocessedDescriptionsBack) {
    writeFile(dir / "SOURCE.LST", "");
    platform::makeDirectory(dir / "$DSC001A");
    // Longer than a typical line buffer, to show that a description line comes back whole and
    // unsplit.
    std::string longLine(300, 'x');
    writeFile(dir / "$DSC001A/TWO.ZIP", "TWO.ZIP  second\r\n   more\r\n" + longLine + "\r\n");
    // The restoring function gets no set as an argument, so the directory set has to be in
    // setState().
    setState().set = set;
    std::vector<FileEntry> table(4);
    table[0].name = "ONE";
    table[1].name = "TWO.ZIP";
    table[1].entryFlags = kEntryListedInSource;
    table[2].name = "THREE.ZIP";  // not described in the source list: nothing to restore
    table[3].name = "FOUR.ZIP";
    table[3].entryFlags = kEntryListedInSource;  // its work file has gone missing
    ListStreams streams;
    ASSERT_EQ(openListStreams(set, streams), 0);
    // One entry is done, so the unprocessed ones begin at table[1]. FOUR.ZIP has no work file and
    // must not stop the others from being restored.
    restoreAbortedDescriptions(table, 1, streams);
    streams.close();
    EXPECT_EQ(readFile(dir / "SOURCE.LST"), "TWO.ZIP  second\r\n   more\r\n" + longLine + "\r\n");
    EXPECT_FALSE(platform::fileExists(dir / "$DSC001A/TWO.ZIP"));
    std::string log = logText();
    EXPECT_NE(log.find("abort cleanup"), std::string::npos);
    EXPECT_EQ(log.find("THREE"), std::string::npos);
}

TEST_F(ListFiles, NoAbortNoCleanUp) {
    platform::makeDirectory(dir / "$DSC001A");
    writeFile(dir / "$DSC001A/ONE.ZIP", "ONE.ZIP  kept\r\n");
    setState().set = set;
    std::vector<FileEntry> table(1);
    table[0].name = "ONE";
    table[0].entryFlags = kEntryListedInSource;
    ListStreams streams;
    // The count equals the table size, so nothing was left unprocessed and the work file stays.
    // The streams were never opened, as nothing may be written to them.
    restoreAbortedDescriptions(table, 1, streams);
    EXPECT_TRUE(platform::fileExists(dir / "$DSC001A/ONE.ZIP"));
}

}  // namespace
}  // namespace krv
