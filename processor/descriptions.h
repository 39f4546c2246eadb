// The description lines of each upload: the uploader's own description taken out of the
// set's source description list, or the description file the archive carried
// (FILE_ID.DIZ, VENDINFO.DIZ, DESC.SDI), under a main line with the upload's new name,
// size and date, stripped and re-wrapped as the sysop set it, with the information and
// failure lines; and the template values of an upload.
//
// Description files and lists come from uploaders: every line is read whole and cut to
// its buffer (the rest of an overlong line is dropped, never taken as a line of its
// own), NUL bytes are dropped, and a CR or Ctrl-Z inside a line becomes a blank, so that
// a listing keeps one record per line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/pdt.h"
#include "common/templates.h"
#include "processor/fileentry.h"

namespace krv {

// A description line holds at most this many characters, its line feed included.
inline constexpr std::size_t kDescLineMax = 180;
// Lines of the description files and of the source list are taken up to this length.
inline constexpr std::size_t kDescListLineMax = 254;
// Text of an internal description line taken in front of the wrap.
inline constexpr std::size_t kInternalTextMax = 45;
// Columns of the main line's prefix with a size of up to 8 digits.
inline constexpr std::size_t kMainPrefixWidth = 33;

// Line kinds of a description list.
inline constexpr int kListMainLine = 1;
inline constexpr int kListSecondaryLine = 2;
inline constexpr int kListOtherLine = 3;

int classifyListLine(const std::string& line);

// The secondary line prefix: secondaryIndent - 1 blanks, the marker, one blank.
std::string secondaryPrefix();
// The main line prefix of the upload: "NAME.EXT", size, run date (33 characters for a
// size of up to 8 digits; longer for a bigger size, never cut).
std::string mainPrefix(const FileEntry& entry);

// Reads one line of an untrusted text stream into `line` (without its line end), at most
// `max` characters; the rest of a longer line is read and dropped. NUL bytes are dropped,
// a CR or Ctrl-Z inside the line becomes a blank. false at the end of the stream.
bool readUntrustedLine(FILE* in, std::string& line, std::size_t max);

// Before the uploads of the set in setState() are processed: each upload's own entry in
// the set's source list goes into its description work file, the rest of the list into
// the extraction copy that later replaces the list. With stripLostDesc (Batch and
// Override only, the modes that know the process data records `known`) an entry of a
// file that is neither uploaded now, nor recorded, nor still in the source directory is
// dropped. 0; -1 the list or the copy cannot be opened or written; -2 a description
// work file cannot be created (reported; no work file is left behind).
int extractUserDescriptions(std::vector<FileEntry>& table,
                            const std::vector<ProcessDataRecord>& known);

// The description lines of the upload (each ending in '\n'), at most maxDescLines + 5.
// 0, or -1 when a work file cannot be opened (reported). A description file the upload
// carried that is not used loses its bit in entryFlags, so that the log does not claim
// it.
int buildDescription(std::vector<std::string>& lines, FileEntry& entry);

// After the upload changed size (its comment was added): the main line names the new
// size when it starts with the upload's prefix for `oldSize`.
void refreshListedSize(std::vector<std::string>& lines, const FileEntry& entry,
                       std::int64_t oldSize);

// -- template values of an upload

// Fills templateContext() from the run (mode, node, caller, the board's identity).
void refreshTemplateContext();
TemplateFile templateFileOf(const FileEntry& entry);
// translateTemplate with the values of the run and of `entry` (may be null).
bool translateEntryTemplate(const FileEntry* entry, std::string& line, bool display);

}  // namespace krv
