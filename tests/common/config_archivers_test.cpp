// The two default archivers do their four jobs with the real tools, run the way the
// processor runs them: Pack inside the directory to pack with the new archive beside it,
// Unpack inside an empty directory, Comment with the comment work file.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config.h"
#include "common/config_test_util.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Runs the default archiver commands on real archives in temporary directories. A command template
// is split into words first and its tokens are filled in afterwards, so a path with spaces stays
// one argument. A template with an input redirect goes through the shell, the others are started
// directly. One test takes a small tree through pack, comment, test and unpack for each configured
// slot; the other damages an archive and expects the test command to fail.
std::string fillTokens(std::string word, const std::string& arc, const std::string& comment) {
    for (auto [token, value] : {std::pair<std::string, std::string>{"@ARC@", arc},
                                {"@COMMENT@", comment},
                                {"@FILE@", ""}}) {
        // The search starts again at the front of the word after a replacement, so a value must
        // not contain its own token or the loop would not end.
        for (std::size_t at; (at = word.find(token)) != std::string::npos;)
            word.replace(at, token.size(), value);
    }
    return word;
}

// Runs a template: directly, or through the shell (values quoted) when it redirects.
int run(const std::string& command, const std::string& dir, const std::string& arc,
        const std::string& comment = "") {
    platform::ChildOptions options;
    options.directory = dir;
    std::string output;
    // Collected so that a failed run can show what the tool printed.
    options.onOutput = [&](std::string_view text) { output += text; };
    int rc;
    // A directly started program would receive the redirect sign as a plain argument, so such a
    // command needs the shell.
    if (command.find('<') != std::string::npos) {
        std::string line;
        for (const std::string& word : tokenizeCommand(command).words) {
            // The redirect sign has to stay unquoted to work. In a command such as zip -z @ARC@ <
            // @COMMENT@ the other four words are filled in and quoted.
            bool operatorWord = word == "<";
            line += (line.empty() ? "" : " ") +
                    (operatorWord ? word : platform::shellQuote(fillTokens(word, arc, comment)));
        }
        rc = platform::runThroughShell(line, options);
    } else {
        std::vector<std::string> argv;
        for (const std::string& word : tokenizeCommand(command).words)
            argv.push_back(fillTokens(word, arc, comment));
        rc = platform::runDirect(argv, options);
    }
    // Records the failure here, so it counts even for a caller that ignores the returned code.
    EXPECT_EQ(rc, 0) << command << "\n" << output;
    return rc;
}

TEST(DefaultArchivers, PackCommentTestAndUnpack) {
    ShortHome home;
    ConfigRecord cfg;
    ASSERT_EQ(buildDefaultConfig(cfg, home.path(), home.path() + "KRV.CFG"), kConfigOk);
    test::TempDir dir;
    writeFile(dir / "comment.txt", "Tested on our BBS\n");
    for (int slot = 0; slot < cfg.archiverCount; ++slot) {
        SCOPED_TRACE(cfg.archiverExt[slot]);
        std::string work = dir / ("slot" + std::to_string(slot)) + "/";
        std::filesystem::create_directories(work + "src/SUB");
        writeFile(work + "src/README", "no extension\n");
        writeFile(work + "src/FILE_ID.DIZ", "A description\n");
        writeFile(work + "src/SUB/DATA.BIN", std::string(5000, '\x7f'));
        // Relative to src, where Pack runs, this names NEW.krv in the work directory, outside the
        // tree being packed. The later steps run elsewhere and take the full path.
        const std::string arc = "../NEW.krv";  // the temporary archive of a repack

        ASSERT_EQ(run(cfg.archiverPack[slot], work + "src", arc), 0);
        ASSERT_TRUE(std::filesystem::exists(work + "NEW.krv"));
        ASSERT_EQ(run(cfg.archiverComment[slot], work, work + "NEW.krv", dir / "comment.txt"), 0);
        // Looks for the comment in the raw archive bytes, which works because the comment is
        // stored uncompressed.
        EXPECT_NE(readFile(work + "NEW.krv").find("Tested on our BBS"), std::string::npos);
        ASSERT_EQ(run(cfg.archiverTest[slot], work, work + "NEW.krv"), 0);

        std::filesystem::create_directories(work + "out");
        ASSERT_EQ(run(cfg.archiverUnpack[slot], work + "out", work + "NEW.krv"), 0);
        EXPECT_EQ(readFile(work + "out/README"), "no extension\n");
        EXPECT_EQ(readFile(work + "out/FILE_ID.DIZ"), "A description\n");
        EXPECT_EQ(readFile(work + "out/SUB/DATA.BIN"), std::string(5000, '\x7f'));
        // Unpacking again over existing files must not stop to ask.
        EXPECT_EQ(run(cfg.archiverUnpack[slot], work + "out", work + "NEW.krv"), 0);
    }
}

TEST(DefaultArchivers, TestCommandRejectsADamagedArchive) {
    ShortHome home;
    ConfigRecord cfg;
    ASSERT_EQ(buildDefaultConfig(cfg, home.path(), home.path() + "KRV.CFG"), kConfigOk);
    test::TempDir dir;
    for (int slot = 0; slot < cfg.archiverCount; ++slot) {
        SCOPED_TRACE(cfg.archiverExt[slot]);
        std::string src = dir / ("s" + std::to_string(slot));
        std::filesystem::create_directories(src);
        std::string data;
        // A fixed arithmetic sequence gives the same poorly compressible bytes on each run, so the
        // archive stays above 4000 bytes and the bytes changed below lie within the packed data.
        for (unsigned x = 12345; data.size() < 4000;)
            data += char((x = x * 1103515245 + 12345) >> 16);
        writeFile(src + "/A.BIN", data);
        run(cfg.archiverPack[slot], src, "../BAD.krv");
        std::string bytes = readFile(dir / "BAD.krv");
        ASSERT_GT(bytes.size(), 4000u);
        // XOR with a nonzero value is sure to change each of the ten bytes, whatever they held.
        for (std::size_t i = 2000; i < 2010; ++i) bytes[i] = char(bytes[i] ^ 0x55);
        writeFile(dir / "BAD.krv", bytes);
        // The run helper is not used here, since it reports a nonzero exit code as a failure and
        // that code is what this test wants.
        platform::ChildOptions options;
        options.onOutput = [](std::string_view) {};
        std::vector<std::string> argv;
        for (const std::string& word : tokenizeCommand(cfg.archiverTest[slot]).words)
            argv.push_back(fillTokens(word, dir / "BAD.krv", ""));
        EXPECT_NE(platform::runDirect(argv, options), 0);
        // Removed so that the next slot's Pack creates a new archive instead of meeting a damaged
        // one of another format.
        std::filesystem::remove(dir / "BAD.krv");
    }
}

}  // namespace
}  // namespace krv
