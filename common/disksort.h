// An external merge sort of a file of fixed-size records, within fixed memory: sorted
// runs of at most 15000 records are written to a work file, then merged twelve at a time
// until one run is left. An optional header at the start of the input is carried to the
// start of the output; in unique mode a record equal to the last one written is dropped;
// a record whose skip flag is set is never written.
//
// Memory: one run (15000 records and their sort keys), the run table, and at most
// thirteen 16384-byte buffers at once while merging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace krv {

// Fixed limits.
inline constexpr std::size_t kSortBufferSize = 16384;
inline constexpr int kSortMergeOrder = 12;
inline constexpr int kSortMaxRuns = 1000;
inline constexpr int kSortRunRecords = 15000;
inline constexpr const char* kSortWorkA = "$SMRG.A";
inline constexpr const char* kSortWorkB = "$SMRG.B";

// Results of diskSort.
enum DiskSortCode : int {
    kSortOk = 0,
    kSortNoMemory = 1,  // the run buffers
    kSortCannotOpenInput = 2,
    kSortCannotCloseInput = 3,
    kSortCannotCreateWork = 4,
    kSortCannotCloseWork = 5,
    kSortInputReadError = 8,  // also: the input ends in a partial record
    kSortWorkWriteError = 9,
    kSortNoMergeMemory = 10,
    kSortCannotCreateOutput = 11,
    kSortCannotOpenMergeInput = 12,
    kSortEmptyRun = 13,
    kSortRunTooShort = 14,
    kSortNoRunTable = 15,
    kSortTooManyRuns = 16,
    kSortCannotCloseOutput = 17,
    kSortMergeReadError = 18,
    kSortMergeWriteError = 19,
    kSortNoHeaderMemory = 20,
    kSortHeaderWriteError = 21,
};

// The file operations the sort uses; `context` is handed to open.
struct SortFileOps {
    // mode 0 = read, 1 = write (create or truncate); a buffer size of 0 means unbuffered.
    // nullptr when it cannot be opened.
    void* (*open)(void* context, const std::string& path, int mode, std::size_t bufferSize);
    int (*close)(void* handle);  // 0 / non-zero
    // Up to `length` bytes; fewer only at the end of the file. 0 at the end, negative on
    // an error.
    long (*read)(void* buffer, std::size_t length, void* handle);
    int (*write)(const void* buffer, std::size_t length, void* handle);  // 0 / non-zero
    int (*seek)(void* handle, std::int64_t offset);                      // from the start
    std::int64_t (*tell)(void* handle);
    int (*remove)(void* context, const std::string& path);  // 0 / -1
    void* context = nullptr;
};

// Buffered binary streams: reads share the file with everyone, writes are exclusive.
const SortFileOps& standardSortFileOps();

struct DiskSortParams {
    int recordSize = 10;
    int headerSize = 0;
    bool unique = false;
    const SortFileOps* ops = nullptr;  // nullptr: the standard ones
    // The order: negative, 0 or positive.
    int (*compare)(const std::uint8_t* a, const std::uint8_t* b) = nullptr;
    // When given, it replaces compare: an unsigned key whose order is the records' order
    // (equal keys are equal records).
    std::uint64_t (*key)(const std::uint8_t* record) = nullptr;
    // Byte offset of a little-endian 16-bit word whose bit 0, when set, keeps the record
    // out of every merge output; -1 for none.
    int skipFlagOffset = -1;
    // Where the work files go; "" is the current directory, else it ends in '/'.
    std::string workDir;
    // Told now and then how many records of all passes have been handled of `total`.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// A key for records that begin with an unsigned 32-bit number and then a signed 32-bit
// number, both little-endian, ordered by the first and then the second. Given as
// DiskSortParams::key it is also taken without a call per record.
std::uint64_t keyUnsignedThenSigned32(const std::uint8_t* record);

// Sorts the records of `inputPath` into `outputPath` (the input is never changed). On
// success the work files are gone and the output holds the header and the sorted records;
// on a failure the work files and the output of the failing pass are removed.
int diskSort(const std::string& inputPath, const std::string& outputPath,
             const DiskSortParams& params);

}  // namespace krv
