// The text a result line has in the system log.
#include "common/systemlog.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

TEST(SystemLogText, CodePage437BecomesUtf8AndTheLineEndGoes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"      Processed successfully 'A.ZIP'\n", "      Processed successfully 'A.ZIP'"},
        {"M\x81SIK.ZIP \xC4\xB4", "M\u00FCSIK.ZIP \u2500\u2524"},
        {"a\r\nb\x1A", "a  b"},
        {"tab\there", "tab\there"},
    };
    for (const auto& c : cases) EXPECT_EQ(systemLogText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace krv
