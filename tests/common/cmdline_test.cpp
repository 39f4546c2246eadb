// Joining a lone switch with the value in the next argument, and finding --help.
#include "common/cmdline.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

TEST(Cmdline, JoinsALoneSwitchWithTheNextArgument) {
    using Args = std::vector<std::string>;
    const struct {
        Args in, out;
    } cases[] = {
        {{"-C", "a.cfg", "-MB"}, {"-Ca.cfg", "-MB"}},
        {{"/c", "/bbs/a.cfg"}, {"/c/bbs/a.cfg"}},  // any lead character, either case
        {{"-C", "-MB"}, {"-C", "-MB"}},            // a switch stays a switch
        {{"-C", ""}, {"-C", ""}},
        {{"-C"}, {"-C"}},
        {{"-Cx", "y"}, {"-Cx", "y"}},  // the value was given already
        {{"-M", "B"}, {"-M", "B"}},    // not a letter that takes the next argument
        {{"-C", "a", "-C", "b"}, {"-Ca", "-Cb"}},
        {{"-D", "m", "-I", "i", "-L", "l"}, {"-Dm", "-Ii", "-Ll"}},
    };
    for (const auto& c : cases) EXPECT_EQ(joinSeparatedValues(c.in, "CDIL"), c.out);
    EXPECT_EQ(joinSeparatedValues({"-D", "m"}, "C"), (Args{"-D", "m"}));
}

TEST(Cmdline, FirstOfHelpAndVersionCounts) {
    EXPECT_EQ(findInfoRequest({"-Cx", "--help"}), InfoRequest::Help);
    EXPECT_EQ(findInfoRequest({"--version", "--help"}), InfoRequest::Version);
    EXPECT_EQ(findInfoRequest({"-Cx", "-MB", "-help", "--helpme"}), InfoRequest::None);
}

}  // namespace
}  // namespace krv
