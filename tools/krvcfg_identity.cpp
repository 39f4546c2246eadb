// krvcfg identity: the BBS name and the sysop's name that the templates show, kept in
// KRV.ID beside the programs.
#include <ostream>

#include "common/templates.h"
#include "platform/system.h"
#include "tools/krvcfg.h"

namespace krv::tools {

int runIdentityCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const std::string& directory) {
    if (args.size() != 2) {
        err << "usage: krvcfg FILE identity \"BBS NAME\" \"SYSOP NAME\"\n";
        return kExitUsage;
    }
    const std::string dir = directory.empty() ? platform::executableDirectory() : directory;
    std::string error;
    if (!writeIdentity(dir, {args[0], args[1]}, error)) {
        err << "krvcfg: " << error << "\n";
        return error.find("cannot write") == 0 ? kExitFile : kExitRefused;
    }
    out << dir << kIdentityFileName << " written\n";
    return kExitOk;
}

}  // namespace krv::tools
