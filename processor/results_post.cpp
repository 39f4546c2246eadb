// Post-processing of a directory set: one row per processed upload (description lines
// into the list files, comment, disposition, move, database update, result lines),
// messages, the abort clean-up, DOWNLOAD.TXT, the process data file and the summary.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/fileutil.h"
#include "common/pdt.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/dropfile.h"
#include "processor/dupcheck.h"
#include "processor/dupdata.h"
#include "processor/hooks.h"
#include "processor/results.h"
#include "processor/results_lists.h"
#include "processor/results_move.h"
#include "processor/results_records.h"
#include "processor/room.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {

namespace {

constexpr std::uint8_t kDupCheckNone = 0;
constexpr std::uint8_t kDupCheckInternal = 1;
constexpr std::uint8_t kDupCheckZdcs = 2;
constexpr int kMaxFormatArchive = 10;

constexpr const char* kDoneMark = "\373";
constexpr int kCommentNotApplicable = -99;

bool modeIs(int modes) {
    return (runState().runMode & modes) != 0;
}

// The window of the post-processing, closed on every way out.
class PostWindow {
  public:
    PostWindow() {
        ui::Kit& kit = ui::Kit::instance();
        const bool online = runState().online();
        const ui::WindowSpec spec{.top = online ? 8 : 5,
                                  .left = 6,
                                  .bottom = online ? 18 : 23,
                                  .right = 73,
                                  .textAttr = 0x1F,
                                  .borderAttr = 0x1E};
        id_ = kit.open(spec);
        kit.borderText(" Post-Processing Files ", -1, 0x1E);
    }
    ~PostWindow() { ui::Kit::instance().close(id_); }
    PostWindow(const PostWindow&) = delete;
    PostWindow& operator=(const PostWindow&) = delete;

