// Writing records behind the duplication database's main file, and the records that
// wait for a later run when they could not be written.
//
// An update that cannot add an accepted upload's records (the lock not obtained, the
// disk full) keeps them in a pending file, and every node adds the pending files it
// finds, under the lock, before it answers an inquiry or makes an update; so no later
// upload of the same files can slip through meanwhile unseen for longer than the fault
// lasts. The pending files live beside the main file, shared like it by every node,
// in a directory named after it:
//
//   <main file's directory>/<main file's base name>.$PD/<node tag><nnnn>.PND
//
// Each holds "DB02" and the 10-byte records exactly as they go into the main file
// (stamps and pending flags already made). A file is written under the temporary name
// "$<node tag>.TMP" in that directory and renamed into place only when complete, so
// a reader never meets half a file. The node's own dup data directory is not used:
// what lies there is removed as leftovers when the node starts again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/dupdb_append.h"

namespace krv {

inline constexpr const char* kPendingDirExt = ".$PD";
inline constexpr const char* kPendingFileExt = ".PND";

// The pending directory of the configured main file, ending in '/'; "" when there is no
// main file configured.
std::string pendingDirectory();

// Adds the records of every pending file to the main file (the caller holds the lock)
// and removes each file once its records are in. 0 when nothing is left waiting; -1
// when some could not be added (reported; they stay for the next try).
int addPendingRecords(FILE* stream);

// A pending file being written.
class PendingRecords {
  public:
    PendingRecords() = default;
    ~PendingRecords();
    PendingRecords(const PendingRecords&) = delete;
    PendingRecords& operator=(const PendingRecords&) = delete;

    // Adds records (a multiple of 10 bytes). false once anything failed.
    bool add(const std::string& records);
    long count() const { return count_; }
    // Puts the file in place for the next node. false (nothing left behind) on failure.
    bool commit(std::string& name);

  private:
    bool open();
    void abandon();
    FILE* file_ = nullptr;
    std::string directory_;
    std::string temp_;
    bool failed_ = false;
    long count_ = 0;
};

}  // namespace krv
