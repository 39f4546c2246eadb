// Archive comments.
#include "processor/comments.h"

#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "common/runner.h"
#include "common/templates.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/descriptions.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"

namespace krv {

namespace {

constexpr int kMaxFormatArchive = 10;

std::string nodeName(const char* prefix) {
    char node[8];
    std::snprintf(node, sizeof node, "%04hX", static_cast<unsigned short>(runState().workNode));
    return std::string(prefix) + node;
}

std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir;
}

// Our work files live only in the board's own work directories, named by full paths: a
// relative one would name a place below whatever directory the run is in, an upload's
// own among them.
bool fullPath(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

int slotOf(const FileEntry& entry) {
    if (entry.result >= 0 && entry.result < kArchiverSlots) return entry.result;
    if (entry.result == kResultKept) return entry.format;
    return -1;
}

// Fills the comment work file from the template. 0, kCommentNoTemplate or
// kCommentNoWorkFile (reported).
int writeComment(const FileEntry& entry, const std::string& path,
                 const std::vector<std::string>& descLines) {
    const std::string& templatePath = config().commentTemplate;
    FILE* in = openWithRetry(templatePath, "rt", platform::Share::DenyWrite);
    if (in == nullptr) {
        reportMessage(kSeverityError, kMsgTemplateOpen, "ss", kMsgTemplateOpenText, "comment",
                      templatePath.c_str());
        return kCommentNoTemplate;
    }
    FILE* out =
        fullPath(path) ? platform::openFile(path, "wt", platform::Share::Exclusive) : nullptr;
    if (out == nullptr) {
        std::fclose(in);
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "comment");
        return kCommentNoWorkFile;
    }
    bool written = true;
    std::string line;
    while (readUntrustedLine(in, line, kDescListLineMax)) {
        if (line.find("@DESC@") != std::string::npos) {
            for (const std::string& desc : descLines)
                written = written && std::fputs(desc.c_str(), out) >= 0;
            continue;
        }
        line += "\n";
        translateEntryTemplate(&entry, line, false);
        written = written && std::fputs(line.c_str(), out) >= 0;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) written = false;
    if (!written) {
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "comment");
        return kCommentNoWorkFile;
    }
    return 0;
}

// The node's own directory for the commented copy, fresh and empty; "" when it cannot
// be made.
std::string freshWorkDir() {
    if (!fullPath(config().archiveWorkDir)) return "";
    const std::string base = withSlash(platform::resolvePath(config().archiveWorkDir));
    const std::string dir = base + nodeName("$CMT");
    // A comment cut short while the commented copy took the upload's place left the
    // upload itself there, under the aside name: that directory stays for the sysop.
    if (platform::fileExists(dir + "/" + nodeName("$") + ".kro")) {
        logPrintf("   Work directory %s holds an upload kept from an interrupted comment\n",
                  dir.c_str());
        return "";
    }
    if (platform::isDirectory(dir) && platform::removeDirectoryTree(dir) != 0) return "";
    if (platform::makeDirectory(dir) != 0 || !platform::isEmptyDirectory(dir)) return "";
    return withSlash(dir);
}

}  // namespace

int commentArchive(FileEntry& entry, const std::string& directory,
                   std::vector<std::string>& descLines) {
    const ConfigRecord& cfg = config();
    const int slot = slotOf(entry);
    if (entry.format > kMaxFormatArchive || slot < 0 || slot >= kArchiverSlots)
        return kCommentNotDone;
    const auto index = static_cast<std::size_t>(slot);
    const std::string& commandText = cfg.archiverComment[index];
    if (commandText.empty() || cfg.commentTemplate.empty()) return kCommentNotDone;

    const std::string commentFile = cfg.dataWorkDir + nodeName("$CMT");
    const int written = writeComment(entry, commentFile, descLines);
    if (written != 0) {
        platform::removeFile(commentFile);
        entry.marks |= kMarkCommentFailed;
        return written;
    }

    const std::string name = entry.newExt.empty() ? entry.name : entry.name + "." + entry.newExt;
    const std::string archive = platform::resolvePath(directory + name);
    int result = kCommentNotInPlace;
    const std::string work = freshWorkDir();
    const std::string copy = work + name;
    bool keepWork = false;
    if (work.empty()) {
        logPrintf("   No work directory to comment %s in\n", archive.c_str());
    } else if (copyFile(archive, copy) != 0) {
        logPrintf("   %s could not be copied to be commented\n", archive.c_str());
    } else {
        const CommandArgs& prepared = cfg.archiverCommentArgs[index];
        const CommandArgs command = prepared.empty() ? tokenizeCommand(commandText) : prepared;
        const RunCommand filled =
            substituteTokens(command.words, {{"@ARC@", platform::resolvePath(copy)},
                                             {"@COMMENT@", platform::resolvePath(commentFile)}});
        // Redirection needs the command interpreter; every inserted path is quoted there.
        const bool direct = commandText.find('<') == std::string::npos;
        const std::string before = platform::currentDirectory();
        const int expected = cfg.archiverErrorlevel[index];
        if (platform::setCurrentDirectory(work) == 0) {
            result = runProgram(filled, expected, cfg.archiverWindow[index] != 0, direct,
                                " Commenting Archive ");
            platform::setCurrentDirectory(before);
        } else {
            logPrintf("   Work directory %s could not be entered\n", work.c_str());
        }
        platform::DosStamp stamp;
        const bool haveStamp = runState().retainDate && platform::getFileStamp(archive, stamp);
        if (result == expected) {
            // The commented copy takes the upload's place; the upload is never given up
            // before it is.
            const pipeline::Replaced replaced = pipeline::replaceArchive(
                copy, archive, archive, work + nodeName("$") + ".kro", keepWork);
            if (replaced != pipeline::Replaced::Done) {
                result = kCommentNotInPlace;
            } else {
                // The upload keeps its own date when the run was asked to.
                if (haveStamp) platform::setFileStamp(archive, stamp);
                // The comment made the archive bigger: the list names its size now.
                const std::int64_t oldSize = entry.newSize;
                const std::int64_t size = platform::fileSize(archive);
                if (size >= 0) entry.newSize = size;
                refreshListedSize(descLines, entry, oldSize);
            }
        }
    }
    if (result != cfg.archiverErrorlevel[index]) entry.marks |= kMarkCommentFailed;
    if (!work.empty()) {
        if (keepWork)
            logPrintf("   Work directory %s keeps the upload; it is not removed\n", work.c_str());
        else
            platform::removeDirectoryTree(work.substr(0, work.size() - 1));
    }
    platform::removeFile(commentFile);
    return result;
}

}  // namespace krv