  private:
    ui::WindowId id_ = 0;
};

// The screen marks of one row, printed in column order once the row is done.
struct RowMarks {
    std::string description = "       - ";
    std::string comment = "         - ";
    std::string move = "     - ";
    std::string database;  // empty: no database column (no duplicate checking)
};

// A deferred upload keeps its name and place; no disposition applies to it.
void chooseDispositionOfDeferred(FileEntry& entry) {
    int notCounted = 0;
    chooseDisposition(entry, notCounted);
}

std::string fileNameWithExtension(const std::string& name, const std::string& ext) {
    return ext.empty() ? name : name + "." + ext;
}

// Whether the set leaves process data records.
bool recordsProcessData(const std::vector<FileEntry>& table) {
    if (modeIs(kModeBatch | kModeOverride)) return true;
    if (config().onlineTestMode == kSpeedSlow) return true;
    return runState().online() && !table.empty() && (table.front().entryFlags & kEntryPrivUser);
}

// Whether the row's members go into the duplication database.
bool addsToDatabase(const FileEntry& entry) {
    const ConfigRecord& cfg = config();
    return entry.passed() && entry.result != kResultNeverProcess &&
           (cfg.dupCheckMode == kDupCheckInternal ||
            (cfg.dupCheckMode == kDupCheckZdcs &&
             (modeIs(kModeBatch | kModeOverride) || cfg.onlineTestMode == kSpeedSlow)));
}

// A passed upload that stays in the source directory is only known as done through its
// process data record: once its members are in the database, a run that tested it again
// would take it for a duplicate of itself. Its record is therefore written before them;
// when that fails it is kept for a later run, and nothing goes into the database. true
// when the row may go on to the database.
bool recordBeforeDatabase(FileEntry& entry, bool recordsProcessData, RowMarks& marks) {
    if (!recordsProcessData || !addsToDatabase(entry) ||
        (entry.entryFlags & (kEntryMoved | kEntryDelete)))
        return true;
    const SetState& state = setState();
    errno = 0;
    std::vector<FileEntry> row{entry};
    if (appendProcessData(config().processDataFile, processDataRecords(row, 1, state.setIndex)) ==
        kPdtOk) {
        entry.recordWritten = true;
        return true;
    }
    entry.deferred = isRoomError(errno) ? "no room left to write its process data record"
                                        : "its process data record could not be written";
    platform::removeFile(dupDataFilePath(entry));
    marks.database = "      -";
    return false;
}

// The database step of a row. false: the update failed and the set ends at once.
bool updateDatabase(FileEntry& entry, RowMarks& marks) {
    const ConfigRecord& cfg = config();
    // The work file goes in every case, so that the node's work directory can be removed.
    std::string dupData = dupDataFilePath(entry);
    if (cfg.dupCheckMode == kDupCheckNone) {
        platform::removeFile(dupData);
        return true;
    }
    bool eligible = addsToDatabase(entry);
    bool ok = true;
    if (eligible) {
        SetState& state = setState();
        state.dupDataPath = dupData;
        state.dupDataFile = nullptr;
        ok = checkDuplicates(kDupUpdate, entry) == 0;
        state.dupDataPath.clear();
        marks.database = ok ? std::string("      ") + kDoneMark : "      X";
    } else {
        marks.database = "      -";
    }
    // Records that could not be added stay in their work file, so that they can still be.
    if (ok) platform::removeFile(dupData);
    return ok;
}

// The row of an upload kept for a later run: nothing listed, moved or recorded; its own
// description goes back into the source list, its member records are dropped (the next
// run counts them again).
void keepForLaterRun(FileEntry& entry, const ListStreams& streams, RowMarks& marks) {
    chooseDispositionOfDeferred(entry);
    if (!restoreDescription(entry, streams.source))
        logPrintf("   The description of '%s.%s' stays in %s\n", entry.name.c_str(),
                  entry.oldExt.c_str(), "the node's description work directory");
    platform::removeFile(dupDataFilePath(entry));
    if (config().dupCheckMode != kDupCheckNone) marks.database = "      -";
}

// Which list the row's description goes to and where the file moves.
struct Placement {
    FILE* list = nullptr;
    bool listChosen = false;
    std::string moveDir;
};

Placement placeEntry(const FileEntry& entry, const ListStreams& streams,
                     const std::vector<std::string>& lines) {
    const DirectorySet& set = setState().set;
    Placement place;
    if (!entry.passed()) {
        if (entry.entryFlags & kEntryDelete) return place;
        place.listChosen = true;
        place.list = streams.failure;
        place.moveDir = set.failDir;
    } else if (entry.marks & kMarkPrivateUpload) {
        place.listChosen = true;
        place.list = streams.source;
    } else if (!lines.empty()) {
        place.listChosen = true;
        place.list = streams.destination;
        place.moveDir = set.destDir;
    }
    return place;
}

void finishRow(const FileEntry& entry, const RowMarks& marks) {
    statusPrint("%s%s%s%s\n", marks.description.c_str(), marks.comment.c_str(), marks.move.c_str(),
                marks.database.c_str());
    writeResultLines(entry);
}

// Puts a passed upload that was moved back where it was (its description could not be
// listed there). true when it is back.
bool moveBack(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry) {
    const std::string name = fileNameWithExtension(entry.name, entry.newExt);
    if (platform::renameFile(moveDir + name, sourceDir + name) != 0) return false;
    entry.entryFlags &= ~static_cast<std::uint32_t>(kEntryMoved);
    return true;
}

// One row of the table. false: the row is done but the set is to fail (a step that the
// set cannot do without failed: the description, the database update).
bool postProcessEntry(FileEntry& entry, int& failureCounter, ListStreams& streams,
                      std::vector<std::string>& lines, bool recordsProcessData) {
    const ConfigRecord& cfg = config();
    const DirectorySet& set = setState().set;
    statusPrint(" %-8s    %-3s      %-3s  ", entry.name.c_str(), entry.oldExt.c_str(),
                entry.newExt.c_str());
    RowMarks marks;
    if (cfg.dupCheckMode == kDupCheckNone) marks.database.clear();
    if (entry.isDeferred()) {
        keepForLaterRun(entry, streams, marks);
        finishRow(entry, marks);
        return true;
    }
    if (buildDescription(lines, entry) != 0) {
        // Nothing has been done to the upload yet: it is kept as it is for the next run.
        entry.deferred = "its description could not be built";
        keepForLaterRun(entry, streams, marks);
        finishRow(entry, marks);
        return false;
    }
    // A failed upload is still under its old name; a passed one may have been repacked.
    const std::string onDisk = entry.passed() ? entry.newExt : entry.oldExt;

    if (entry.passed() && !cfg.descTcanFile.empty() && modeIs(kModeBatch | kModeUpload) &&
        !entry.privileged()) {
        applyDescriptionTcan(entry, lines);
        if (entry.result == kFailTcan) {
            chooseDisposition(entry, failureCounter);
            if (entry.entryFlags & kEntryRename) replaceListedExtension(lines, entry.newExt);
        }
    }
    if (runState().online() && entry.format <= kMaxFormatArchive)
        sendDisplayItem(DisplayItem::Description, entry.result != kFailTcan, "");

    Placement place = placeEntry(entry, streams, lines);

    if (entry.passed() && entry.result != kResultNeverProcess &&
        modeIs(kModeBatch | kModeOverride | kModeUpload | kModeAttach)) {
        int commented = commentArchive(entry, set.sourceDir, lines);
        marks.comment = commented == kCommentNotApplicable ? "        N/A"
                        : commented != 0                   ? "         X "
                                         : std::string("         ") + kDoneMark + " ";
    }

    if (!entry.passed() &&
        carryOutDisposition(set.sourceDir, entry, onDisk, place.moveDir) != kMoveDone) {
        // The upload is still there under its old name; its lines say so, and an upload
        // that could not be deleted keeps its description in the failure list.
        replaceListedExtension(lines, entry.newExt);
        if (!place.listChosen) {
            place.listChosen = true;
            place.list = streams.failure;
        }
    }

    bool stayed = false;
    if (!place.moveDir.empty()) {
        if (moveUpload(set.sourceDir, place.moveDir, entry) == kMoveDone) {
            marks.move = std::string("     ") + kDoneMark + " ";
        } else {
            marks.move = "     X ";
            stayed = true;
        }
    }

    // The description goes to the list of the directory the file is in: an upload that
    // could not be moved keeps its lines in the source list.
    if (place.listChosen) {
        FILE* list = stayed ? streams.source : place.list;
        errno = 0;
        if (!lines.empty() && writeListLines(list, lines) == 0) {
            marks.description = std::string("       ") + kDoneMark + " ";
        } else {
            marks.description = "       X ";
            if (isRoomError(errno))
                logPrintf("   No room left to list '%s.%s'\n", entry.name.c_str(),
                          entry.newExt.c_str());
            // A passed upload is not published without its description for want of room:
            // it goes back and waits for a run with room, unrecorded.
            if (!lines.empty() && entry.passed() && isRoomError(errno) &&
                (!(entry.entryFlags & kEntryMoved) ||
                 moveBack(set.sourceDir, place.moveDir, entry))) {
                entry.deferred = "no room left to write its description into the list";
                entry.notMoved.clear();
                marks.move = "     - ";
                chooseDispositionOfDeferred(entry);
                // Its own description was taken into the lines: they go back to the source
                // list where that list still has room, and the log says when it has not.
                if (list == streams.source || writeListLines(streams.source, lines) != 0)
                    logPrintf("   The description of '%s.%s' could not be kept in %s\n",
                              entry.name.c_str(), entry.oldExt.c_str(), set.sourceList.c_str());
                platform::removeFile(dupDataFilePath(entry));
                if (cfg.dupCheckMode != kDupCheckNone) marks.database = "      -";
                finishRow(entry, marks);
                return true;
            }
        }
    }

    if (!recordBeforeDatabase(entry, recordsProcessData, marks)) {
        finishRow(entry, marks);
        return false;
    }
    bool databaseOk = updateDatabase(entry, marks);
    finishRow(entry, marks);
    return databaseOk;
}

// The rows of a set whose lists could not be made ready: each upload is kept as it is
// for the next run, with its description where it was.
void keepAllForLaterRun(std::vector<FileEntry>& table, int filesDone, const ListStreams& streams,
                        bool listRebuilt, const char* why) {
    for (int i = 0; i < filesDone; ++i) {
        FileEntry& entry = table[static_cast<std::size_t>(i)];
        if (!entry.isDeferred()) entry.deferred = why;
        chooseDispositionOfDeferred(entry);
        // A source list that was not rebuilt still holds every description.
        if (listRebuilt)
            restoreDescription(entry, streams.source);
        else
            discardExtractedDescription(entry);
        platform::removeFile(dupDataFilePath(entry));
        writeResultLines(entry);
    }
}

void insertUploadMessages(const std::vector<FileEntry>& table,
                          const std::vector<std::string>& lines) {
    if (!modeIs(kModeUpload) || table.empty()) return;
    const FileEntry& first = table.front();
    if (first.marks & kMarkPrivateUpload) return;
    if (first.entryFlags & kEntryPreVerify) return;
    // An upload kept for a later run has no verdict to tell anyone yet.
    if (first.isDeferred()) return;
    if (onlineUser().localCall && !config().localUploadMessage) return;
    insertMessages(table, lines);
}

void printSummary(const std::vector<FileEntry>& table, int filesDone) {
    if (table.empty()) return;
    int passed = 0, failed = 0, kept = 0;
    for (int i = 0; i < filesDone; ++i) {
        const FileEntry& entry = table[static_cast<std::size_t>(i)];
        if (entry.isDeferred())
            ++kept;
        else if (entry.passed())
            ++passed;
        else
            ++failed;
    }
    statusPrint(
        "\n Files processed with no errors:     %d\n Files not processed due to errors:  %d",
        passed, failed);
    if (kept > 0) statusPrint("\n Files kept for a later run:         %d", kept);
    if (table.size() > 1) {
        logPrintf(
            "      Files processed with no errors:     %d\n"
            "      Files not processed due to errors:  %d\n",
            passed, failed);
        if (kept > 0) logPrintf("      Files kept for a later run:         %d\n", kept);
    }
}

}  // namespace

