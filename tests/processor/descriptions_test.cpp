// Description lines: extraction from the source list and the lines built for each upload.
#include "processor/descriptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fileutil.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "results_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Checks the two halves of description handling through the work files that join them.
// extractUserDescriptions splits the source list UP.BBS: entries of the uploads go to one file
// each in $DSC0001, the rest to $SRC0001. buildDescription then makes the final lines of one
// upload from that file, from a description file in $DIZ0001, or from neither, and adds
// information or failure lines. Flags on the entry tell it which sources exist, so a test that
// skips the extraction must set the flags and write the files itself. The run date is fixed, which
// lets whole lines be compared.
class DescriptionsTest : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        ui::Kit::instance().start(ui::BackendKind::Virtual);
        ConfigRecord& cfg = config();
        cfg.dataWorkDir = tmp.path();
        cfg.maxDescLines = 10;
        cfg.maxDescLineLength = 78;
        // An indent of 32 puts the marker in column 32, after 31 spaces, and the text in column
        // 34. With a line length of 78 that leaves 45 characters of text.
        cfg.secondaryIndent = 32;
        cfg.secondaryMarker = '|';
        cfg.insertNoDescLine = 1;
        runState().workNode = 1;
        runState().runMode = kModeBatch;
        runState().programDir = tmp.path();
        setRunDate(2024, 3, 15, 10, 0, 0);
        // The tests make the work directories for node 1 themselves; without $DSC0001 the
        // extraction fails with -2.
        std::filesystem::create_directory(tmp / "$DSC0001");
        std::filesystem::create_directory(tmp / "$DIZ0001");
        std::filesystem::create_directory(tmp / "UP");
        setState().set.sourceDir = tmp / "UP/";
        setState().set.sourceList = tmp / "UP.BBS";
    }
    void TearDown() override {
        ui::Kit::instance().stop();
        ResultsFixture::TearDown();
    }
    // Takes the name as given: the extraction tests pass the full "GAME.ZIP", while the tests that
    // build lines pass the base name "GAME" and leave the extension to ext.
    static FileEntry upload(const std::string& name, const std::string& ext) {
        FileEntry entry;
        entry.name = name;
        entry.oldExt = ext;
        entry.newExt = ext;
        return entry;
    }
    // A processed entry (base name) with a description file the archive carried.
    FileEntry withInternal(const std::string& text, std::uint32_t bit = kEntryFileIdDesc) {
        FileEntry entry = upload("GAME", "ZIP");
        entry.newSize = 2048;
        entry.entryFlags |= bit;
        // The file goes by the full name, although the entry holds just the base name.
        writeFile(tmp / "$DIZ0001/GAME.ZIP", text);
        return entry;
    }
    // Building uses up the work files and may change the flags of the entry, so a test that builds
    // twice from a file has to write it again.
    std::vector<std::string> build(FileEntry& entry) {
        std::vector<std::string> lines;
        EXPECT_EQ(buildDescription(lines, entry), 0);
        return lines;
    }
    // A main line as the list holds it: text from column 34.
    static std::string listed(const std::string& name, long size, const std::string& text) {
        char prefix[64];
        // The columns add up to 12 + 1 + 8 + 2 + 8 + 2 = 33, so the text starts in column 34. A
        // name longer than 12 or a size beyond 8 digits would shift it; snprintf keeps the result
        // within the buffer.
        std::snprintf(prefix, sizeof prefix, "%-12s %8ld  %8s  ", name.c_str(), size, "01-02-93");
        return prefix + text + "\r\n";
    }
    // The text after the 33 prefix columns of a main or secondary line.
    static std::string textOf(const std::string& line) { return line.substr(33); }

    test::TempDir tmp;
};

TEST_F(DescriptionsTest, ListLinesAreClassified) {
    // A main line needs a name in capitals from the first column, with one dot at most: ten dashes
    // pass, thirteen letters do not. A secondary line needs a space in front of its marker, and
    // one is enough.
    const std::pair<const char*, int> cases[] = {
        {"GAME.ZIP      1234  01-02-93  A game", kListMainLine},
        {"README        12  01-02-93  no extension", kListMainLine},
        {"FILE$(1).{~}  1", kListMainLine},
        {"                               | more text", kListSecondaryLine},
        {" |x", kListSecondaryLine},
        {"    not a marker", kListOtherLine},
        {".HIDDEN", kListOtherLine},
        {"lower.zip 12", kListOtherLine},
        {"TOO.MANY.DOTS 1", kListOtherLine},
        {"THIRTEENCHARS 1", kListOtherLine},
        {"", kListOtherLine},
        {"---------- header", kListMainLine},
    };
    for (const auto& [line, kind] : cases) EXPECT_EQ(classifyListLine(line), kind) << line;
}

