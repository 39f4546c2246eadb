/*
 * Gives the reporting tests their hooks and one shared record of sleeps, beeps and screen rows. A
 * test calls resetReporting first, which clears state and record together, then reports a problem
 * and reads the record afterwards.
 */
#include <cstdio>
#include <string>

#include "common/report_fixture.h"

namespace krv::test {

Recorded& recorded() {
    static Recorded r;
    return r;
}

namespace {
void recordSleep(int ms) {
    Recorded& r = recorded();
    // Later sleeps add only their length, so the snapshot stays that of the first box after a
    // reset.
    if (r.sleeps.empty()) {
        ui::Kit& kit = ui::Kit::instance();
        for (int row = 11; row <= 15; ++row) {
            r.rowsAtSleep.push_back(kit.rowText(row));
            std::vector<ui::Cell> cells;
            for (int col = 0; col < 80; ++col) cells.push_back(kit.cell(row, col));
            r.cellsAtSleep.push_back(cells);
        }
    }
    r.sleeps.push_back(ms);
}
void recordBeep(int, int) {
    ++recorded().beeps;
}
}  // namespace

void resetReporting(Program program) {
    reportState() = ReportState{};
    reportState().program = program;
    reportState().sleepHook = recordSleep;
    reportState().beepHook = recordBeep;
    recorded() = Recorded{};
}

FILE* openScratchLog() {
    return std::tmpfile();
}

std::string scratchText(FILE* log) {
    std::fflush(log);
    long end = std::ftell(log);
    std::string text(static_cast<std::size_t>(end), '\0');
    std::rewind(log);
    std::size_t got = std::fread(text.data(), 1, text.size(), log);
    text.resize(got);
    // Back to the end, so later writes append and the next ftell again gives the full length.
    std::fseek(log, 0, SEEK_END);
    return text;
}

}  // namespace krv::test
