// Main-menu item B: the upload directory sets. Unlike the other forms this editor works
// on the file itself: it reads the sets, lets the sysop edit one, checks them all and
// writes the file at once. The record before the sets is written back as the file holds
// it, so that edits of other forms still in memory are left to the save at the end.
#include <cerrno>
#include <cstdio>

#include "common/config.h"
#include "common/dirsets.h"
#include "common/report.h"
#include "manager/editors.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/replace.h"
#include "ui/help.h"
#include "ui/kit.h"
#include "ui/msgfile.h"
#include "ui/picklist.h"

namespace krv {

namespace {

constexpr std::uint16_t kHelpDirectorySets = 0x0200;
constexpr int kPathChars = 30;  // a str31 field

constexpr std::uint16_t kMsgNoSourceDir = 0xE120;  // "s"
constexpr const char* kMsgNoSourceDirText = "Can't change to the source directory '%s'";
constexpr std::uint16_t kMsgNoSourceList = 0xE121;  // "s"
constexpr const char* kMsgNoSourceListText = "The source description list '%s' does not exist";
constexpr std::uint16_t kMsgNoDestDir = 0xE122;  // "s"
constexpr const char* kMsgNoDestDirText = "Can't change to the destination directory '%s'";
constexpr std::uint16_t kMsgNoDestList = 0xE123;  // "s"
constexpr const char* kMsgNoDestListText = "The destination description list '%s' does not exist";
constexpr std::uint16_t kMsgNoFailDir = 0xE124;  // "s"
constexpr const char* kMsgNoFailDirText = "Can't change to the failure directory '%s'";
constexpr std::uint16_t kMsgNoFailList = 0xE125;  // "s"
constexpr const char* kMsgNoFailListText = "The failure description list '%s' does not exist";
constexpr std::uint16_t kMsgSourceIsDest = 0xE126;
constexpr const char* kMsgSourceIsDestText = "The source and destination directories are the same";
constexpr std::uint16_t kMsgSourceListIsDestList = 0xE127;
constexpr const char* kMsgSourceListIsDestListText =
    "The source and destination description lists are the same";
constexpr std::uint16_t kMsgSourceIsFail = 0xE128;
constexpr const char* kMsgSourceIsFailText = "The source and failure directories are the same";
constexpr std::uint16_t kMsgSourceListIsFailList = 0xE129;
constexpr const char* kMsgSourceListIsFailListText =
    "The source and failure description lists are the same";
constexpr std::uint16_t kMsgTotalLimit = 0xE12A;
constexpr const char* kMsgTotalLimitText = "The total duplication limit must not exceed 100 %%";
constexpr std::uint16_t kMsgExecLimit = 0xE12B;
constexpr const char* kMsgExecLimitText = "The executable duplication limit must not exceed 100 %%";
// The warning about renumbered sets, two lines.
constexpr std::uint16_t kMsgRenumbered1 = 0xE12E;
constexpr const char* kMsgRenumbered1Text = "Directory sets have moved to other numbers.";
constexpr std::uint16_t kMsgRenumbered2 = 0xE12F;
constexpr const char* kMsgRenumbered2Text =
    "Set numbers kept in the process data file no longer match.";
constexpr std::uint16_t kMsgPathTooLong = 0xE140;  // "s"
constexpr const char* kMsgPathTooLongText =
    "'%s' does not fit in 30 characters with its trailing '/'; the sets were not written";
constexpr std::uint16_t kMsgChangedMeanwhile = 0xE141;
constexpr const char* kMsgChangedMeanwhileText =
    "Another program changed the directory sets meanwhile; the sets were not written";
constexpr std::uint16_t kMsgConferenceTooLarge = 0xE142;  // "l"
constexpr const char* kMsgConferenceTooLargeText =
    "Conference number %ld is too large (at most 65534); the set keeps its conference";
constexpr std::uint16_t kMsgRetryWrite = 0xE143;
constexpr const char* kMsgRetryWriteText = "The configuration file is in use. Try again (Y/N)? ";
constexpr std::uint16_t kMsgDirSetsKept = 0xE144;
constexpr const char* kMsgDirSetsKeptText = "The directory sets were not written";
constexpr std::uint16_t kMsgFileInUse = 0xE145;
constexpr const char* kMsgFileInUseText =
    "The configuration file is in use by another program (a krv2 run); the directory sets "
    "were not written";

constexpr std::uint8_t kQuestionAttr = 0x1F;
constexpr std::uint8_t kQuestionBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

// The configuration file as read: the record's bytes and every whole set behind it.
struct StoredFile {
    std::vector<std::uint8_t> record;
    std::vector<DirectorySet> sets;
};

bool readStored(FILE* stream, StoredFile& file) {
    // A record cut short (a save stopped by a full disk) reads as zero past its end.
    file.record.assign(kConfigRecordSize, 0);
    std::rewind(stream);
    if (std::fread(file.record.data(), 1, file.record.size(), stream) < file.record.size() &&
        std::ferror(stream))
        return false;
    return readDirectorySets(stream, file.sets) == kDirSetsOk;
}

// Opens for reading with deny-write sharing, once, as krv2 does.
bool loadStored(const std::string& path, StoredFile& file) {
    FILE* in = platform::openFile(path, "rb", platform::Share::DenyWrite);
    if (in == nullptr) {
        noteOpenFailure(path, errno);
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "read");
        return false;
    }
    const bool ok = readStored(in, file);
    std::fclose(in);
    if (!ok) reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "read");
    return ok;
}

