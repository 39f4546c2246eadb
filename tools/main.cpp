// krvcfg: scripted set-up of a configuration file.
#include <iostream>
#include <string>
#include <vector>

#include "common/report.h"
#include "platform/system.h"
#include "tools/krvcfg.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

int main(int argc, char** argv) {
    // A command-line tool: problems are single lines on standard error, without pauses.
    krv::ui::Kit::instance().start(krv::ui::BackendKind::Headless);
    krv::reportState().pauseTicks = 0;
    krv::reportState().quietMode = true;
    krv::ui::loadMessageFile(krv::tools::messageFilePath());
    std::vector<std::string> args(argv + 1, argv + argc);
    int rc = krv::tools::runKrvcfg(args, std::cout, std::cerr);
    krv::ui::Kit::instance().stop();
    return rc;
}