TEST_F(DescriptionsTest, UploadsLoseTheirEntriesToTheirOwnFiles) {
    // Secondary lines belong to the main line above them, so "second line" must leave with
    // GAME.ZIP while "theirs" stays with OTHER.ZIP.
    writeFile(tmp / "UP.BBS",
              "Header of the list\r\n"
              "GAME.ZIP      1234  01-02-93  A game\r\n"
              "                               | second line\r\n"
              "OTHER.ZIP      999  01-02-93  Somebody else\r\n"
              "                               | theirs\r\n" +
                  listed("PRIV.ZIP", 555, "/For the sysop only"));
    std::vector<FileEntry> table = {upload("GAME.ZIP", "ZIP"), upload("PRIV.ZIP", "ZIP"),
                                    upload("NEW.ZIP", "ZIP")};
    ASSERT_EQ(extractUserDescriptions(table, {}), 0);
    EXPECT_EQ(readFile(tmp / "$SRC0001"),
              "Header of the list\r\nOTHER.ZIP      999  01-02-93  Somebody else\r\n"
              "                               | theirs\r\n");
    // The copy keeps the old size, date and line ends; the new values come in when the description
    // is built.
    EXPECT_EQ(readFile(tmp / "$DSC0001/GAME.ZIP"),
              "GAME.ZIP      1234  01-02-93  A game\r\n"
              "                               | second line\r\n");
    EXPECT_TRUE(table[0].entryFlags & kEntryListedInSource);
    EXPECT_FALSE(table[0].marks & kMarkPrivateUpload);
    // The slash at the start of the text is what marks the upload as private.
    EXPECT_TRUE(table[1].marks & kMarkPrivateUpload);
    EXPECT_FALSE(table[2].entryFlags & kEntryListedInSource);
    EXPECT_FALSE(std::filesystem::exists(tmp / "$DSC0001/NEW.ZIP"));
}

// An entry counts as lost when its file is neither in the source directory nor among the records
// passed in. HERE.ZIP is saved by the first and KNOWN.ZIP by the second, which leaves LOST.ZIP.
TEST_F(DescriptionsTest, LostEntriesAreStrippedOnlyWhereTheRecordsAreKnown) {
    config().stripLostDesc = 1;
    const std::string list =
        "LOST.ZIP  1  01-02-93  gone\r\n"
        "                               | gone too\r\n"
        "KNOWN.ZIP  1  01-02-93  recorded\r\n"
        "HERE.ZIP  1  01-02-93  still there\r\n";
    writeFile(tmp / "UP/HERE.ZIP", "x");
    ProcessDataRecord known;
    known.name = "KNOWN.ZIP";
    struct Case {
        int mode;
        bool stripped;
    };
    for (const Case& c : {Case{kModeBatch, true}, Case{kModeOverride, true},
                          Case{kModeUpload, false}, Case{kModeRetest, false}}) {
        runState().runMode = c.mode;
        writeFile(tmp / "UP.BBS", list);
        std::vector<FileEntry> table = {upload("NEW.ZIP", "ZIP")};
        ASSERT_EQ(extractUserDescriptions(table, {known}), 0);
        const std::string rest = readFile(tmp / "$SRC0001");
        // "gone" also occurs in the secondary line "gone too", so a strip that took just the main
        // line would fail here.
        EXPECT_EQ(rest.find("gone") == std::string::npos, c.stripped) << c.mode;
        EXPECT_NE(rest.find("KNOWN.ZIP"), std::string::npos);
        EXPECT_NE(rest.find("HERE.ZIP"), std::string::npos);
    }
    config().stripLostDesc = 0;
    runState().runMode = kModeBatch;
    writeFile(tmp / "UP.BBS", list);
    std::vector<FileEntry> table;
    // No records and no uploads are passed, yet with the setting off even LOST.ZIP stays and the
    // list comes through byte for byte.
    ASSERT_EQ(extractUserDescriptions(table, {}), 0);
    EXPECT_EQ(readFile(tmp / "$SRC0001"), list);
}

