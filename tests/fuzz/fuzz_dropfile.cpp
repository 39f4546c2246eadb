// A drop file is whatever the node left in its directory: whatever bytes it holds, both
// readers give values within their fields' bounds, and applying them fills a caller
// record whose names hold no control characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/config.h"
#include "processor/dropfile.h"
#include "processor/runstate.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkName(const std::string& text, std::size_t most) {
    check(text.size() <= most);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        check(u >= 0x20 && u != 0x7F && !(c >= 'a' && c <= 'z'));
    }
    check(text.empty() || text.back() != ' ');
}

void checkApplied(const krv::DropFileValues& values) {
    krv::RunState run;
    krv::ConfigRecord cfg;
    cfg.remoteDisplay = 1;
    krv::applyDropFile(values, run, cfg);
    const krv::OnlineUser& user = krv::onlineUser();
    check(run.comPort >= 0 && run.comPort <= 9);
    check(user.graphics == 0 || user.graphics == 1);
    check(user.connectSpeed >= 0);
    check(user.firstName.size() <= 15);
    check(user.localCall == (run.comPort == 0 || values.localSpeed));
    check(!user.localCall || cfg.remoteDisplay == 0);
    check(user.language.find('/') == std::string::npos && user.language.size() <= 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const krv::DropFileValues pcb = krv::parsePcboardSys(
        input.substr(0, krv::kPcboardSysHead), size >= 2 ? input.substr(size - 2) : input);
    checkName(pcb.userName, 25);
    check(pcb.connectSpeed <= 99999);
    checkApplied(pcb);

    const krv::DropFileValues door = krv::parseDoorSys(input);
    checkName(door.userName, 24);
    check(door.language.empty());
    checkApplied(door);
    return 0;
}
