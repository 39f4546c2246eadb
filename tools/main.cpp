// krvcfg: scripted set-up of a configuration file.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/cmdline.h"
#include "common/report.h"
#include "platform/system.h"
#include "tools/krvcfg.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace {

// The help is the usage krvcfg prints for a wrong command line, and the two options.
krv::ProgramInfo krvcfgInfo() {
    std::ostringstream usage, unused;
    krv::tools::runKrvcfg({}, unused, usage);
    return {"krvcfg", krv::kSuiteVersion, "krvcfg - scripted set-up of a KRV configuration file",
            usage.str() +
                "       krvcfg --help | --version\n"
                "FILE is created by init and changed in place by set and dirset.\n"
                "Exit status: 0 done, 1 bad command line, 2 a value or an edit was\n"
                "refused (the file is unchanged), 3 the file cannot be read or\n"
                "written or is not a configuration file. See krvcfg(1).\n"};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (krv::findInfoRequest(args) != krv::InfoRequest::None) {
        krv::answerInfoRequest(args, krvcfgInfo(), stdout);
        return 0;
    }
    // A command-line tool: problems are single lines on standard error, without pauses.
    krv::ui::Kit::instance().start(krv::ui::BackendKind::Headless);
    krv::reportState().pauseTicks = 0;
    krv::reportState().quietMode = true;
    krv::ui::loadMessageFile(krv::tools::messageFilePath());
    int rc = krv::tools::runKrvcfg(args, std::cout, std::cerr);
    krv::ui::Kit::instance().stop();
    return rc;
}
