// Dispositions and moves of uploads.
#include "processor/results_move.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "platform/fileops.h"
#include "processor/results.h"
#include "processor/results_lists.h"
#include "processor/room.h"

namespace krv {

namespace {

// Variants of a taken failure name: the tag's first two letters and 1..9, then its
// first letter and 10..99.
constexpr int kLastVariant = 99;

// Plain concatenation, so `dir` must already end in its separator: "/up/", GAME and ZIP give
// "/up/GAME.ZIP". An empty extension adds no dot.
std::string filePath(const std::string& dir, const FileEntry& entry, const std::string& ext) {
    std::string path = dir + entry.name;
    if (!ext.empty()) path += "." + ext;
    return path;
}

// A disposition that could not be carried out leaves the upload untouched.
void fallBackToKeep(FileEntry& entry, const std::string& onDisk) {
    // The delete flag must go as well: processDataRecords skips an entry that carries it, and the
    // file still there would leave no record.
    entry.entryFlags &= ~(kEntryRename | kEntryDelete);
    entry.entryFlags |= kEntryKeep;
    entry.newExt = onDisk;
}

// The digits replace the tail of a three-character extension: for tag "BAD", 7 keeps two letters
// (BA7) and 42 keeps one (B42). A shorter tag is used as far as it goes, so "A" with 1 gives "A1".
std::string tagVariant(const std::string& tag, int number) {
    const std::string digits = std::to_string(number);
    const std::size_t keep = digits.size() < 3 ? 3 - digits.size() : 0;
    return tag.substr(0, std::min(keep, tag.size())) + digits;
}

// The move directory counts too, because the file moves there next under the same name and a clash
// would stop that move. An empty `moveDir` means no move follows.
bool nameTaken(const std::string& sourceDir, const std::string& moveDir, const FileEntry& entry,
               const std::string& ext) {
    if (platform::fileExists(filePath(sourceDir, entry, ext))) return true;
    return !moveDir.empty() && platform::fileExists(filePath(moveDir, entry, ext));
}

// Renames the upload to its failure name, or to the first free variant of it.
bool renameToFreeName(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry,
                      const std::string& upload) {
    const std::string tag = entry.newExt;
    // Number 0 stands for the tag itself, so up to 100 names are tried in all.
    for (int number = 0; number <= kLastVariant; ++number) {
        const std::string ext = number == 0 ? tag : tagVariant(tag, number);
        if (nameTaken(sourceDir, moveDir, entry, ext)) continue;
        if (platform::renameFile(upload, filePath(sourceDir, entry, ext)) != 0) {
            // Taken since the look (another node): try the next one.
            if (errno == EEXIST) continue;
            // Other errors would not go away with another name, so the search ends with
            // `entry.newExt` still unchanged.
            return false;
        }
        if (number != 0)
            logPrintf("   %s.%s is taken: '%s.%s' renamed to %s.%s instead\n", entry.name.c_str(),
                      tag.c_str(), entry.name.c_str(), entry.oldExt.c_str(), entry.name.c_str(),
                      ext.c_str());
        // Set only once the rename has succeeded; moveUpload and the process data record build the
        // file's name from it.
        entry.newExt = ext;
        return true;
    }
    // With every name taken, errno holds whatever the last check left, so the clash is stated
    // explicitly.
    errno = EEXIST;
    return false;
}

}  // namespace

std::string moveFailureText(int error, const std::string& moveDir) {
    const char* why;
    switch (error) {
        case EEXIST:
            why = "a file of that name is already in";
            break;
        case ENOENT:
        case ENOTDIR:
            why = "there is no directory";
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            why = "no file can be written into";
            break;
        default:
            // Room errors are recognised by a function and so cannot be case labels. Any other
            // error gives the system's text first, then the directory.
            if (isRoomError(error)) {
                why = "no room left on the disk of";
                break;
            }
            return std::string(std::strerror(error)) + ": " + moveDir;
    }
    return std::string(why) + " " + moveDir;
}

int carryOutDisposition(const std::string& sourceDir, FileEntry& entry, const std::string& onDisk,
                        const std::string& moveDir) {
    // Counts as done although nothing was carried out, so the caller sees no failure.
    if (entry.isDeferred()) {
        fallBackToKeep(entry, onDisk);
        return kMoveDone;
    }
    std::string upload = filePath(sourceDir, entry, onDisk);
    if (entry.entryFlags & kEntryRename) {
        std::string renamed = filePath(sourceDir, entry, entry.newExt);
        // The upload already bears its failure name. Without this test nameTaken would find the
        // upload itself and rename it to a needless variant.
        if (renamed == upload) return kMoveDone;
        if (!renameToFreeName(sourceDir, moveDir, entry, upload)) {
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
        // `newExt` may still hold something other than the name on disk, and the later move and
        // record rely on it.
        entry.newExt = onDisk;
    }
    return kMoveDone;
}

// A move into the directory the file is already in fails as a clash, which keeps the
// file and its process data record: it is never marked as moved away.
int moveUpload(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry) {
    // `newExt` must name the file as it is on disk, so for a failed upload carryOutDisposition has
    // to run first.
    std::string from = filePath(sourceDir, entry, entry.newExt);
    std::string to = filePath(moveDir, entry, entry.newExt);
    if (platform::renameFile(from, to) != 0) {
        // Saved at once, since reporting may change errno before the text is made.
        const int error = errno;
        reportProblem(kSeverityError, "Can't move '%s' to '%s'", from.c_str(), to.c_str());
        // A non-empty `notMoved` makes processDataRecords set kPdtAwaitingMove, which is how
        // movePendingUploads finds the upload in a later run.
        entry.notMoved = moveFailureText(error, moveDir);
        return kMoveFailed;
    }
    entry.entryFlags |= kEntryMoved;
    return kMoveDone;
}

void movePendingUploads(const std::vector<ProcessDataRecord>& done, const DirectorySet& set,
                        int setIndex) {
    for (const ProcessDataRecord& record : done) {
        // Set indexes must match because the directories and lists used below belong to this one
        // set.
        if (!(record.flags & kPdtAwaitingMove) || record.set != setIndex) continue;
        const std::string from = set.sourceDir + record.name;
        if (!platform::fileExists(from)) continue;  // gone: the pack drops its record
        const bool failed = (record.flags & kPdtFailed) != 0;
        const std::string& moveDir = failed ? set.failDir : set.destDir;
        if (moveDir.empty()) continue;  // the set no longer moves such uploads
        const std::string to = moveDir + record.name;
        if (platform::renameFile(from, to) != 0) {
            logPrintf("      Still not moved '%s' (%s): a later run tries again\n",
                      record.name.c_str(), moveFailureText(errno, moveDir).c_str());
            continue;
        }
        logPrintf("      Moved '%s' to %s (processed by an earlier run)\n", record.name.c_str(),
                  moveDir.c_str());
        const std::string& toList = failed ? set.failList : set.destList;
        // Reached only after the file has moved, so a failed move leaves the description in the
        // source list. When both directories share one list, the entry is already in the right
        // place.
        if (!set.sourceList.empty() && !toList.empty() && toList != set.sourceList)
            moveListedEntry(set.sourceList, toList, record.name);
    }
}

}  // namespace krv
