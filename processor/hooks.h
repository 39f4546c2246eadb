// What the processing steps need from the features that come with their own modules
// (filters and TCANs, descriptions, comments, DOWNLOAD.TXT, messages, pictures, BBS ads,
// pre-verification, the remote display): filters, descriptions, comments, downloadtxt,
// messages, images, ads, preverify and remote.
#pragma once

#include <string>
#include <vector>

#include "processor/comments.h"
#include "processor/descriptions.h"
#include "processor/downloadtxt.h"
#include "processor/dupdata.h"
#include "processor/fileentry.h"

namespace krv {

// -- filters and TCANs (processor/filters.cpp)
// The general filters of a set's file table (privileged users/files, never-process
// names, file-name and size TCANs). Called for every set; each filter applies its own
// conditions (processing mode, whether its list or limit is configured).
void applyGeneralFilters(std::vector<FileEntry>& table);
// true when the file (name with extension) is on the special "process" list.
bool isSpecialFile(const std::string& nameWithExt);
// Deletes the files of the current directory that the exclusion list names. true when
// it removed any.
bool applyExclusionList(FileEntry& entry);
// The description TCAN of a passed file; may set result to kFailTcan.
void applyDescriptionTcan(FileEntry& entry, const std::vector<std::string>& lines);

// -- descriptions: processor/descriptions.h

// -- archive comments: processor/comments.h

// -- DOWNLOAD.TXT: processor/downloadtxt.h

// -- messages to the caller and the sysop (Upload mode): processor/messages.cpp
void insertMessages(const std::vector<FileEntry>& table, const std::vector<std::string>& lines);

// -- GIF/JPEG check of a picture in the current directory: a negative failure code, or
//    kResultKept when it passed (processor/images.cpp)
int checkImage(const std::string& name, int format, FileEntry& entry, int level);

// -- BBS ads: true when the member is a known ad; `diskName` is its file in this upload's
//    unpack directory (the current one), deleted then, or "" when it was only listed
//    (processor/ads.cpp)
bool removeIfBbsAd(const DupDataRecord& record, const std::string& diskName);

// -- pre-verification of a VERIFY.KRV listing: 0 passed or a failure code
int preVerify(FileEntry& entry);

// -- remote display for the caller (online modes)
enum class DisplayItem { Format, Unpack, Check, Duplicates, Age, Pack, Description };
// The display of a set: its template's form for the set's first upload. 0 or non-zero
// (the set fails).
int prepareRemoteDisplay(const FileEntry& first);
// A step's result at its place in the form: the pass or fail text, with `detail` as the
// operation text.
void sendDisplayItem(DisplayItem item, bool passed, const std::string& detail);

}  // namespace krv