bool sameSets(const std::vector<DirectorySet>& a, const std::vector<DirectorySet>& b) {
    if (a.size() != b.size()) return false;
    std::uint8_t x[kDirectorySetSize], y[kDirectorySetSize];
    for (std::size_t i = 0; i < a.size(); ++i) {
        encodeDirectorySet(a[i], x);
        encodeDirectorySet(b[i], y);
        if (!std::equal(x, x + kDirectorySetSize, y)) return false;
    }
    return true;
}

// A directory can be changed to: tried, and the way back taken at once.
bool canChangeTo(const std::string& dir) {
    if (dir.empty()) return false;
    const int back = platform::holdCurrentDirectory();
    const bool ok = platform::setCurrentDirectory(dir) == 0;
    if (back >= 0) {
        platform::returnToDirectory(back);
        platform::releaseDirectory(back);
    } else if (!managerState().startDir.empty()) {
        platform::setCurrentDirectory(managerState().startDir);
    }
    return ok;
}

// One warning box (logged, beeped unless quiet, paused) holding both lines.
void warnRenumbered() {
    const std::string first = ui::messageFormat(kMsgRenumbered1, "", kMsgRenumbered1Text);
    const std::string second = ui::messageFormat(kMsgRenumbered2, "", kMsgRenumbered2Text);
    reportProblem(kSeverityWarning, "%s %s", first.c_str(), second.c_str());
}

void checkSets(const std::vector<DirectorySet>& sets) {
    for (const DirectorySet& set : sets) {
        if (!canChangeTo(set.sourceDir))
            reportMessage(kSeverityError, kMsgNoSourceDir, "s", kMsgNoSourceDirText,
                          set.sourceDir.c_str());
        if (!platform::fileExists(set.sourceList))
            reportMessage(kSeverityError, kMsgNoSourceList, "s", kMsgNoSourceListText,
                          set.sourceList.c_str());
        if (!set.destDir.empty() && !canChangeTo(set.destDir))
            reportMessage(kSeverityWarning, kMsgNoDestDir, "s", kMsgNoDestDirText,
                          set.destDir.c_str());
        if (!set.destList.empty() && !platform::fileExists(set.destList))
            reportMessage(kSeverityWarning, kMsgNoDestList, "s", kMsgNoDestListText,
                          set.destList.c_str());
        if (!set.failDir.empty() && !canChangeTo(set.failDir))
            reportMessage(kSeverityWarning, kMsgNoFailDir, "s", kMsgNoFailDirText,
                          set.failDir.c_str());
        if (!set.failList.empty() && !platform::fileExists(set.failList))
            reportMessage(kSeverityWarning, kMsgNoFailList, "s", kMsgNoFailListText,
                          set.failList.c_str());
        // A directory typed once with and once without its '/' is still the same one.
        if (withTrailingSlash(set.sourceDir) == withTrailingSlash(set.destDir))
            reportMessage(kSeverityError, kMsgSourceIsDest, "", kMsgSourceIsDestText);
        if (!set.sourceList.empty() && set.sourceList == set.destList)
            reportMessage(kSeverityError, kMsgSourceListIsDestList, "",
                          kMsgSourceListIsDestListText);
        if (withTrailingSlash(set.sourceDir) == withTrailingSlash(set.failDir))
            reportMessage(kSeverityError, kMsgSourceIsFail, "", kMsgSourceIsFailText);
        if (!set.sourceList.empty() && set.sourceList == set.failList)
            reportMessage(kSeverityError, kMsgSourceListIsFailList, "",
                          kMsgSourceListIsFailListText);
        if (set.totalDupLimit > 100)
            reportMessage(kSeverityError, kMsgTotalLimit, "", kMsgTotalLimitText);
        if (set.execDupLimit > 100)
            reportMessage(kSeverityError, kMsgExecLimit, "", kMsgExecLimitText);
    }
}

