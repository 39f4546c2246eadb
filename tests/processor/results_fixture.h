// A quiet reporting state with the run log in an anonymous file, and a fresh
// configuration and run state, for the tests of the results module.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv::test {

class ResultsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        config() = ConfigRecord{};
        runState() = RunState{};
        setState() = SetState{};
        ReportState& rs = reportState();
        rs = ReportState{};
        rs.pauseTicks = 0;
        rs.quietMode = true;
        rs.sleepHook = [](int) {};
        rs.beepHook = [](int, int) {};
        log_ = std::tmpfile();
        rs.logStream = log_;
    }
    void TearDown() override {
        reportState().logStream = nullptr;
        if (log_) std::fclose(log_);
    }
    // Everything written to the run log so far.
    std::string logText() {
        std::fflush(log_);
        long end = std::ftell(log_);
        std::string text(static_cast<std::size_t>(end), '\0');
        std::rewind(log_);
        std::size_t got = std::fread(text.data(), 1, text.size(), log_);
        text.resize(got);
        std::fseek(log_, 0, SEEK_END);
        return text;
    }
    void clearLog() {
        std::fclose(log_);
        log_ = std::tmpfile();
        reportState().logStream = log_;
    }

  private:
    FILE* log_ = nullptr;
};

}  // namespace krv::test
