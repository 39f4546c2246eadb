// Dispositions and moves of uploads.
#include "processor/results_move.h"

#include "common/report.h"
#include "platform/fileops.h"

namespace krv {

namespace {

std::string filePath(const std::string& dir, const FileEntry& entry, const std::string& ext) {
    std::string path = dir + entry.name;
    if (!ext.empty()) path += "." + ext;
    return path;
}

// A disposition that could not be carried out leaves the upload untouched.
void fallBackToKeep(FileEntry& entry, const std::string& onDisk) {
    entry.entryFlags &= ~(kEntryRename | kEntryDelete);
    entry.entryFlags |= kEntryKeep;
    entry.newExt = onDisk;
}

}  // namespace

int carryOutDisposition(const std::string& sourceDir, FileEntry& entry, const std::string& onDisk) {
    std::string upload = filePath(sourceDir, entry, onDisk);
    if (entry.entryFlags & kEntryRename) {
        std::string renamed = filePath(sourceDir, entry, entry.newExt);
        if (renamed == upload) return kMoveDone;
        if (platform::renameFile(upload, renamed) != 0) {
            reportProblem(kSeverityError, "Can't rename '%s' to '%s'", upload.c_str(),
                          renamed.c_str());
            fallBackToKeep(entry, onDisk);
            return kMoveFailed;
        }
    } else if (entry.entryFlags & kEntryDelete) {
        if (platform::removeFile(upload) != 0) {
            reportProblem(kSeverityError, "Can't delete '%s'", upload.c_str());
            fallBackToKeep(entry, onDisk);
            return kMoveFailed;
        }
    } else {
        entry.newExt = onDisk;
    }
    return kMoveDone;
}

// A move into the directory the file is already in fails as a clash, which keeps the
// file and its process data record: it is never marked as moved away.
int moveUpload(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry) {
    std::string from = filePath(sourceDir, entry, entry.newExt);
    std::string to = filePath(moveDir, entry, entry.newExt);
    if (platform::renameFile(from, to) != 0) {
        reportProblem(kSeverityError, "Can't move '%s' to '%s'", from.c_str(), to.c_str());
        return kMoveFailed;
    }
    entry.entryFlags |= kEntryMoved;
    return kMoveDone;
}

}  // namespace krv
