// Appending records to the duplication database's main file for the system manager.
#include "manager/dupdb_add_db.h"

#include <cerrno>
#include <cstring>

#include "common/config.h"
#include "common/dupdb_append.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgDupOpen = 0xE170;  // "s": the operation
constexpr const char* kMsgDupOpenText = "Can't open the duplication database (%s)";
// The lock of the first four bytes is waited for as long as krv2 waits for it.
constexpr int kLockTimeoutMs = 10000;
// Records buffered before a batch is written.
constexpr std::size_t kBatchRecords = 4096;

}  // namespace

DupDatabaseWriter::~DupDatabaseWriter() {
    if (stream_ != nullptr) close();
}

bool DupDatabaseWriter::open(const char* operation) {
    operation_ = operation;
    path_ = config().dupDatabase;
    if (path_.empty()) {
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, operation);
        return false;
    }
    // One attempt: while a krv2 node has the file open, it is not ours to change.
    stream_ = platform::openFile(path_, "rb+", platform::Share::Exclusive);
    if (stream_ == nullptr && errno == ENOENT)
        stream_ = platform::createNewFile(path_, "wb+", platform::Share::Exclusive);
    if (stream_ == nullptr) {
        noteOpenFailure(path_, errno);
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, operation);
        return false;
    }
    char signature[kDupHeaderSize] = {};
    const std::size_t got = std::fread(signature, 1, sizeof signature, stream_);
    if (got == sizeof signature &&
        std::memcmp(signature, kDupSignature.data(), kDupHeaderSize) != 0) {
        // Some other file under the database's name: appending would spoil it.
        std::fclose(stream_);
        stream_ = nullptr;
        reportProblem(kSeverityError, "'%s' is not a duplication database (%s)", path_.c_str(),
                      operation);
        return false;
    }
    if (std::ferror(stream_)) {
        std::fclose(stream_);
        stream_ = nullptr;
        reportMessage(kSeverityError, kMsgDupOpen, "s", kMsgDupOpenText, operation);
        return false;
    }
    // A new (or empty) file gets its signature at once.
    bool complete = false;
    std::int64_t at = 0;
    appendDupRecords(stream_, std::string(), complete, at);
    if (!complete) {
        std::fclose(stream_);
        stream_ = nullptr;
        reportProblem(kSeverityError, "Can't write to main database file (%s)", operation);
        return false;
    }
    return true;
}

bool DupDatabaseWriter::add(const DupRecord& record) {
    if (failed_ || stream_ == nullptr) return false;
    // A CRC that no listing gave would match every other such file.
    if (record.crc == 0) return true;
    encodeDupRecord(record, buffer_);
    if (buffer_.size() >= kBatchRecords * kDupRecordSize) return flush();
    return true;
}

bool DupDatabaseWriter::flush() {
    if (failed_ || stream_ == nullptr) return false;
    if (buffer_.empty()) return true;
    std::fseek(stream_, 0, SEEK_SET);
    if (platform::lockRange(stream_, 0, kDupHeaderSize, kLockTimeoutMs) != 0) {
        reportProblem(kSeverityError, "Can't lock main database file (%s)", operation_.c_str());
        failed_ = true;
        return false;
    }
    bool complete = false;
    std::int64_t at = 0;
    written_ += appendDupRecords(stream_, buffer_, complete, at);
    std::fflush(stream_);
    std::fseek(stream_, 0, SEEK_SET);
    platform::unlockRange(stream_, 0, kDupHeaderSize);
    buffer_.clear();
    if (!complete) {
        reportProblem(kSeverityError, "Can't write to main database file (%s)", operation_.c_str());
        failed_ = true;
        return false;
    }
    return true;
}

bool DupDatabaseWriter::close() {
    if (stream_ == nullptr) return !failed_;
    bool ok = flush();
    if (platform::syncStream(stream_) != 0) ok = false;
    if (std::fclose(stream_) != 0) ok = false;
    stream_ = nullptr;
    if (!ok && !failed_) {
        reportProblem(kSeverityError, "Can't write to main database file (%s)", operation_.c_str());
        failed_ = true;
    }
    return ok && !failed_;
}

}  // namespace krv
