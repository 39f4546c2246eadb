/*
 * Turns a sorted main file into a table of the byte offsets where each CRC group starts, and
 * stores it as the index file. buildDupIndex drives the work: indexMainStream checks the
 * signature, then passes each block of records to both a running CRC and a DupIndexBuilder, whose
 * finish() completes the table. The index file is opened only after that scan succeeds, so a
 * rejected main file leaves an existing index untouched.
 */
#include "common/dupdb_index.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "common/dupdb_crc.h"
#include "platform/file.h"

namespace krv {

namespace {

constexpr std::size_t kRecordsPerBlock = 8192;

std::uint32_t readCrcAt(const std::uint8_t* record) {
    // Built byte by byte because records are 10 bytes long, so the CRC field is often not aligned
    // for a 32-bit load.
    return static_cast<std::uint32_t>(record[0]) | static_cast<std::uint32_t>(record[1]) << 8 |
           static_cast<std::uint32_t>(record[2]) << 16 |
           static_cast<std::uint32_t>(record[3]) << 24;
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

}  // namespace

DupIndexBuilder::DupIndexBuilder(bool highPerfIndex)
    : highPerfIndex_(highPerfIndex),
      table_(static_cast<std::size_t>(indexEntryCount(highPerfIndex)), 0) {
    // Zero marks a group not seen yet, which no real offset can be. Entry 0 is preset because
    // previousGroup_ also starts at 0, so records of group 0 never set it themselves.
    table_[0] = kDupHeaderSize;
}

void DupIndexBuilder::addRecord(std::uint32_t crc, std::int64_t offset) {
    const std::uint32_t group = groupOf(crc, highPerfIndex_);
    // Only the first record of a run sets the entry. A group that came back after another would
    // overwrite its own start, hence the need for sorted input.
    if (group != previousGroup_) {
        table_[group] = static_cast<std::uint32_t>(offset);
        previousGroup_ = group;
    }
}

void DupIndexBuilder::addBlock(const std::uint8_t* records, std::size_t count,
                               std::int64_t offset) {
    for (std::size_t i = 0; i < count; ++i) {
        addRecord(readCrcAt(records + i * kDupRecordSize),
                  offset + static_cast<std::int64_t>(i) * kDupRecordSize);
    }
}

DupIndex DupIndexBuilder::finish(std::int32_t compiledLength) const {
    DupIndex index;
    index.groupStart = table_;
    // Runs upwards so that a filled entry can fill the next: 4, 0, 0, 24, 0 becomes 4, 4, 4, 24,
    // 24.
    for (std::size_t k = 1; k < index.groupStart.size(); ++k) {
        if (index.groupStart[k] == 0) index.groupStart[k] = index.groupStart[k - 1];
    }
    index.compiledLength = compiledLength;
    return index;
}

int indexMainStream(FILE* main, bool highPerfIndex, DupIndex& index) {
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow)
                                              std::uint8_t[kRecordsPerBlock * kDupRecordSize]);
    if (!block) return kBuildReadError;
    if (std::fseek(main, 0, SEEK_SET) != 0) return kBuildReadError;

    std::uint8_t header[kDupHeaderSize];
    const std::size_t headerRead = std::fread(header, 1, sizeof header, main);
    if (headerRead != sizeof header) {
        // A short read without a stream error means the file is shorter than its signature.
        return std::ferror(main) ? kBuildReadError : kBuildBadSignature;
    }
    if (std::string_view(reinterpret_cast<const char*>(header), sizeof header) != kDupSignature) {
        return kBuildBadSignature;
    }

    // mainCrc covers the whole compiled file, so it is taken in the same pass.
    std::uint32_t mainCrc = crc32Bytes(header, sizeof header);
    DupIndexBuilder builder(highPerfIndex);
    std::int64_t position = kDupHeaderSize;
    for (;;) {
        const std::size_t got = std::fread(block.get(), 1, kRecordsPerBlock * kDupRecordSize, main);
        if (got % kDupRecordSize != 0) return kBuildBadLength;
        mainCrc = crc32Bytes(block.get(), got, mainCrc);
        builder.addBlock(block.get(), got / kDupRecordSize, position);
        position += static_cast<std::int64_t>(got);
        // Checked after every block, so the cast of position to 32 bits below can't overflow.
        if (position > std::numeric_limits<std::int32_t>::max()) return kBuildBadLength;
        // When the records exactly fill the last block, one more read returns 0 bytes and ends the
        // loop here, changing neither the CRC nor the table.
        if (got < kRecordsPerBlock * kDupRecordSize) {
            if (std::ferror(main)) return kBuildReadError;
            break;
        }
    }

    DupIndex built = builder.finish(static_cast<std::int32_t>(position));
    // Taken only once the gaps are filled and the length is set, as both belong to the finished
    // index.
    built.indexCrc = crc32Bytes(encodeDupIndexBody(built));
    built.mainCrc = mainCrc;
    index = std::move(built);
    return kBuildOk;
}

int writeDupIndex(FILE* out, const DupIndex& index) {
    const std::string bytes = encodeDupIndexFile(index);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The flush brings out write errors that fwrite leaves hidden in the stream's buffer.
    return written && std::fflush(out) == 0 ? kBuildOk : kBuildWriteError;
}

int buildDupIndex(const std::string& mainPath, const std::string& indexPath, bool highPerfIndex,
                  DupIndex* built) {
    FileHandle main(platform::openFile(mainPath, "rb", platform::Share::Exclusive));
    if (!main) return kBuildCannotOpenMain;
    DupIndex index;
    const int scanned = indexMainStream(main.get(), highPerfIndex, index);
    main.reset();
    if (scanned != kBuildOk) return scanned;

    FileHandle out(platform::openFile(indexPath, "wb", platform::Share::Exclusive));
    if (!out) return kBuildCannotCreateIndex;
    const int written = writeDupIndex(out.get(), index);
    // release() takes the stream from the handle so it isn't closed twice; closing by hand keeps
    // the result, which can still report a failed write.
    const bool closed = std::fclose(out.release()) == 0;
    if (written != kBuildOk || !closed) return kBuildWriteError;
    if (built != nullptr) *built = std::move(index);
    return kBuildOk;
}

}  // namespace krv
