// The temporary run log of each run and its way into the disk log.
#include "common/runlog.h"

#include <cstdio>
#include <string>

#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "ui/msgfile.h"

namespace krv {

namespace {

constexpr int kNodeCandidates = 0x10000;
constexpr std::size_t kCopyLine = 255;  // lines of up to 254 characters and the end

// "Session: date time " then a code page 437 rule: a left tee, horizontals, a right tee.
void writeHeader(FILE* log, const RunLogHeader& header, Program program) {
    const bool krv = program == Program::Krv2;
    std::fprintf(log, "%s %s%s Session: %8s %8s ", krv ? "KRV/2" : "KRVSM/2",
                 header.version.c_str(), header.suffix.c_str(), header.date.c_str(),
                 header.time.c_str());
    std::string rule(1, '\xC3');
    rule.append(krv ? 24 : 22, '\xC4');
    rule.push_back('\xB4');
    std::fputs(rule.c_str(), log);
    std::fprintf(log, " OS: %s\n", osName(reportState().osIndex));
    if (krv && header.localMode) std::fputs("   Local processing enabled...\n", log);
    if (!krv && header.nonInteractive) std::fputs("   (Non-interactive execution)\n", log);
}

}  // namespace

std::string nodeRunLogName(const std::string& dataWorkDir, std::uint16_t workNode) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04hX", static_cast<unsigned short>(workNode));
    return dataWorkDir + "$LOG" + tag;
}

std::string managerRunLogName(const std::string& archiveWorkDir) {
    return archiveWorkDir + "$KRVSM.LOG";
}

int findFreeNode(const std::string& dataWorkDir, std::uint16_t requestedNode, NodeSearch& found) {
    std::uint16_t node = requestedNode;
    if (requestedNode != 0) ++node;
    found.junk = false;
    for (int candidate = 0; candidate < kNodeCandidates; ++candidate) {
        --node;
        std::string path = nodeRunLogName(dataWorkDir, node);
        platform::DirEntry entry;
        if (!platform::statEntry(path, entry)) {
            found.workNode = node;
            found.runLogPath = path;
            return 0;
        }
        // A log we can open for update is junk an earlier run left behind; one held by a
        // running node (or not writable) belongs to someone else. Either way, try the
        // next node.
        if (!(entry.attributes & (platform::kAttrDirectory | platform::kAttrReadOnly))) {
            if (FILE* leftover = platform::openFile(path, "rb+", platform::Share::DenyNone)) {
                std::fclose(leftover);
                found.junk = true;
            }
        }
    }
    reportProblem(kSeverityError, "No free node work name in '%s'", dataWorkDir.c_str());
    return -1;
}

int createRunLog(const std::string& path, const RunLogHeader& header) {
    ReportState& rs = reportState();
    FILE* log = platform::openFile(path, "wt+", platform::Share::Exclusive);
    if (!log) {
        reportMessage(kSeverityError, kMsgRunLog, "s", kMsgRunLogText, "temp");
        return kErrorlevelRunLog;
    }
    if (rs.debugLevel > 0) std::setvbuf(log, nullptr, _IONBF, 0);
    writeHeader(log, header, rs.program);
    rs.logStream = log;
    rs.runLogPath = path;
    return 0;
}

int checkMessageFileVersion() {
    if (ui::messageText(kMsgVersionTag) == kVersionTag) return 0;
    reportMessage(kSeverityWarning, kMsgVersion, "", kMsgVersionText);
    return 1;
}

int appendRunLog(const std::string& logFile, int errorlevel) {
    ReportState& rs = reportState();
    FILE* runLog = rs.logStream;
    if (!runLog) return errorlevel;
    std::fflush(runLog);
    FILE* disk = openWithRetry(logFile, "at", platform::Share::DenyWrite);
    if (!disk) {
        reportMessage(kSeverityError, kMsgRunLog, "s", kMsgRunLogText, "append");
        errorlevel = kErrorlevelRunLog;
    } else {
        std::rewind(runLog);
        char line[kCopyLine];
        while (std::fgets(line, sizeof line, runLog)) std::fputs(line, disk);
        std::fprintf(disk, "   %s exited with errorlevel %d\n",
                     rs.program == Program::Krv2 ? "KRV" : "KRVSM", errorlevel);
        std::fclose(disk);
    }
    rs.logStream = nullptr;
    std::fclose(runLog);
    if (!rs.runLogPath.empty()) platform::removeFile(rs.runLogPath);
    rs.runLogPath.clear();
    return errorlevel;
}

}  // namespace krv
