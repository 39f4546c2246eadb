// DOWNLOAD.TXT, the board's transfer log: after a Batch or Override set, the newest
// lines name the set's uploads with the extensions they have now.
#pragma once

#include <cstddef>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

// Bytes of the log's tail looked at per processed file, and what is rewritten of it.
inline constexpr long kDownloadTailPerFile = 156;
inline constexpr int kDownloadLinesPerFile = 3;
inline constexpr std::size_t kDownloadLineMax = 69;

// Rewrites the tail of downloadTxtFile: in each line of the tail (the first, partial
// line left out) the fifth comma-separated field, NAME or NAME.EXT, gets the newExt of
// the first of the `count` entries whose base name is NAME. Lines beyond the line buffer
// (more than three per file, or longer than 69 characters) are kept as they were and the
// log says so. 0, or -1 when the file cannot be opened or changed (reported; nothing is
// written then).
int updateDownloadTxt(const std::vector<FileEntry>& entries, std::size_t count);

}  // namespace krv
