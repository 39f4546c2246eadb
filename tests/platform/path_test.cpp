#include "platform/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::TempDir;
using krv::test::writeFile;

TEST(ResolvePath, MatchesEachComponentIgnoringCase) {
    TempDir dir;
    mkdir((dir / "Uploads").c_str(), 0777);
    mkdir((dir / "Uploads/new").c_str(), 0777);
    writeFile(dir / "Uploads/new/game.zip", "PK");
    struct Case {
        std::string written, expected;
    };
    const Case cases[] = {
        {dir / "UPLOADS/NEW/GAME.ZIP", dir / "Uploads/new/game.zip"},
        {dir / "uploads/New/Game.Zip", dir / "Uploads/new/game.zip"},
        {dir / "UPLOADS/NEW/", dir / "Uploads/new/"},
        {dir / "UPLOADS//NEW/./GAME.ZIP", dir / "Uploads//new/./game.zip"},
        // Nothing matches: the path as written.
        {dir / "UPLOADS/OLD/GAME.ZIP", dir / "UPLOADS/OLD/GAME.ZIP"},
        {dir / "Uploads/new/game.zip", dir / "Uploads/new/game.zip"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolvePath(c.written), c.expected) << c.written;
}

TEST(ResolvePath, ExactNameWinsOverCaseVariant) {
    TempDir dir;
    writeFile(dir / "readme", "lower");
    writeFile(dir / "README", "upper");
    EXPECT_EQ(resolvePath(dir / "README"), dir / "README");
    EXPECT_EQ(resolvePath(dir / "readme"), dir / "readme");
    std::string other = resolvePath(dir / "ReadMe");
    EXPECT_TRUE(other == dir / "readme" || other == dir / "README") << other;
}

TEST(ResolveForCreate, ResolvesParentsAndKeepsTheNewName) {
    TempDir dir;
    mkdir((dir / "work").c_str(), 0777);
    EXPECT_EQ(resolveForCreate(dir / "WORK/$LOG0001"), dir / "work/$LOG0001");
    EXPECT_EQ(resolveForCreate(dir / "MISSING/X.TXT"), dir / "MISSING/X.TXT");
    EXPECT_EQ(resolveForCreate("NEWFILE"), "NEWFILE");
}

TEST(PathParts, SplitAtTheLastComponentOnly) {
    struct Case {
        std::string path, base, dir, ext;
    };
    const Case cases[] = {
        {"/bbs/up/FILE.TAR.GZ", "FILE.TAR.GZ", "/bbs/up/", "GZ"},
        {"/home/s/.bbs/README", "README", "/home/s/.bbs/", ""},
        {"GAME.ZIP", "GAME.ZIP", "", "ZIP"},
        {"/work/", "", "/work/", ""},
        {".profile", ".profile", "", ""},
        {"NAME.", "NAME.", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(dirPart(c.path), c.dir) << c.path;
        EXPECT_EQ(extensionOf(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(upperCase("game-1.zip\xe4"), "GAME-1.ZIP\xe4");
}

TEST(FitsDosName, EightDotThree) {
    struct Case {
        const char* name;
        bool fits;
    };
    const Case cases[] = {
        {"A", true},       {"ABCDEFGH", true},   {"ABCDEFGH.ZIP", true},
        {"A.B", true},     {"ABCDEFGHI", false}, {"ABCDEFGHI.ZIP", false},
        {"A.ABCD", false}, {"A.TAR.GZ", false},  {".ZIP", false},
        {"NAME.", false},  {"", false},          {"DIR/A.ZIP", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fitsDosName(c.name), c.fits) << c.name;
}

}  // namespace
}  // namespace krv::platform
