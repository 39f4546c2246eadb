// Load, append and pack of the process data file.
#include "common/pdt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"

namespace krv {

namespace {

inline constexpr std::uint16_t kMsgProcessData = 0xE1E0;  // "s": load, update or pack
inline constexpr const char* kMsgProcessDataText = "Can't access the process data file (%s)";

void reportProcessData(const char* what) {
    reportMessage(kSeverityError, kMsgProcessData, "s", kMsgProcessDataText, what);
}

std::string fieldText(const std::uint8_t* field, std::size_t width) {
    std::size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool readRecord(FILE* stream, std::uint8_t* bytes) {
    return std::fread(bytes, 1, kPdtRecordSize, stream) == static_cast<std::size_t>(kPdtRecordSize);
}

std::uint16_t recordSet(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[17] | (bytes[18] << 8));
}

}  // namespace

bool encodeProcessDataRecord(const ProcessDataRecord& record, std::uint8_t* out) {
    if (record.name.size() >= static_cast<std::size_t>(kPdtNameSize) ||
        record.oldExt.size() >= static_cast<std::size_t>(kPdtExtSize))
        return false;
    std::memset(out, 0, kPdtRecordSize);
    std::memcpy(out, record.name.data(), record.name.size());
    std::memcpy(out + kPdtNameSize, record.oldExt.data(), record.oldExt.size());
    out[17] = static_cast<std::uint8_t>(record.set & 0xFF);
    out[18] = static_cast<std::uint8_t>(record.set >> 8);
    out[19] = record.flags;
    return true;
}

ProcessDataRecord decodeProcessDataRecord(const std::uint8_t* in) {
    ProcessDataRecord record;
    record.name = fieldText(in, kPdtNameSize);
    record.oldExt = fieldText(in + kPdtNameSize, kPdtExtSize);
    record.set = recordSet(in);
    record.flags = in[19];
    return record;
}

int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    std::vector<ProcessDataRecord>& records) {
    records.clear();
    // A fresh installation has no file yet: nothing has been processed.
    if (!platform::fileExists(path)) return kPdtOk;
    FILE* stream = openWithRetry(path, "rb", platform::Share::DenyWrite);
    if (stream == nullptr) {
        reportProcessData("load");
        return kPdtError;
    }
    std::uint8_t bytes[kPdtRecordSize];
    while (readRecord(stream, bytes)) {
        const std::uint16_t set = recordSet(bytes);
        if (set != setNumber && set != 0) continue;
        if (dropFailed && (bytes[19] & kPdtFailed)) continue;
        records.push_back(decodeProcessDataRecord(bytes));
    }
    std::fclose(stream);
    return kPdtOk;
}

int appendProcessData(const std::string& path, const std::vector<ProcessDataRecord>& records) {
    FILE* stream = openWithRetry(path, "ab", platform::Share::Exclusive);
    if (stream == nullptr) {
        reportProcessData("update");
        return kPdtError;
    }
    bool written = true;
    std::uint8_t bytes[kPdtRecordSize];
    for (const ProcessDataRecord& record : records) {
        if (!encodeProcessDataRecord(record, bytes)) {
            logPrintf("      Not a DOS file name, not recorded:  %s\n", record.name.c_str());
            continue;
        }
        if (std::fwrite(bytes, 1, kPdtRecordSize, stream) !=
            static_cast<std::size_t>(kPdtRecordSize))
            written = false;
    }
    if (std::fclose(stream) != 0) written = false;
    if (!written) {
        reportProcessData("update");
        return kPdtError;
    }
    return kPdtOk;
}

int packProcessData(const std::string& path, const std::string& configPath) {
    FILE* configStream = openWithRetry(configPath, "rb", platform::Share::DenyWrite);
    if (configStream == nullptr) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process data");
        return kPdtError;
    }
    std::vector<DirectorySet> sets;
    const int setsRead = readDirectorySets(configStream, sets);
    std::fclose(configStream);
    if (setsRead != kDirSetsOk) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "process data");
        return kPdtError;
    }

    if (!platform::fileExists(path)) return kPdtOk;
    const std::string resolved = platform::resolvePath(path);
    const std::string workPath = platform::dirPart(resolved) + kPdtPackWorkName;
    if (platform::renameFile(resolved, workPath) != 0) {
        reportMessage(kSeverityError, kMsgReplace, "ss", kMsgReplaceText, "process data file",
                      "pack");
        return kPdtError;
    }
    FILE* in = openWithRetry(workPath, "rb", platform::Share::Exclusive);
    // Appended to, never truncated: another node may have appended a record since the
    // rename, and it stays.
    FILE* out = in != nullptr ? openWithRetry(resolved, "ab", platform::Share::Exclusive) : nullptr;
    if (in == nullptr || out == nullptr) {
        if (in != nullptr) std::fclose(in);
        reportProcessData("pack");
        return kPdtError;
    }

    int readCount = 0;
    int keptCount = 0;
    bool written = true;
    std::uint8_t bytes[kPdtRecordSize];
    while (readRecord(in, bytes)) {
        ++readCount;
        const std::uint16_t set = recordSet(bytes);
        bool keep;
        if (set == 0) {
            keep = (bytes[19] & kPdtSlow) != 0;
        } else if (set > sets.size()) {
            keep = false;  // the set is gone, and with it the directory to look in
        } else {
            const std::string name = fieldText(bytes, kPdtNameSize);
            keep = !name.empty() && platform::fitsDosName(name) &&
                   platform::fileExists(withTrailingSlash(sets[set - 1].sourceDir) + name);
        }
        if (!keep) continue;
        bytes[19] &= static_cast<std::uint8_t>(~kPdtPrivileged);
        if (std::fwrite(bytes, 1, kPdtRecordSize, out) != static_cast<std::size_t>(kPdtRecordSize))
            written = false;
        ++keptCount;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        // The records stay in the work file beside the process data file.
        reportProcessData("pack");
        return kPdtError;
    }
    logPrintf("   Process data file packed successfully (%d records removed)\n",
              readCount - keptCount);
    platform::removeFile(workPath);
    return kPdtOk;
}

}  // namespace krv