TEST_F(DescriptionsTest, HostileListLinesStayOneLineEach) {
    // The length of 30 is given because the literal holds a NUL, at which a plain conversion would
    // stop. The "d" is added separately, or it would be read as part of the \x1A escape.
    writeFile(tmp / "UP.BBS", "GAME.ZIP  1  01-02-93  " + std::string(600, 'A') + "\r\n" +
                                  std::string("OTHER.ZIP  2  01-02-93  a\0b\rc\x1A", 30) + "d\r\n" +
                                  std::string("MORE.ZIP  3  01-02-93  last\r\n"));
    std::vector<FileEntry> table = {upload("GAME.ZIP", "ZIP")};
    ASSERT_EQ(extractUserDescriptions(table, {}), 0);
    const std::string own = readFile(tmp / "$DSC0001/GAME.ZIP");
    // The long line is cut to the limit and still gets its line end, which accounts for the two
    // extra characters.
    EXPECT_EQ(own.size(), kDescListLineMax + 2);
    EXPECT_EQ(own.substr(own.size() - 2), "\r\n");
    // The NUL is dropped, while the lone carriage return and the \x1A become spaces, so "a", "b",
    // "c" and "d" end up as "ab c d" on one line.
    EXPECT_EQ(readFile(tmp / "$SRC0001"),
              "OTHER.ZIP  2  01-02-93  ab c d\r\nMORE.ZIP  3  01-02-93  last\r\n");
}

TEST_F(DescriptionsTest, AMissingListDescribesNothingAndAStaleCopyGoes) {
    // A list that does not exist is no error, but a copy from another set must go, or its lines
    // would pass for the rest of this one.
    writeFile(tmp / "$SRC0001", "left by another set\r\n");
    std::vector<FileEntry> table = {upload("GAME.ZIP", "ZIP")};
    EXPECT_EQ(extractUserDescriptions(table, {}), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp / "$SRC0001"));
    EXPECT_FALSE(table[0].entryFlags & kEntryListedInSource);
}

TEST_F(DescriptionsTest, AWorkFileThatCannotBeMadeLeavesNothingBehind) {
    writeFile(tmp / "UP.BBS", "GAME.ZIP  1  01-02-93  mine\r\n");
    // Without this directory GAME.ZIP's own file cannot be made. The half-done $SRC0001 must go as
    // well and the flag stay clear, so that nothing later counts on an extraction that failed.
    std::filesystem::remove_all(tmp / "$DSC0001");
    std::vector<FileEntry> table = {upload("GAME.ZIP", "ZIP")};
    EXPECT_EQ(extractUserDescriptions(table, {}), -2);
    EXPECT_FALSE(std::filesystem::exists(tmp / "$SRC0001"));
    EXPECT_FALSE(table[0].entryFlags & kEntryListedInSource);
}

TEST_F(DescriptionsTest, TheUploadersDescriptionFollowsTheNewNameSizeAndDate) {
    config().archiveInfoFormat = "(@NUM@ files, @BYTE@ bytes, @OLD@ - @NEW@)";
    // The work file goes by the extension the upload arrived with, ZIP, although the finished line
    // names FILE.ARJ.
    writeFile(tmp / "$DSC0001/FILE.ZIP", listed("FILE.ZIP", 12345, "The uploader's text") +
                                             "                               | and more\r\n");
    FileEntry entry = upload("FILE", "ZIP");
    entry.newExt = "ARJ";
    entry.newSize = 12001;
    // Packed DOS dates: years since 1980 from bit 9 up, the month from bit 5, the day below. 13, 1
    // and 2 give 6690, shown as 01-02-93.
    entry.oldestDate = ((1993 - 1980) << 9) | (1 << 5) | 2;
    entry.newestDate = ((1994 - 1980) << 9) | (5 << 5) | 6;
    entry.entryFlags |= kEntryListedInSource;
    const std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "FILE.ARJ        12001  03-15-24  The uploader's text\n");
    EXPECT_EQ(lines[1], "                               | and more\n");
    EXPECT_EQ(lines[2],
              "                               | (0 files, 0 bytes, 01-02-93 - 05-06-94)\n")
        << "information line";
    // The uploader's file is removed once its text is in the lines.
    EXPECT_FALSE(std::filesystem::exists(tmp / "$DSC0001/FILE.ZIP"));

    // Lines of the entry that are no secondary lines become secondary lines; empty
    // ones go.
    writeFile(tmp / "$DSC0001/FILE.ZIP", listed("FILE.ZIP", 12345, "Text") + "\r\n   \r\n" +
                                             "lower.zip 12 looks like a file\r\n" +
                                             "    indented text\r\n");
    // Without a format there is no information line, so the three lines counted below come from
    // the description alone.
    config().archiveInfoFormat.clear();
    std::vector<std::string> mended = build(entry);
    ASSERT_EQ(mended.size(), 3u);
    EXPECT_EQ(mended[1], "                               | lower.zip 12 looks like a file\n");
    EXPECT_EQ(mended[2], "                               | indented text\n");

    // A size of nine digits puts the longer prefix in front of the text, never over it.
    writeFile(tmp / "$DSC0001/FILE.ZIP", listed("FILE.ZIP", 12345, "Text"));
    // Nine digits overflow the eight columns for the size, so the prefix grows from 33 to 34
    // characters and the text moves one column right.
    entry.newSize = 123456789;
    EXPECT_EQ(build(entry)[0], "FILE.ARJ     123456789  03-15-24  Text\n");
}

