// Description list files of a set's post-processing.
#include "processor/results_lists.h"

#include <algorithm>
#include <cstring>

#include "common/fileutil.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv {

namespace {

constexpr std::size_t kTagWidth = 3;
// Lines of an extracted description are copied back in pieces of at most this size.
constexpr int kAbortLineLength = 258;

std::string nodeWorkName(const char* prefix) {
    char node[8];
    std::snprintf(node, sizeof node, "%04hX", static_cast<unsigned short>(runState().workNode));
    return config().dataWorkDir + prefix + node;
}

FILE* openList(const std::string& path) {
    if (path.empty()) return nullptr;
    return openWithRetry(path, "at", platform::Share::DenyWrite);
}

}  // namespace

void ListStreams::close() {
    if (failure && failure != source) std::fclose(failure);
    if (destination && destination != source) std::fclose(destination);
    if (source) std::fclose(source);
    source = destination = failure = nullptr;
}

int openListStreams(const DirectorySet& set, ListStreams& streams) {
    if (!set.sourceList.empty()) {
        // Without an extraction copy nothing was taken out of the list: it stays as it is.
        std::string copy = nodeWorkName("$SRC");
        if (platform::fileExists(copy)) {
            if (copyFile(copy, set.sourceList) != 0) {
                reportProblem(kSeverityError, "Can't recreate '%s'", set.sourceList.c_str());
                return -1;
            }
            platform::removeFile(copy);
        }
        streams.source = openList(set.sourceList);
    }
    streams.destination = set.destList.empty() ? streams.source : openList(set.destList);
    streams.failure = set.failList.empty() ? streams.source : openList(set.failList);
    return 0;
}

int writeListLines(FILE* stream, const std::vector<std::string>& lines) {
    if (stream == nullptr) return -1;
    for (const std::string& line : lines) std::fputs(line.c_str(), stream);
    return std::fflush(stream) == 0 && !std::ferror(stream) ? 0 : -1;
}

void replaceListedExtension(std::vector<std::string>& lines, const std::string& ext) {
    if (lines.empty()) return;
    std::string& line = lines.front();
    std::size_t nameEnd = line.find_first_of(" \t\r\n");
    if (nameEnd == std::string::npos) nameEnd = line.size();
    std::size_t dot = line.find('.');
    if (dot == std::string::npos || dot >= nameEnd) return;
    // The old extension's characters are replaced, and the blanks of the padded name
    // field after it; where the name ends without padding the rest is inserted, so that
    // the line always names the file as it is.
    std::size_t oldLength = nameEnd - dot - 1;
    std::size_t width = std::max({ext.size(), oldLength, kTagWidth});
    for (std::size_t i = 0; i < width; ++i) {
        char ch = i < ext.size() ? ext[i] : ' ';
        std::size_t at = dot + 1 + i;
        if (at < line.size() && (i < oldLength || line[at] == ' '))
            line[at] = ch;
        else if (i < ext.size())
            line.insert(at, 1, ch);
    }
}

void restoreAbortedDescriptions(const std::vector<FileEntry>& table, int filesDone,
                                const ListStreams& streams) {
    if (filesDone >= static_cast<int>(table.size()) || setState().set.sourceList.empty()) return;
    statusPrint(" Cleaned up due to abort request:\n");
    std::string dir = nodeWorkName("$DSC") + "/";
    for (std::size_t i = static_cast<std::size_t>(filesDone); i < table.size(); ++i) {
        const FileEntry& entry = table[i];
        statusPrint("    %-12s\n", entry.name.c_str());
        // Only an upload the source list described has its lines in a work file.
        if (!(entry.entryFlags & kEntryListedInSource)) continue;
        std::string path = dir + entry.name;
        FILE* in = platform::openFile(path, "rt", platform::Share::DenyWrite);
        if (in == nullptr) {
            reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "abort cleanup");
            continue;
        }
        bool written = streams.source != nullptr;
        char buffer[kAbortLineLength + 2];
        while (written && std::fgets(buffer, sizeof buffer, in) != nullptr)
            written = std::fputs(buffer, streams.source) >= 0;
        std::fclose(in);
        // The work file goes only once its lines are safely back in the list.
        if (written && std::fflush(streams.source) == 0) platform::removeFile(path);
    }
    statusPrint("\n");
}

}  // namespace krv