// The edit buffers of one set, as the form shows them.
struct SetTexts {
    std::string paths[6];
    std::string total, exec, age, assign, conference;
};

std::string DirectorySet::*const kPathFields[6] = {
    &DirectorySet::sourceDir, &DirectorySet::sourceList, &DirectorySet::destDir,
    &DirectorySet::destList,  &DirectorySet::failDir,    &DirectorySet::failList,
};
constexpr bool kIsDirectory[6] = {true, false, true, false, true, false};

SetTexts setTexts(const DirectorySet& set) {
    SetTexts t;
    for (int i = 0; i < 6; ++i) t.paths[i] = set.*kPathFields[i];
    t.total = numberText(set.totalDupLimit);
    t.exec = numberText(set.execDupLimit);
    t.age = numberText(set.ageLimit);
    const bool none = set.conference == kNoConference;
    t.assign = none ? "N" : "Y";
    t.conference = none ? "" : numberText(set.conference);
    return t;
}

void storeTexts(const SetTexts& t, DirectorySet& set) {
    for (int i = 0; i < 6; ++i) set.*kPathFields[i] = t.paths[i];
    set.totalDupLimit = static_cast<std::int16_t>(textNumber(t.total));
    set.execDupLimit = static_cast<std::int16_t>(textNumber(t.exec));
    set.ageLimit = static_cast<std::int16_t>(textNumber(t.age));
    if (t.assign.empty() || (t.assign[0] != 'Y' && t.assign[0] != 'y')) {
        set.conference = kNoConference;
        return;
    }
    const std::int64_t number = textNumber(t.conference);
    if (number >= kNoConference) {
        // 65535 is "none", and more does not fit: neither may stand for a conference.
        reportMessage(kSeverityError, kMsgConferenceTooLarge, "l", kMsgConferenceTooLargeText,
                      static_cast<long>(number));
        return;
    }
    set.conference = static_cast<std::uint16_t>(number);
}

std::vector<ui::FormField> setFields(SetTexts& t) {
    const std::string path(kPathChars, 'F');
    using ui::EntryKind;
    return {
        {"Source subdirectory", 0, 1, &t.paths[0], 0, 37, path, EntryKind::Plain, 0x0201, true},
        {"Source description list file", 1, 1, &t.paths[1], 1, 37, path, EntryKind::File, 0x0202,
         true},
        {"Destination subdirectory", 2, 1, &t.paths[2], 2, 37, path, EntryKind::Plain, 0x0203,
         true},
        {"Destination description list file", 3, 1, &t.paths[3], 3, 37, path, EntryKind::File,
         0x0204, true},
        {"Failure subdirectory", 4, 1, &t.paths[4], 4, 37, path, EntryKind::Plain, 0x0205, true},
        {"Failure description list file", 5, 1, &t.paths[5], 5, 37, path, EntryKind::File, 0x0206,
         true},
        {"Duplication limits:  Total  (%)", 6, 1, &t.total, 6, 37, "###", EntryKind::Plain, 0x0207,
         false},
        {"Executable  (%)", 6, 43, &t.exec, 6, 62, "###", EntryKind::Plain, 0x0208, false},
        {"Age limit  (months)", 7, 1, &t.age, 7, 37, "##", EntryKind::Plain, 0x0209, false},
        {"Assign conference number  (Yes/No)", 8, 1, &t.assign, 8, 37, "Y", EntryKind::Plain,
         0x020A, true},
        {"Conference number", 8, 43, &t.conference, 8, 62, "#####", EntryKind::Plain, 0x020B,
         false},
    };
}

