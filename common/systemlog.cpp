/*
 * Passes result lines on to the system log when the environment asks for it. A line is converted
 * from code page 437 to UTF-8, gets its node in front and is sent to a socket whose path is
 * settled once per process. An empty path switches all of this off. A failed send never reaches
 * the caller; only the first one is noted in the run log.
 */
#include "common/systemlog.h"

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "platform/system.h"
#include "platform/systemlog.h"
#include "ui/kit.h"

namespace krv {

const std::string& systemLogSocket() {
    static const std::string socket = [] {
        const std::string value = platform::getEnv("KRV_SYSLOG").value_or("");
        if (value == "1") return std::string(platform::kSystemLogSocket);
        // Any other value, such as "0" or a relative path, counts as off.
        return value.starts_with("/") ? value : std::string();
    }();
    return socket;
}

std::string systemLogText(const std::string& cp437) {
    std::string text;
    text.reserve(cp437.size());
    for (const char c : cp437) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            text += ui::cp437ToUtf8(byte);
        } else if (byte < 0x20 && byte != '\t') {
            // A line break inside the text becomes a blank too, so one result stays one line.
            text += ' ';
        } else {
            text += c;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void systemLogResult(const char* program, const std::string& nodeTag, const std::string& line,
                     bool failure) {
    if (systemLogSocket().empty()) return;
    // Shared by all calls, so an unreachable log does not add a warning for every result.
    static bool warned = false;
    std::string text = systemLogText(line);
    const std::size_t start = text.find_first_not_of(' ');
    text = "node " + nodeTag + ": " + (start == std::string::npos ? "" : text.substr(start));
    if (platform::sendToSystemLog(program,
                                  failure ? platform::kSystemLogWarning : platform::kSystemLogInfo,
                                  text, systemLogSocket()) ||
        warned)
        return;
    warned = true;
    logPrintf("   System log not reachable (%s): result lines are in this log only\n",
              std::strerror(errno));
}

}  // namespace krv