TEST_F(DescriptionsTest, InternalDescriptionFirstForAPrivateUploadKeepsTheSpecialLines) {
    config().internalDescFirst = 1;
    FileEntry entry = withInternal("Great game\r\n\r\nof the year\r\n");
    entry.entryFlags |= kEntryListedInSource;
    entry.marks |= kMarkPrivateUpload;
    // Of these three lines two are replaced by the archive's text. What stays is the slash, put in
    // front of the new text to keep the upload private, and the "Uploaded by" line, which moves to
    // the end.
    writeFile(tmp / "$DSC0001/GAME.ZIP",
              listed("GAME.ZIP", 1, "/my words") +
                  "                               | Uploaded by JANE DOE\r\n"
                  "                               | more of my words\r\n");
    const std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GAME.ZIP         2048  03-15-24  /Great game\n");
    EXPECT_EQ(lines[1], "                               | of the year\n");
    EXPECT_EQ(lines[2], "                               | Uploaded by JANE DOE\n");
    // The flag stays because the archive's description was used; compare the test where it goes
    // unused and is cleared.
    EXPECT_TRUE(entry.entryFlags & kEntryFileIdDesc);
    EXPECT_FALSE(std::filesystem::exists(tmp / "$DIZ0001/GAME.ZIP"));
}

// The order of steps matters here: the uploader's file may be deleted only after the build has
// succeeded, or a missing description file would cost the uploader's words too.
TEST_F(DescriptionsTest, TheUploadersTextStaysWhenTheDescriptionCannotBeBuilt) {
    config().internalDescFirst = 1;
    FileEntry entry = upload("GAME", "ZIP");
    entry.entryFlags |= kEntryListedInSource | kEntryFileIdDesc;  // its copy is missing
    writeFile(tmp / "$DSC0001/GAME.ZIP", listed("GAME.ZIP", 1, "my words"));
    std::vector<std::string> lines;
    EXPECT_EQ(buildDescription(lines, entry), -1);
    EXPECT_EQ(readFile(tmp / "$DSC0001/GAME.ZIP"), listed("GAME.ZIP", 1, "my words"));
}

// With internalDescFirst not set by this test the uploader's text wins. The entry then loses its
// flag for the description file, and the file goes too although none of it was used.
TEST_F(DescriptionsTest, AnUnusedDescriptionFileIsNotClaimed) {
    config().archiveInfoFormat.clear();
    FileEntry entry = withInternal("From the archive\r\n");
    entry.entryFlags |= kEntryListedInSource;
    writeFile(tmp / "$DSC0001/GAME.ZIP", listed("GAME.ZIP", 1, "my words"));
    const std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(textOf(lines[0]), "my words\n");
    EXPECT_FALSE(entry.entryFlags & kEntryInternalDescMask);
    EXPECT_FALSE(std::filesystem::exists(tmp / "$DIZ0001/GAME.ZIP"));
}