// Replaces the file with the record it holds now and `sets`, provided the sets it holds
// are still `expected` (those the edit started from). Holds the file exclusively from the
// read to the rename. true when written; otherwise reported, and the file is as it was.
bool writeSets(const std::string& path, const std::vector<DirectorySet>& expected,
               const std::vector<DirectorySet>& sets) {
    FILE* held = nullptr;
    for (;;) {
        held = platform::openForReplace(path, 0);
        if (held != nullptr) break;
        const int error = errno;
        if (!platform::isOpenElsewhere(path)) {
            noteOpenFailure(path, error);
            reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "write");
            reportMessage(kSeverityWarning, kMsgDirSetsKept, "", kMsgDirSetsKeptText);
            return false;
        }
        // Held by a reader: a krv2 run lets it go when its processing ends.
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "write");
        if (!askTryAgainWhileHeld()) {
            reportMessage(kSeverityWarning, kMsgFileInUse, "", kMsgFileInUseText);
            return false;
        }
    }
    StoredFile now;
    if (!readStored(held, now)) {
        std::fclose(held);
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "read");
        return false;
    }
    if (!sameSets(now.sets, expected)) {
        std::fclose(held);
        reportMessage(kSeverityError, kMsgChangedMeanwhile, "", kMsgChangedMeanwhileText);
        return false;
    }
    const int rc = replaceConfigFile(path, configFileImage(now.record, sets), held);
    const int error = errno;
    std::fclose(held);
    if (rc != kDirSetsOk) {
        noteOpenFailure(path, error);
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "write");
        reportMessage(kSeverityWarning, kMsgDirSetsKept, "", kMsgDirSetsKeptText);
        return false;
    }
    logPrintf("   Directory sets written: %d\n", static_cast<int>(sets.size()));
    return true;
}

}  // namespace

bool askTryAgainWhileHeld() {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId box = kit.open(
        {12, 4, 14, 75, ui::kBorderDouble, kQuestionAttr, kQuestionBorderAttr, kShadowAttr});
    kit.print(" " + ui::messageFormat(kMsgRetryWrite, "", kMsgRetryWriteText));
    kit.refresh();
    const ui::YesNo answer = ui::readYesNo();
    if (answer == ui::YesNo::Yes) kit.print("Y");
    if (answer == ui::YesNo::No) kit.print("N");
    if (box != 0) kit.close(box);
    return answer == ui::YesNo::Yes;
}

std::vector<std::string> directorySetEntries(const std::vector<DirectorySet>& table) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kMaxDirectorySets); ++i) {
        const bool used = i < table.size() && !table[i].sourceDir.empty();
        char text[48];
        std::snprintf(text, sizeof text, "  %3d - %-30.30s  ", static_cast<int>(i + 1),
                      used ? table[i].sourceDir.c_str() : "Unused");
        entries.emplace_back(text);
    }
    return entries;
}

void editDirectorySets() {
    ui::setHelpCategory(kHelpDirectorySets);
    const std::string path = managerState().configPath;
    StoredFile first;
    if (!loadStored(path, first)) return;
    // The sets the editor shows; a file holding more keeps those behind them as they are.
    std::vector<DirectorySet> table(
        first.sets.begin(),
        first.sets.begin() + std::min<std::size_t>(first.sets.size(), kMaxDirectorySets));
    const std::vector<DirectorySet> beyond(first.sets.begin() + table.size(), first.sets.end());
    table.resize(kMaxDirectorySets);

    ui::ListSpec list;
    list.window = formWindow(8, 19, 19, 60);
    list.help = kHelpDirectorySets;
    const int s = ui::pickList(list, directorySetEntries(table));
    if (s == ui::kListAbandoned) return;

    SetTexts texts = setTexts(table[static_cast<std::size_t>(s)]);
    char title[32];
    std::snprintf(title, sizeof title, " Directory %d ", s + 1);
    if (!runEditingForm(formWindow(8, 4, 18, 73), title, setFields(texts))) return;
    storeTexts(texts, table[static_cast<std::size_t>(s)]);

    // Removing a set (its source directory emptied) moves the sets behind it up.
    std::vector<DirectorySet> sets;
    for (const DirectorySet& set : table)
        if (!set.sourceDir.empty()) sets.push_back(set);
    sets.insert(sets.end(), beyond.begin(), beyond.end());

    // Stored with their trailing '/', which must fit: a path is never cut.
    std::vector<DirectorySet> stored = sets;
    for (DirectorySet& set : stored) {
        for (int i = 0; i < 6; ++i) {
            std::string& value = set.*kPathFields[i];
            if (kIsDirectory[i]) value = withTrailingSlash(value);
            if (value.size() > static_cast<std::size_t>(kPathChars)) {
                reportMessage(kSeverityError, kMsgPathTooLong, "s", kMsgPathTooLongText,
                              value.c_str());
                return;
            }
        }
    }

    StoredFile second;
    if (!loadStored(path, second)) return;
    if (!sameSets(second.sets, first.sets)) {
        reportMessage(kSeverityError, kMsgChangedMeanwhile, "", kMsgChangedMeanwhileText);
        return;
    }
    for (std::size_t j = 0; j < stored.size() && j < second.sets.size(); ++j) {
        if (second.sets[j].sourceDir != stored[j].sourceDir) {
            warnRenumbered();
            break;
        }
    }
    checkSets(sets);
    writeSets(path, first.sets, stored);
}

}  // namespace krv
