// Description list files of a set's post-processing.
#include "processor/results_lists.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/fileutil.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/room.h"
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

// The node's temporary name beside a list: hidden, so that no directory scan takes it
// for an upload.
std::string asideName(const std::string& resolvedList) {
    return platform::dirPart(resolvedList) + "." + platform::baseName(resolvedList) + ".$" +
           runState().nodeTag;
}

// Puts the complete file `aside` in the place of `list`, with the list's permissions.
// The list is held exclusively meanwhile (`held`, or opened here), so that no other node
// has it open for appending and writes into the file that is replaced. The list is
// never without its content: a failure leaves it as it was.
int putInPlace(const std::string& aside, const std::string& list, FILE* held = nullptr) {
    namespace fs = std::filesystem;
    FILE* hold = held != nullptr ? held : openWithRetry(list, "rb", platform::Share::Exclusive);
    if (hold == nullptr) {
        platform::removeFile(aside);
        errno = EACCES;
        return -1;
    }
    std::error_code error;
    const fs::perms perms = fs::status(list, error).permissions();
    if (!error) fs::permissions(aside, perms, error);
    error.clear();
    fs::rename(aside, list, error);
    if (held == nullptr) std::fclose(hold);
    if (error) {
        platform::removeFile(aside);
        errno = error.value();
        return -1;
    }
    return 0;
}

// Replaces the list by a copy of `from`, written beside it first.
int replaceListBy(const std::string& from, const std::string& list) {
    const std::string resolved = platform::resolvePath(list);
    const std::string aside = asideName(resolved);
    if (copyFile(from, aside) != 0) {
        const int error = errno;
        platform::removeFile(aside);
        errno = error;
        return -1;
    }
    return putInPlace(aside, resolved);
}

// The lines of a DOS text file read through a binary stream, each ending in '\n'.
bool readLines(FILE* in, std::vector<std::string>& lines) {
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    if (std::ferror(in)) return false;
    if (!text.empty() && text.back() == '\x1A') text.pop_back();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line + "\n");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// The name a main line starts with, upper-cased ("" for a line that starts with a blank).
std::string listedName(const std::string& line) {
    const std::size_t end = line.find_first_of(" \t\r\n");
    return platform::upperCase(line.substr(0, end));
}

bool belongsToEntry(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The upload's extracted description is named by its full name; the entry holds the base
// name once its processing started.
std::string extractedDescriptionPath(const FileEntry& entry) {
    const bool full = entry.oldExt.empty() || entry.name.find('.') != std::string::npos;
    return nodeWorkName("$DSC") + "/" + (full ? entry.name : entry.name + "." + entry.oldExt);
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
            // Written beside the list and put in its place whole: a disk that fills up
            // leaves the list as it was, never empty or cut.
            if (replaceListBy(copy, set.sourceList) != 0) {
                const bool noRoom = isRoomError(errno);
                reportProblem(kSeverityError, "Can't recreate '%s'", set.sourceList.c_str());
                if (noRoom)
                    logPrintf("   No room left on the disk of %s\n", set.sourceList.c_str());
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

void removeExtractionCopy() {
    platform::removeFile(nodeWorkName("$SRC"));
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

bool restoreDescription(const FileEntry& entry, FILE* source) {
    // Only an upload the source list described has its lines in a work file.
    if (!(entry.entryFlags & kEntryListedInSource)) return true;
    std::string path = extractedDescriptionPath(entry);
    FILE* in = platform::openFile(path, "rt", platform::Share::DenyWrite);
    if (in == nullptr) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "abort cleanup");
        return false;
    }
    bool written = source != nullptr;
    char buffer[kAbortLineLength + 2];
    while (written && std::fgets(buffer, sizeof buffer, in) != nullptr)
        written = std::fputs(buffer, source) >= 0;
    std::fclose(in);
    // The work file goes only once its lines are safely back in the list.
    if (!written || std::fflush(source) != 0) return false;
    platform::removeFile(path);
    return true;
}

void discardExtractedDescription(const FileEntry& entry) {
    if (entry.entryFlags & kEntryListedInSource)
        platform::removeFile(extractedDescriptionPath(entry));
}

void restoreAbortedDescriptions(const std::vector<FileEntry>& table, int filesDone,
                                const ListStreams& streams) {
    if (filesDone >= static_cast<int>(table.size()) || setState().set.sourceList.empty()) return;
    statusPrint(" Cleaned up due to abort request:\n");
    for (std::size_t i = static_cast<std::size_t>(filesDone); i < table.size(); ++i) {
        const FileEntry& entry = table[i];
        statusPrint("    %-12s\n", entry.name.c_str());
        restoreDescription(entry, streams.source);
    }
    statusPrint("\n");
}

int moveListedEntry(const std::string& from, const std::string& to, const std::string& fileName) {
    // Held from the reading to the replacing, so that nothing another node appends in
    // between is lost.
    const std::string resolved = platform::resolvePath(from);
    FILE* held = openWithRetry(resolved, "rb", platform::Share::Exclusive);
    std::vector<std::string> lines;
    if (held == nullptr || !readLines(held, lines)) {
        if (held != nullptr) std::fclose(held);
        reportProblem(kSeverityError, "Can't open '%s' (move description)", from.c_str());
        return -1;
    }
    const std::string wanted = platform::upperCase(fileName);
    std::vector<std::string> kept;
    std::vector<std::string> taken;
    bool inEntry = false;
    for (const std::string& line : lines) {
        if (!belongsToEntry(line)) inEntry = taken.empty() && listedName(line) == wanted;
        (inEntry ? taken : kept).push_back(line);
    }
    if (taken.empty()) {
        std::fclose(held);
        return 0;
    }
    // Into the new list first: a failure on the way leaves the lines in both lists, never
    // in none.
    FILE* out = openList(to);
    if (writeListLines(out, taken) != 0) {
        if (out != nullptr) std::fclose(out);
        std::fclose(held);
        reportProblem(kSeverityError, "Can't write to '%s' (move description)", to.c_str());
        return -1;
    }
    std::fclose(out);
    const std::string aside = asideName(resolved);
    FILE* rest = platform::openFile(aside, "wt", platform::Share::Exclusive);
    bool written = rest != nullptr;
    for (const std::string& line : kept)
        if (written) written = std::fputs(line.c_str(), rest) >= 0;
    if (rest != nullptr && std::fclose(rest) != 0) written = false;
    const bool replaced = written && putInPlace(aside, resolved, held) == 0;
    std::fclose(held);
    if (!replaced) {
        platform::removeFile(aside);
        reportProblem(kSeverityError, "Can't recreate '%s'", from.c_str());
        return -1;
    }
    return 0;
}

}  // namespace krv
