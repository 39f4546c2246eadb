// Results of a directory set: failure codes and texts, dispositions, and the
// post-processing that lists, moves, records and reports each file.
#pragma once

#include <string>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

// The three-letter tag of a failure code ("   " for 0, "" for codes outside the table).
std::string failureTag(int code);
// The reason text of the entry's result ("Unpacking error (3)", ...).
std::string reasonText(const FileEntry& entry);
// Chooses and records the disposition of a failed entry; adds 1 to `failureCounter`.
void chooseDisposition(FileEntry& entry, int& failureCounter);
// The per-file result lines of the run log.
void writeResultLines(const FileEntry& entry);
// Post-processing of the set in setState(): `filesDone` of `table` were processed
// (fewer than table.size() after an abort). 0 done; -1 the set failed.
int postProcess(std::vector<FileEntry>& table, int filesDone, int& failureCounter);

}  // namespace krv