TEST_F(DescriptionsTest, VendInfoGivesItsProductDescriptionOrTheFailureLine) {
    config().archiveInfoFormat.clear();
    // The text runs from behind "Product Description:" over the following lines until the first
    // empty one, so "not any more" is left out. Its indentation is dropped.
    FileEntry entry = withInternal(
        "Vendor: Someone\r\n   Product Description: The product\r\n"
        "                        second line\r\n\r\nnot any more\r\n",
        kEntryVendInfoDesc);
    std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textOf(lines[0]), "The product\n");
    EXPECT_EQ(textOf(lines[1]), "second line\n");

    entry = withInternal("Vendor: Someone\r\nno description\r\n", kEntryVendInfoDesc);
    // A file without that field still counts as a successful build: build expects 0, and the
    // failure text takes the place of the description on the main line.
    lines = build(entry);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(textOf(lines[0]), "DESC FAILURE: Defective VENDINFO.DIZ file\n");
    EXPECT_NE(logText().find("Defective VENDINFO.DIZ file...error description inserted"),
              std::string::npos);
}

TEST_F(DescriptionsTest, DescriptionFileLinesGiveAtMost45CharactersUnwrapped) {
    config().archiveInfoFormat.clear();
    // 33 prefix columns and 45 characters make the 78 of maxDescLineLength, so 45 of the 60
    // characters fit on the line.
    FileEntry entry = withInternal(std::string(60, 'x') + "\r\n");
    const std::vector<std::string> lines = build(entry);
    EXPECT_EQ(textOf(lines[0]), std::string(45, 'x') + "\n");
}

TEST_F(DescriptionsTest, SmartWrapJoinsTextButNeverDrawings) {
    ConfigRecord& cfg = config();
    cfg.archiveInfoFormat.clear();
    cfg.smartWrap = 1;
    // Joined and wrapped at 45 characters: the text up to "dog" has 43, and " and" would make it
    // 47. The second line ends at "of" with 42, as " the" would make 46.
    FileEntry entry = withInternal(
        "   The quick brown fox jumps over\r\nthe lazy dog and keeps on running\r\n"
        "through the fields of the\r\nlong description text here\r\n");
    std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "GAME.ZIP         2048  03-15-24  The quick brown fox jumps over the lazy dog\n");
    EXPECT_EQ(lines[1],
              "                               | and keeps on running through the fields of\n");
    EXPECT_EQ(lines[2], "                               | the long description text here\n");
    // 78 columns and the closing newline.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u);

    // Frame lines like these must keep their breaks and inner spaces, as joining them would ruin
    // the picture.
    const std::string art = "+--------+\r\n|  ART   |\r\n+--------+\r\n";
    entry = withInternal(art);
    lines = build(entry);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(textOf(lines[1]), "|  ART   |\n");

    // A word longer than a line is cut into pieces of a line each.
    entry = withInternal(std::string(45, 'w') + "\r\n" + std::string(45, 'v') + "\r\n");
    // Leaves 50 - 33 = 17 columns of text, so the 45 w's make pieces of 17, 17 and 11.
    cfg.maxDescLineLength = 50;
    lines = build(entry);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 51u) << line;
    std::string joined;
    // Leaves out the main line, which holds the first piece; a full run of 17 w's must still turn
    // up among the later ones.
    for (std::size_t i = 1; i < lines.size(); ++i) joined += lines[i].substr(33, 17);
    EXPECT_NE(joined.find(std::string(17, 'w')), std::string::npos);
}

TEST_F(DescriptionsTest, ARewrapBeyondTheBufferKeepsItsFirstLines) {
    ConfigRecord& cfg = config();
    cfg.smartWrap = 1;
    cfg.maxDescLines = 3;
    // Seven columns of text hold one word of four letters but not two, so the 33 words would need
    // 33 lines.
    cfg.maxDescLineLength = 40;
    cfg.insertErrorLine = 1;
    cfg.archiveInfoFormat = "(@NUM@ files)";
    FileEntry entry =
        withInternal(std::string("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk\r\n"
                                 "llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt uuuu vvvv\r\n"
                                 "wwww xxxx yyyy zzzz aaaa bbbb cccc dddd eeee ffff gggg\r\n"));
    const std::vector<std::string> lines = build(entry);
    // The three lines of maxDescLines and five more; the last of the eight is the information
    // line, so the text must stop early enough to leave room for it.
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back().find("| ("), 31u) << "the information line keeps its room";
}

TEST_F(DescriptionsTest, StrippingHighAsciiEmptiesADrawing) {
    ConfigRecord& cfg = config();
    cfg.stripHighAscii = 1;
    cfg.archiveInfoFormat.clear();
    // Four bytes above the ASCII range, then a tab and an "x". The bytes are stripped and the tab
    // does not survive as leading space, so the text is just "x".
    FileEntry entry = withInternal("\xC9\xCD\xCD\xBB\tx\r\n");
    std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(textOf(lines[0]), "x\n");
}

