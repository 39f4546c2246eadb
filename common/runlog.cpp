// The temporary run log of each run and its way into the disk log.
#include "common/runlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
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

int findFreeNode(const std::string& dataWorkDir, std::uint16_t requestedNode, NodeSearch& found,
                 const RunLogHeader* header) {
    std::uint16_t node = requestedNode;
    if (requestedNode != 0) ++node;
    found.junk = false;
    found.deadLogs.clear();
    for (int candidate = 0; candidate < kNodeCandidates; ++candidate) {
        --node;
        std::string path = nodeRunLogName(dataWorkDir, node);
        platform::DirEntry entry;
        if (!platform::statEntry(path, entry)) {
            if (header) {
                const int status = createRunLog(path, *header, true);
                if (status == kRunLogExists) continue;  // another run took it just now
                if (status != 0) return status;
            }
            found.workNode = node;
            found.runLogPath = path;
            return 0;
        }
        // A log that a running node holds belongs to it; one that nobody holds and that
        // can be written is what an earlier run left behind. Either way, try the next
        // node. Looking takes no lock, so a node opening its own log is never refused.
        if (!(entry.attributes & (platform::kAttrDirectory | platform::kAttrReadOnly)) &&
            !platform::isOpenElsewhere(path) &&
            access(platform::resolvePath(path).c_str(), R_OK | W_OK) == 0) {
            found.junk = true;
            found.deadLogs.push_back(path);
        }
    }
    reportProblem(kSeverityError, "No free node work name in '%s'", dataWorkDir.c_str());
    return -1;
}

int createRunLog(const std::string& path, const RunLogHeader& header, bool mustBeNew) {
    ReportState& rs = reportState();
    FILE* log = mustBeNew ? platform::createNewFile(path, "wt+", platform::Share::Exclusive)
                          : platform::openFile(path, "wt+", platform::Share::Exclusive);
    if (!log) {
        const int error = errno;
        if (mustBeNew && error == EEXIST) return kRunLogExists;
        // The box's text names no cause: the path and the system's reason beside it.
        noteOpenFailure(path, error);
        reportMessage(kSeverityError, kMsgRunLog, "s", kMsgRunLogText, "temp");
        return kErrorlevelRunLog;
    }
    // Line by line on disk, so that the log of a run killed outright is still whole up
    // to its last line when the next run finds it; in debug mode every byte at once.
    std::setvbuf(log, nullptr, rs.debugLevel > 0 ? _IONBF : _IOLBF, rs.debugLevel > 0 ? 0 : BUFSIZ);
    writeHeader(log, header, rs.program);
    rs.logStream = log;
    rs.runLogPath = path;
    return 0;
}

Recovery recoverRunLog(const std::string& path, const std::string& logFile,
                       const std::string& finder, const std::function<void()>& beforeRemoval) {
    // Held alone while it is copied, and still the file of that name once held: two runs
    // that find the same leftover never both add it.
    FILE* leftover = platform::openFile(path, "rb+", platform::Share::Exclusive);
    if (!leftover) return Recovery::InUse;
    if (!platform::streamIsNamed(leftover, path)) {
        std::fclose(leftover);
        return Recovery::InUse;
    }
    std::string text;
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, leftover)) > 0;)
        text.append(buffer, n);
    // Back to lines as this program writes them: the text stream puts the CRs back.
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines.push_back(text[i]);
    }
    if (!lines.empty() && lines.back() == '\x1A') lines.pop_back();
    if (!lines.empty() && lines.back() != '\n') lines.push_back('\n');

    FILE* disk = openWithRetry(logFile, "at", platform::Share::DenyWrite);
    if (!disk) {
        std::fclose(leftover);
        return Recovery::Kept;
    }
    const std::string name = platform::baseName(path);
    std::fprintf(disk, "   *** Log of an interrupted run (%s), found by the run on node %s ***\n",
                 name.c_str(), finder.c_str());
    std::fwrite(lines.data(), 1, lines.size(), disk);
    std::fprintf(disk, "   *** End of the interrupted run's log (%s) ***\n", name.c_str());
    const bool written = std::fclose(disk) == 0;
    if (!written) {
        std::fclose(leftover);
        return Recovery::Kept;
    }
    if (beforeRemoval) beforeRemoval();
    platform::removeFile(path);
    std::fclose(leftover);
    return Recovery::Appended;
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
    const char* program = rs.program == Program::Krv2 ? "KRV" : "KRVSM";
    FILE* disk = openWithRetry(logFile, "at", platform::Share::DenyWrite);
    bool appended = false;
    if (disk) {
        std::rewind(runLog);
        char line[kCopyLine];
        while (std::fgets(line, sizeof line, runLog)) std::fputs(line, disk);
        std::fprintf(disk, "   %s exited with errorlevel %d\n", program, errorlevel);
        appended = std::fclose(disk) == 0;
    }
    if (!appended) {
        reportMessage(kSeverityError, kMsgRunLog, "s", kMsgRunLogText, "append");
        errorlevel = kErrorlevelRunLog;
        // The run's whole record is kept where the next run finds it and adds it.
        std::fseek(runLog, 0, SEEK_END);
        std::fprintf(runLog, "   %s exited with errorlevel %d\n", program, errorlevel);
    }
    rs.logStream = nullptr;
    std::fclose(runLog);
    if (!rs.runLogPath.empty()) {
        if (appended) {
            platform::removeFile(rs.runLogPath);
        } else {
            reportProblem(kSeverityWarning, "Run log kept as '%s' for the next run",
                          rs.runLogPath.c_str());
        }
    }
    rs.runLogPath.clear();
    return errorlevel;
}

}  // namespace krv
