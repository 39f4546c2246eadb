// How chkbase2 reads its arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validator/chkbase.h"

namespace krv::validator {
namespace {

// Runs a table of argument lists through the parser. The second character of an argument is the
// option letter in either case, and the rest is its value. For T only a value starting with H or h
// selects the high performance index, and a later -TN does not take that back.
TEST(ChkbaseArgs, OptionLettersPathsAndIndexKind) {
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string main, index, log;
        bool highPerf;
    } cases[] = {
        {{"-D/db/KRV.DB", "-I/db/KRV.IDX", "-L/log/KRV.LOG"},
         kExitPassed,
         "/db/KRV.DB",
         "/db/KRV.IDX",
         "/log/KRV.LOG",
         false},
        {{"-da", "-ib", "-lc", "-th"}, kExitPassed, "a", "b", "c", true},  // lower case
        {{"/Da", "xIb", "-Lc", "-TH"}, kExitPassed, "a", "b", "c", true},  // first char free
        {{"-Da", "-Ib", "-Lc", "-TN"}, kExitPassed, "a", "b", "c", false},
        {{"-Da", "-Ib", "-Lc", "-Tx"}, kExitPassed, "a", "b", "c", false},
        {{"-Da", "-Ib", "-Lc", "-T"}, kExitPassed, "a", "b", "c", false},
        {{"-Da", "-Ib", "-Lc", "-TH", "-TN"}, kExitPassed, "a", "b", "c", true},   // stays high
        {{"-Da", "-Dz", "-Ib", "-Lc", "-Ly"}, kExitPassed, "z", "b", "y", false},  // last wins
        {{"-THigh", "-Da b", "-Ib", "-Lc"}, kExitPassed, "a b", "b", "c", true},
        {{"-Da", "-Xb", "-Lc"}, kExitBadOption, "", "", "", false},
        {{"-Da", "-Ib", "-"}, kExitBadOption, "", "", "", false},
        {{"-Da", "-Ib", ""}, kExitBadOption, "", "", "", false},
    };
    for (const Case& c : cases) {
        ChkbaseOptions options;
        const int result = parseChkbaseArgs(c.args, options);
        // The message reads args[1], so each row of the table needs at least two arguments.
        EXPECT_EQ(result, c.result) << c.args[1];
        // A refused row leaves its paths blank in the table, and what the parser left in options
        // is not compared.
        if (result != kExitPassed) continue;
        EXPECT_EQ(options.mainPath, c.main);
        EXPECT_EQ(options.indexPath, c.index);
        EXPECT_EQ(options.logPath, c.log);
        EXPECT_EQ(options.highPerfIndex, c.highPerf) << c.args.back();
        EXPECT_TRUE(options.haveMain && options.haveIndex && options.haveLog);
    }
}

TEST(ChkbaseArgs, RemembersWhichPathsWereGiven) {
    ChkbaseOptions options;
    ASSERT_EQ(parseChkbaseArgs({"-Da", "-Ib", "-TH"}, options), kExitPassed);
    EXPECT_TRUE(options.haveMain);
    EXPECT_TRUE(options.haveIndex);
    EXPECT_FALSE(options.haveLog);
    // A bare letter counts as given, with an empty path; only the have flags tell this from an
    // option left out.
    ChkbaseOptions empty;
    ASSERT_EQ(parseChkbaseArgs({"-D", "-I", "-L"}, empty), kExitPassed);
    EXPECT_TRUE(empty.haveMain && empty.haveIndex && empty.haveLog);
    EXPECT_EQ(empty.mainPath, "");
}

}  // namespace
}  // namespace krv::validator
