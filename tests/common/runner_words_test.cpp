/*
 * Checks, without starting a program, how a command template becomes the words, lines and argument
 * vectors that a run uses. Token values are put into a RunCommand, which remembers what was
 * inserted and what the template supplied. From it argumentVector makes the words for a direct
 * start, shellLine the text for the interpreter, and displayLine the text shown to people. That
 * distinction decides what is quoted, what is searched for further tokens and which empty words
 * drop out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runner.h"

namespace krv {
namespace {

using Words = std::vector<std::string>;

// Shows each word as it stands, empty ones included, whereas argumentVector leaves empty words
// out.
std::vector<std::string> texts(const RunCommand& command) {
    std::vector<std::string> out;
    for (const auto& word : command) out.push_back(word.text());
    return out;
}

TEST(RunnerWords, UnpackTemplateGivesTheClassicLineWithProgramUpperCased) {
    RunCommand command = substituteTokens({"pkunzip", "-o", "@ARC@", "@FILE@"},
                                          {{"@ARC@", "C:\\WORK\\A.ZIP"}, {"@FILE@", "*.*"}});
    EXPECT_EQ(displayLine(command, true), "PKUNZIP -o C:\\WORK\\A.ZIP *.*");
    // The program is started in the case the sysop wrote it.
    EXPECT_EQ(argumentVector(command), (Words{"pkunzip", "-o", "C:\\WORK\\A.ZIP", "*.*"}));
}

// A value goes into the first word after the program that holds its token and replaces each
// occurrence there. So "@F@+@F@" with "ab" becomes "ab+ab", while a second word "@FILE@" keeps its
// token.
TEST(RunnerWords, SubstitutionCases) {
    struct Case {
        const char* name;
        Words templateWords;
        std::vector<TokenValue> values;
        Words expected;  // word texts after substitution
    };
    const Case cases[] = {
        {"rest of the word stays",
         {"arj", "-x@FILE@.BAK", "@ARC@"},
         {{"@FILE@", "*.*"}, {"@ARC@", "a.arj"}},
         {"arj", "-x*.*.BAK", "a.arj"}},
        {"only the first word holding a token",
         {"p", "@FILE@", "@FILE@"},
         {{"@FILE@", "x"}},
         {"p", "x", "@FILE@"}},
        {"every occurrence within that word", {"p", "@F@+@F@"}, {{"@F@", "ab"}}, {"p", "ab+ab"}},
        {"the program word is never substituted",
         {"@ARC@", "@ARC@"},
         {{"@ARC@", "v"}},
         {"@ARC@", "v"}},
        {"a missing token changes nothing",
         {"p", "-o", "@ARC@"},
         {{"@COMMENT@", "c"}},
         {"p", "-o", "@ARC@"}},
        {"an empty value empties the word",
         {"p", "@FILE@", "-y"},
         {{"@FILE@", ""}},
         {"p", "", "-y"}},
        {"a blank in a value is kept without quotes",
         {"p", "@ARC@"},
         {{"@ARC@", "/up/my file.zip"}},
         {"p", "/up/my file.zip"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(substituteTokens(c.templateWords, c.values)), c.expected) << c.name;
    }
}

TEST(RunnerWords, InsertedValuesAreNeverSearchedForLaterTokens) {
    // An upload named after a token must reach the child exactly as it is named.
    RunCommand command = substituteTokens({"unzip", "-o", "@ARC@", "@FILE@"},
                                          {{"@ARC@", "/up/@FILE@.ZIP"}, {"@FILE@", "*.*"}});
    EXPECT_EQ(argumentVector(command), (Words{"unzip", "-o", "/up/@FILE@.ZIP", "*.*"}));

    // Also when the later token has no word of its own left to fill.
    command = substituteTokens({"zip", "-z", "@ARC@"},
                               {{"@ARC@", "/up/@COMMENT@.ZIP"}, {"@COMMENT@", "/tmp/c"}});
    EXPECT_EQ(argumentVector(command), (Words{"zip", "-z", "/up/@COMMENT@.ZIP"}));

    // The same holds for single substitutions made one after the other.
    command = makeCommand({"unzip", "@ARC@", "@FILE@"});
    RunWord saved;
    int index = 0;
    ASSERT_EQ(substituteToken(command, "@ARC@", "@FILE@.ZIP", saved, index), kSubstituted);
    ASSERT_EQ(substituteToken(command, "@FILE@", "*.*", saved, index), kSubstituted);
    // Index 2 shows that word 1 was skipped although its text now contains the token.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(texts(command), (Words{"unzip", "@FILE@.ZIP", "*.*"}));
}

TEST(RunnerWords, SubstituteTokenSavesTheWordForPuttingBack) {
    RunCommand command = makeCommand({"lha", "x", "@ARC@"});
    RunWord saved;
    int index = -1;
    // A token that is not found leaves the index as it was. An empty token counts as not found as
    // well, although an empty string could be matched anywhere.
    EXPECT_EQ(substituteToken(command, "@FILE@", "z", saved, index), kTokenNotFound);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(substituteToken(command, "", "z", saved, index), kTokenNotFound);

    ASSERT_EQ(substituteToken(command, "@ARC@", "/w/a.lzh", saved, index), kSubstituted);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(saved.text(), "@ARC@");
    EXPECT_EQ(command[2].text(), "/w/a.lzh");
    // The saved word and its index are enough to undo one substitution, so the same command can be
    // filled again with another value.
    command[index] = saved;
    EXPECT_EQ(texts(command), (Words{"lha", "x", "@ARC@"}));
}

// The limit includes the program word: "p" and w1 to w11 make twelve, and w12 to w14 are dropped
// without an error.
TEST(RunnerWords, AtMostTwelveWordsAreTaken) {
    Words many = {"p"};
    for (int i = 1; i <= 14; ++i) many.push_back("w" + std::to_string(i));
    RunCommand command = makeCommand(many);
    ASSERT_EQ(command.size(), 12u);
    EXPECT_EQ(command.back().text(), "w11");
}

TEST(RunnerWords, ShellLineQuotesInsertedValuesOnly) {
    RunCommand command =
        substituteTokens({"zip", "-z", "@ARC@", "<", "@COMMENT@"},
                         {{"@ARC@", "/up/a b;rm -rf x.zip"}, {"@COMMENT@", "/w/$CMT"}});
    // The sysop's own redirection stays live; the upload's name cannot add a command.
    EXPECT_EQ(shellLine(command), "zip -z '/up/a b;rm -rf x.zip' < '/w/$CMT'");
    EXPECT_EQ(displayLine(command, false), "ZIP -z '/up/a b;rm -rf x.zip' < '/w/$CMT'");

    // Empty words vanish from the line instead of becoming empty arguments.
    command =
        substituteTokens({"arc", "x", "@FILE@", "@ARC@"}, {{"@FILE@", ""}, {"@ARC@", "a.arc"}});
    // Inserted text is quoted even when it has no special character, as 'a.arc' shows, while words
    // from the template stay bare.
    EXPECT_EQ(shellLine(command), "arc x 'a.arc'");
    EXPECT_EQ(argumentVector(command), (Words{"arc", "x", "a.arc"}));
    // A word that keeps template text around an empty value stays.
    command = substituteTokens({"arj", "-x@FILE@", "@ARC@"}, {{"@FILE@", ""}, {"@ARC@", "a"}});
    // The word is judged after substitution: "-x" is left over, so it is kept, whereas "@FILE@"
    // alone would have become empty.
    EXPECT_EQ(shellLine(command), "arj -x 'a'");
}

// The double quotes are there for the reader only; the argument vector, which reaches the child
// without a shell, carries the blank and no quotes.
TEST(RunnerWords, DirectDisplayShowsBlankValuesInDoubleQuotes) {
    RunCommand command = substituteTokens({"unzip", "-t", "@ARC@"}, {{"@ARC@", "/up/my file.zip"}});
    EXPECT_EQ(displayLine(command, true), "UNZIP -t \"/up/my file.zip\"");
    EXPECT_EQ(argumentVector(command), (Words{"unzip", "-t", "/up/my file.zip"}));
}

}  // namespace
}  // namespace krv
