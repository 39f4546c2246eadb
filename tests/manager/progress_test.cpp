// The progress of a maintenance operation: its window and percentage on a screen, its
// phase lines on standard error headless.
#include "manager/progress.h"

#include <gtest/gtest.h>

#include "manager_fixture.h"

namespace krv {
namespace {

using OperationProgressScreen = test::ManagerScreen;

// The inner block ends the progress object's life before the last check, so the screen is searched
// both while the operation runs and after it is gone.
TEST_F(OperationProgressScreen, ShowsThePhaseAndItsWholePercentageThenGoes) {
    {
        OperationProgress progress("Compiling the duplication database");
        EXPECT_NE(progress.window(), 0);
        progress.phase("Sorting records");
        // One of three is 33.3 percent; the fraction is dropped, and the window and percent() must
        // agree on 33.
        progress.advance(1, 3);
        const std::string shown = screen();
        EXPECT_NE(shown.find(" Compiling the duplication database "), std::string::npos) << shown;
        EXPECT_NE(shown.find("Sorting records"), std::string::npos) << shown;
        EXPECT_NE(shown.find(" 33%"), std::string::npos) << shown;
        EXPECT_EQ(progress.percent(), 33);
        progress.advance(5, 0);  // no total: the phase counts as done
        EXPECT_EQ(progress.percent(), 100);
        // finish() closes the window itself: the handle is already 0 here, before the destructor
        // runs.
        progress.finish(false, "Done");
        EXPECT_EQ(progress.window(), 0);
    }
    EXPECT_EQ(screen().find("Sorting records"), std::string::npos);
}

TEST(OperationProgressHeadless, OneLinePerPhaseAndTheResultOnStandardError) {
    // No fixture starts the kit for this test, so it starts and stops the kit itself.
    ui::Kit::instance().start(ui::BackendKind::Headless);
    testing::internal::CaptureStderr();
    {
        OperationProgress progress("Purging");
        progress.phase("Reading records");
        // These 1001 steps must add no output, since the exact comparison below has room for phase
        // and result lines alone.
        for (int i = 0; i <= 1000; ++i) progress.advance(static_cast<std::uint64_t>(i), 1000);
        progress.phase("Writing index");
        progress.finish(true, "Failed: no room");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ui::Kit::instance().stop();
    EXPECT_EQ(err,
              "krvsm2: Purging: Reading records\n"
              "krvsm2: Purging: Writing index\n"
              "krvsm2: Purging: Failed: no room\n");
}

}  // namespace
}  // namespace krv