TEST_F(DescriptionsTest, InformationLinesAndTheFailureLine) {
    ConfigRecord& cfg = config();
    // The first @CR@ starts a second information line; the next one stays in the text as it is, so
    // a format gives two lines at most.
    cfg.archiveInfoFormat = "@NUM@ files@CR@@BYTE@ bytes@CR@end";
    cfg.imageInfoFormat = "@GWID@x@GHGT@";
    cfg.insertErrorLine = 1;
    FileEntry entry = upload("GAME", "ZIP");
    entry.fileCount = 4;
    entry.totalBytes = 1000;
    std::vector<std::string> lines = build(entry);
    ASSERT_EQ(lines.size(), 3u);
    // The entry has no description from either source, so insertNoDescLine supplies the main line
    // that the secondary lines need above them.
    EXPECT_EQ(textOf(lines[0]), "Description not available\n");
    EXPECT_EQ(lines[1], "                               | 4 files\n");
    EXPECT_EQ(lines[2], "                               | 1000 bytes@CR@end\n");

    // The operation text the steps set, and the values of the run.
    cfg.archiveInfoFormat = "@OPTEXT@ on node @NODE@ in @MODE@ mode";
    setState().operationText = "Description";
    lines = build(entry);
    EXPECT_EQ(textOf(lines[1]), "Description on node 1 in INVALID mode\n");

    // Format 89 counts as a picture, so imageInfoFormat is used in place of the archive format.
    entry.format = 89;
    entry.imageWidth = 640;
    entry.imageHeight = 480;
    lines = build(entry);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textOf(lines[1]), "640x480\n");

    // Online below Slow speed: no information line.
    runState().runMode = kModeUpload;
    cfg.onlineTestMode = kSpeedNormal;
    EXPECT_EQ(build(entry).size(), 1u);

    // The failure line does appear in upload mode, where the information line was just left out.
    // The number in brackets is the exit code of the entry.
    entry.result = kFailUnpack;
    entry.exitCode = 3;
    lines = build(entry);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textOf(lines[1]), "TEST FAILURE: Unpacking error (3)\n");
    // Failed and no description at all, without the temporary line: no lines.
    cfg.insertNoDescLine = 0;
    // insertErrorLine is still on, but a failure line is a secondary line and is not made without
    // a main line above it.
    EXPECT_TRUE(build(entry).empty());
}

TEST_F(DescriptionsTest, AHostileDescriptionFileLeavesWellFormedLines) {
    ConfigRecord& cfg = config();
    cfg.archiveInfoFormat.clear();
    std::string diz;
    // Each of the 200 lines carries escape sequences, a NUL, a lone carriage return, a \x1A and
    // 400 letters. The NUL is added as a string of its own, because a literal would end at it.
    for (int i = 0; i < 200; ++i)
        diz += "\x1B[2J\x1B[31mred" + std::string(1, '\0') + "\rcr\x1A\x07" +
               std::string(400, 'z') + "\n";
    // Both ways of laying out the text, line by line and rewrapped, must keep the same limits.
    for (int smart = 0; smart < 2; ++smart) {
        cfg.smartWrap = static_cast<std::uint8_t>(smart);
        FileEntry entry = withInternal(diz);
        const std::vector<std::string> lines = build(entry);
        // The same five lines above maxDescLines as in the rewrap test, here 15 in all.
        EXPECT_LE(lines.size(), static_cast<std::size_t>(cfg.maxDescLines) + 5);
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), kDescLineMax);
            // The length of 4 keeps the NUL in the set. The first of these characters may stand
            // only at the very end, so nothing inside can break the line in two.
            EXPECT_EQ(line.find_first_of(std::string("\r\n\0\x1A", 4)), line.size() - 1);
        }
        // The lines go through the same check that reads a list, so the result can be read back as
        // one entry: a main line with nothing but secondary lines below it.
        EXPECT_EQ(classifyListLine(lines[0]), kListMainLine);
        for (std::size_t i = 1; i < lines.size(); ++i)
            EXPECT_EQ(classifyListLine(lines[i]), kListSecondaryLine);
    }
}

}  // namespace
}  // namespace krv