int postProcess(std::vector<FileEntry>& table, int filesDone, int& failureCounter) {
    const ConfigRecord& cfg = config();
    SetState& state = setState();
    if (filesDone < 0) filesDone = 0;
    if (filesDone > static_cast<int>(table.size())) filesDone = static_cast<int>(table.size());

    PostWindow window;
    statusPrint(" Filename  Old Ext  New Ext  Description  Comment  Move  Database\n");

    ListStreams streams;
    if (openListStreams(state.set, streams) != 0) {
        keepAllForLaterRun(table, filesDone, streams, false,
                           "the source description list could not be rebuilt");
        // The list still holds what the extraction copy left out: the copy goes.
        removeExtractionCopy();
        return -1;
    }
    if (modeIs(kModeBatch | kModeOverride) && !streams.complete()) {
        reportProblem(kSeverityError, "Can't open upload directory list files (set %d)",
                      state.setIndex);
        keepAllForLaterRun(table, filesDone, streams, true,
                           "the description lists of its set could not be opened");
        return -1;
    }

    // Every row is finished, also after one whose step failed; the set fails at the end.
    bool rowsOk = true;
    const bool records = recordsProcessData(table);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(cfg.maxDescLines > 0 ? cfg.maxDescLines : 0) + 5);
    for (int i = 0; i < filesDone; ++i) {
        if (!postProcessEntry(table[static_cast<std::size_t>(i)], failureCounter, streams, lines,
                              records))
            rowsOk = false;
    }
    statusPrint("\n");

    insertUploadMessages(table, lines);
    restoreAbortedDescriptions(table, filesDone, streams);
    streams.close();

    int passed = 0;
    for (int i = 0; i < filesDone; ++i)
        if (table[static_cast<std::size_t>(i)].passed()) ++passed;
    if (modeIs(kModeBatch | kModeOverride) && !cfg.downloadTxtFile.empty() && passed > 0) {
        statusPrint(" Updating DOWNLOAD.TXT file with new extensions...\n");
        updateDownloadTxt(table, static_cast<std::size_t>(filesDone));
    }

    if (records) {
        statusPrint(" Updating process data file...\n");
        // Files the sysop's abort left untouched are not recorded: the next run takes them.
        if (appendProcessData(cfg.processDataFile,
                              processDataRecords(table, filesDone, state.setIndex)) != kPdtOk)
            return -1;
    }

    printSummary(table, filesDone);
    sleepTicks(reportState().osIndex, reportState().pauseTicks);
    return rowsOk ? 0 : -1;
}

}  // namespace krv
