// The system manager's writer of records behind the duplication database's main file:
// adding files and importing a foreign database append through it. The main file is held
// exclusively for the whole operation (no krv2 node may use it meanwhile); records are
// written in batches under the same lock of its first four bytes and with the same
// whole-record append that krv2's update uses, so the file stays 4 + 10n bytes long
// whatever happens, and every batch is on disk before the operation reports it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/dupdb.h"

namespace krv {

class DupDatabaseWriter {
  public:
    DupDatabaseWriter() = default;
    ~DupDatabaseWriter();
    DupDatabaseWriter(const DupDatabaseWriter&) = delete;
    DupDatabaseWriter& operator=(const DupDatabaseWriter&) = delete;

    // Opens (or creates, with its signature) the configured main file for `operation`
    // ("add", "import"). A file that is not a duplication database is never written to.
    // false after a reported problem.
    bool open(const char* operation);
    // Adds a record; a record whose CRC is not known (0) is never written. false once a
    // write has failed (reported; nothing more is written).
    bool add(const DupRecord& record);
    // Writes what is buffered, puts the file on disk and closes it. false when anything
    // could not be written (reported).
    bool close();

    long written() const { return written_; }
    bool failed() const { return failed_; }
    const std::string& path() const { return path_; }

  private:
    bool flush();
    FILE* stream_ = nullptr;
    std::string path_;
    std::string operation_;
    std::string buffer_;
    long written_ = 0;
    bool failed_ = false;
};

}  // namespace krv
