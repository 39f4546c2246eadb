// The description list files of a directory set during its post-processing: the
// source list rebuilt from the extraction copy, the destination and failure lists,
// and the lines written to them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "processor/fileentry.h"

namespace krv {

struct ListStreams {
    FILE* source = nullptr;
    FILE* destination = nullptr;  // the source stream when the set has no destination list
    FILE* failure = nullptr;      // the source stream when the set has no failure list
    bool complete() const { return source && destination && failure; }
    // Closes the destination and failure streams (when they are their own) and the source.
    void close();
    ~ListStreams() { close(); }
};

// Rebuilds the source list from the extraction copy in the data work directory (when
// the copy is there) and opens the set's lists for appending. -1 when the source list
// cannot be rebuilt (reported; the copy is kept); 0 otherwise, with every list that
// could be opened in `streams`.
int openListStreams(const DirectorySet& set, ListStreams& streams);

// Deletes the extraction copy of the source list (for a list that was not rebuilt from
// it and still holds everything).
void removeExtractionCopy();

// Appends the lines (each ending in '\n'). 0, or -1 when there is no stream or a write
// failed.
int writeListLines(FILE* stream, const std::vector<std::string>& lines);

// Writes `ext` (padded with blanks to three characters) over the extension of the file
// name that starts the first line, within that name only.
void replaceListedExtension(std::vector<std::string>& lines, const std::string& ext);

// Takes the entry of `fileName` (its main line and the indented lines after it) out of
// the list `from` and appends it to the list `to`. 0 moved, or nothing listed; -1 failed
// (reported; the lines are then in `from`, or in both lists, never lost).
int moveListedEntry(const std::string& from, const std::string& to, const std::string& fileName);

// Appends the upload's extracted description (its work file in the node's description
// directory) to the source list `source` and deletes the work file. true when done or
// when there was nothing extracted; false when it could not be done (reported; the work
// file is kept).
bool restoreDescription(const FileEntry& entry, FILE* source);
// Deletes the upload's extracted description, for a source list that still holds it.
void discardExtractedDescription(const FileEntry& entry);

// After an abort: puts the extracted descriptions of the uploads that were not processed
// back into the source list and deletes their work files.
void restoreAbortedDescriptions(const std::vector<FileEntry>& table, int filesDone,
                                const ListStreams& streams);

}  // namespace krv
