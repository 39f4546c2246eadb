// DOWNLOAD.TXT update.
#include "processor/downloadtxt.h"

#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "platform/file.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDownloadOpen = 0xE112;  // no arguments
constexpr const char* kMsgDownloadOpenText = "Can't open the DOWNLOAD.TXT file";
constexpr std::size_t kNameField = 4;

// The line with its fifth field naming the entry's new extension; the line as it was
// when it has fewer fields or no entry matches a name without extension.
std::string rewriteLine(const std::string& line, const std::vector<FileEntry>& entries,
                        std::size_t count) {
    std::size_t start = 0;
    for (std::size_t field = 0; field < kNameField; ++field) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string::npos) return line;
        start = comma + 1;
    }
    std::size_t end = line.find(',', start);
    if (end == std::string::npos) {
        // The last field: its line end stays with it.
        end = line.find_first_of("\r\n", start);
        if (end == std::string::npos) end = line.size();
    }
    const std::string field = line.substr(start, end - start);
    const std::size_t dot = field.find('.');
    const std::string name = field.substr(0, dot);
    for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        if (entry.name != name) continue;
        const std::string renamed = entry.newExt.empty() ? name : name + "." + entry.newExt;
        return line.substr(0, start) + renamed + line.substr(end);
    }
    return line;
}

}  // namespace

int updateDownloadTxt(const std::vector<FileEntry>& entries, std::size_t count) {
    const std::string& path = config().downloadTxtFile;
    FILE* file = openWithRetry(path, "rb+", platform::Share::Exclusive);
    if (file == nullptr) {
        reportMessage(kSeverityError, kMsgDownloadOpen, "", kMsgDownloadOpenText);
        return -1;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    const long span = kDownloadTailPerFile * static_cast<long>(count);
    long from = size > span ? size - span : 0;
    std::string tail;
    if (size >= 0 && std::fseek(file, from, SEEK_SET) == 0) {
        tail.resize(static_cast<std::size_t>(size - from));
        tail.resize(std::fread(tail.data(), 1, tail.size(), file));
    } else {
        ok = false;
    }
    if (ok && from > 0) {
        // The first line of the tail is only a part of a line unless the tail starts
        // at a line's beginning.
        char before = 0;
        if (std::fseek(file, from - 1, SEEK_SET) != 0 || std::fread(&before, 1, 1, file) != 1)
            ok = false;
        if (before != '\n') {
            const std::size_t end = tail.find('\n');
            const std::size_t skip = end == std::string::npos ? tail.size() : end + 1;
            tail.erase(0, skip);
            from += static_cast<long>(skip);
        }
    }
    if (!ok) {
        std::fclose(file);
        reportMessage(kSeverityError, kMsgDownloadOpen, "", kMsgDownloadOpenText);
        return -1;
    }

    const std::size_t room = kDownloadLinesPerFile * count;
    std::string rewritten;
    std::size_t lines = 0;
    int keptAsTheyWere = 0;
    for (std::size_t at = 0; at < tail.size();) {
        const std::size_t newline = tail.find('\n', at);
        const std::size_t next = newline == std::string::npos ? tail.size() : newline + 1;
        const std::string line = tail.substr(at, next - at);
        at = next;
        std::size_t length = line.size();
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
        if (lines++ < room && length <= kDownloadLineMax) {
            rewritten += rewriteLine(line, entries, count);
        } else {
            rewritten += line;
            ++keptAsTheyWere;
        }
    }
    if (keptAsTheyWere > 0)
        logPrintf("   DOWNLOAD.TXT: %d line(s) beyond the line buffer kept as they were\n",
                  keptAsTheyWere);
    int result = 0;
    if (rewritten != tail) {
        // Written from the tail's start and cut at its new end, so that a shorter name
        // leaves nothing of the old line behind.
        const bool written =
            std::fseek(file, from, SEEK_SET) == 0 &&
            std::fwrite(rewritten.data(), 1, rewritten.size(), file) == rewritten.size() &&
            platform::truncateStream(file, from + static_cast<long>(rewritten.size())) == 0;
        if (!written) {
            reportMessage(kSeverityError, kMsgDownloadOpen, "", kMsgDownloadOpenText);
            result = -1;
        }
    }
    if (std::fclose(file) != 0) result = -1;
    return result;
}

}  // namespace krv
