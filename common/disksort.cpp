/*
 * Sorts a file of fixed-size records that need not fit in memory. diskSort checks the parameters,
 * picks an order and starts a Sorter, which reads the input in portions, sorts each one and writes
 * them one behind the other to a work file as runs. Merge passes then join groups of runs,
 * alternating between two work files, until one pass can write the output. The run table is what
 * links the steps: it describes the file that the next pass reads. File access goes through a
 * table of functions that the caller may replace, and failures come back as sort codes.
 */
#include "common/disksort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fileops.h"

namespace krv {

namespace {

// --- the standard operations: binary streams

struct StandardHandle {
    FILE* stream = nullptr;
    // The stream uses this memory until it is closed, so it must be freed after std::fclose, never
    // before.
    std::unique_ptr<char[]> buffer;
};

void* standardOpen(void*, const std::string& path, int mode, std::size_t bufferSize) {
    auto handle = std::unique_ptr<StandardHandle>(new (std::nothrow) StandardHandle);
    if (!handle) return nullptr;
    // The input may be a main file other nodes keep open; what the sort writes is its own.
    handle->stream = mode == 0 ? platform::openFile(path, "rb", platform::Share::DenyNone)
                               : platform::openFile(path, "wb", platform::Share::Exclusive);
    if (handle->stream == nullptr) return nullptr;
    int buffered = 0;
    // Size 0 is asked for by code that moves whole blocks itself; a stream buffer would only add a
    // copy.
    if (bufferSize == 0) {
        buffered = std::setvbuf(handle->stream, nullptr, _IONBF, 0);
    } else {
        handle->buffer.reset(new (std::nothrow) char[bufferSize]);
        buffered = handle->buffer
                       ? std::setvbuf(handle->stream, handle->buffer.get(), _IOFBF, bufferSize)
                       : -1;
    }
    // The unique_ptr frees the handle on return but knows nothing of the stream, which has to be
    // closed by hand.
    if (buffered != 0) {
        std::fclose(handle->stream);
        return nullptr;
    }
    return handle.release();
}

// Closing flushes what is still buffered, so a write error may first show here. The handle is gone
// whatever the result.
int standardClose(void* h) {
    auto* handle = static_cast<StandardHandle*>(h);
    const int result = std::fclose(handle->stream);
    delete handle;
    return result == 0 ? 0 : 1;
}

long standardRead(void* buffer, std::size_t length, void* h) {
    FILE* stream = static_cast<StandardHandle*>(h)->stream;
    const std::size_t got = std::fread(buffer, 1, length, stream);
    // Bytes that arrived before an error are not reported: negative means failure, and 0 is left
    // to mean the end of the file.
    if (std::ferror(stream)) return -2;
    return static_cast<long>(got);
}

int standardWrite(const void* buffer, std::size_t length, void* h) {
    FILE* stream = static_cast<StandardHandle*>(h)->stream;
    return std::fwrite(buffer, 1, length, stream) == length ? 0 : -1;
}

int standardSeek(void* h, std::int64_t offset) {
    return std::fseek(static_cast<StandardHandle*>(h)->stream, static_cast<long>(offset), SEEK_SET);
}

std::int64_t standardTell(void* h) {
    return std::ftell(static_cast<StandardHandle*>(h)->stream);
}

int standardRemove(void*, const std::string& path) {
    return platform::removeFile(path);
}

// The context is null because the functions above ignore it.
const SortFileOps kStandardOps{standardOpen, standardClose, standardRead,   standardWrite,
                               standardSeek, standardTell,  standardRemove, nullptr};

// --- orders

// By the caller's key; equal keys keep the order of their sources.
struct KeyOrder {
    // Chooses at compile time between the keyed algorithms (buckets, rank tree) and the comparing
    // ones in Sorter.
    static constexpr bool kHasKey = true;
    std::uint64_t (*key)(const std::uint8_t*);
    std::uint64_t of(const std::uint8_t* record) const { return key(record); }
    // Works on keys computed beforehand; the record pointers are there so that both kinds of order
    // can be called alike.
    static bool less(std::uint64_t a, const std::uint8_t*, std::uint64_t b, const std::uint8_t*) {
        return a < b;
    }
    static bool equal(std::uint64_t a, const std::uint8_t*, std::uint64_t b, const std::uint8_t*) {
        return a == b;
    }
};

// Builds both numbers from bytes, low byte first, so neither alignment nor host byte order
// matters. With first = 1, a second of -1 gives 0x000000017FFFFFFF and a second of 0 gives
// 0x0000000180000000, so -1 sorts ahead of 0.
std::uint64_t unsignedThenSigned(const std::uint8_t* r) {
    const std::uint32_t first = std::uint32_t(r[0]) | std::uint32_t(r[1]) << 8 |
                                std::uint32_t(r[2]) << 16 | std::uint32_t(r[3]) << 24;
    const std::uint32_t second = std::uint32_t(r[4]) | std::uint32_t(r[5]) << 8 |
                                 std::uint32_t(r[6]) << 16 | std::uint32_t(r[7]) << 24;
    // The sign bit flipped puts negative numbers before the others.
    return std::uint64_t(first) << 32 | (second ^ 0x80000000u);
}

// The same order with the key worked out in place.
struct FixedKeyOrder : KeyOrder {
    // Hides KeyOrder::of. Sorter knows the exact order type, so this call is bound at compile time
    // and avoids the function pointer for each record.
    std::uint64_t of(const std::uint8_t* record) const { return unsignedThenSigned(record); }
};

// By the caller's compare function.
struct CompareOrder {
    static constexpr bool kHasKey = false;
    int (*compare)(const std::uint8_t*, const std::uint8_t*);
    // Without keys every record gets 0, and only less and equal tell records apart.
    std::uint64_t of(const std::uint8_t*) const { return 0; }
    bool less(std::uint64_t, const std::uint8_t* a, std::uint64_t, const std::uint8_t* b) const {
        return compare(a, b) < 0;
    }
    bool equal(std::uint64_t, const std::uint8_t* a, std::uint64_t, const std::uint8_t* b) const {
        return compare(a, b) == 0;
    }
};

// A sorted stretch of the work file. Runs lie directly behind each other, so a reader must stop by
// count, not at the end of the file.
struct Run {
    std::int64_t start = 0;  // byte offset in the work file
    std::int64_t count = 0;  // records
};

struct Progress {
    // Work is counted in records handled, summed over building and merging. Sorter sets `total`,
    // which grows while the input is still being read.
    const DiskSortParams* params;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t next = 0;
    void add(std::uint64_t records) {
        done += records;
        if (params->progress && done >= next) {
            params->progress(std::min(done, total), total);
            // After the first report, another comes only when at least 65536 more records are
            // done.
            next = done + (1u << 16);
        }
    }
};

// Reads until `length` bytes are in or the file ends; the count, or negative.
long readFully(const SortFileOps& ops, void* handle, std::uint8_t* into, std::size_t length) {
    // A read may deliver less than asked without being at the end, so it is repeated for the rest;
    // only a count of 0 ends the loop early.
    std::size_t got = 0;
    while (got < length) {
        const long n = ops.read(into + got, length - got, handle);
        if (n < 0) return n;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

bool skipped(const DiskSortParams& p, const std::uint8_t* record) {
    // A negative offset turns skipping off. Only the lowest bit of the byte counts.
    return p.skipFlagOffset >= 0 && (record[p.skipFlagOffset] & 1) != 0;
}

// Output collected into one buffer and written a buffer at a time.
class BlockWriter {
  public:
    BlockWriter(const SortFileOps& ops, void* handle, std::uint8_t* buffer, std::size_t size)
        : ops_(ops), handle_(handle), buffer_(buffer), size_(size) {}
    bool put(const std::uint8_t* bytes, std::size_t length) {
        // A piece that doesn't fit behind the bytes already held forces them out first, so pieces
        // are never split between two writes.
        if (used_ + length > size_ && !flush()) return false;
        std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
        return true;
    }
    bool flush() {
        if (used_ == 0) return true;
        const bool ok = ops_.write(buffer_, used_, handle_) == 0;
        written_ += static_cast<std::int64_t>(used_);
        used_ = 0;
        return ok;
    }
    // Includes the bytes still in the buffer, which makes it the file offset the next piece will
    // get. Run starts are taken from it before anything is flushed.
    std::int64_t position() const { return written_ + static_cast<std::int64_t>(used_); }

  private:
    const SortFileOps& ops_;
    void* handle_;
    std::uint8_t* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    std::int64_t written_ = 0;
};

// One run being merged: its own handle on the work file and its own buffer.
struct MergeInput {
    void* handle = nullptr;
    std::uint8_t* buffer = nullptr;
    std::size_t held = 0;        // records in the buffer
    std::size_t at = 0;          // next record in the buffer
    std::int64_t remaining = 0;  // records of the run not yet read from the file
    // Points into `buffer`, so it is good only until the next refill by advance.
    const std::uint8_t* record = nullptr;
    std::uint64_t key = 0;
    std::size_t slot = 0;
    bool done = true;
};

// Positions 0 to 65535 fit in std::uint16_t, so 65536 records is the most sortRun can number.
static_assert(kSortRunRecords <= 65536, "a run's positions are 16-bit");

// Carries out one sort. The run table and the record total grow during it and are not reset, so an
// object serves for a single call of run.
template <class Order>
class Sorter {
  public:
    Sorter(const DiskSortParams& p, const SortFileOps& ops, Order order)
        : p_(p), ops_(ops), order_(order), rs_(static_cast<std::size_t>(p.recordSize)) {}

    int run(const std::string& inputPath, const std::string& outputPath) {
        try {
            // Claimed before any file is opened. buildRuns stops at kSortMaxRuns, so its push_back
            // never has to allocate and can't throw.
            runs_.reserve(kSortMaxRuns);
        } catch (const std::bad_alloc&) {
            return kSortNoRunTable;
        }
        if (p_.headerSize > 0) {
            header_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(p_.headerSize)]);
            if (!header_) return kSortNoHeaderMemory;
        }
        progress_.params = &p_;
        // The names are joined with nothing in between, so a separator must already be part of one
        // of them.
        const std::string workA = p_.workDir + kSortWorkA;
        const std::string workB = p_.workDir + kSortWorkB;
        const int built = buildRuns(inputPath, workA);
        if (built != kSortOk) {
            // The work file may hold some runs by now; they are of no use without the rest.
            ops_.remove(ops_.context, workA);
            return built;
        }
        return mergePasses(workA, workB, outputPath);
    }

  private:
    // The order of one run: positions of the records, sorted. Records with equal keys
    // keep the order they were read in.
    void sortRun(const std::uint8_t* base, std::size_t n, std::uint64_t* keys,
                 std::uint16_t* order) {
        if constexpr (Order::kHasKey) {
            // Into buckets by the key's top bits (in the order read), then each bucket in
            // order; a bucket that is large (keys far from evenly spread) is sorted as a
            // whole rather than by insertion.
            constexpr int kBucketBits = 11;
            // Counts are kept one place up, so that the running sum turns at[b] into the start of
            // bucket b and at[b + 1] into its end. Counts of 3, 0 and 2 become 0, 3, 3, 5.
            std::uint32_t at[(1 << kBucketBits) + 1] = {};
            for (std::size_t i = 0; i < n; ++i) {
                keys[i] = order_.of(base + i * rs_);
                ++at[(keys[i] >> (64 - kBucketBits)) + 1];
            }
            for (int b = 0; b < (1 << kBucketBits); ++b) at[b + 1] += at[b];
            // A separate copy, because filling the buckets moves these positions while `at` must
            // keep the bounds for the sorting below.
            std::uint32_t next[1 << kBucketBits];
            std::memcpy(next, at, sizeof next);
            for (std::size_t i = 0; i < n; ++i)
                order[next[keys[i] >> (64 - kBucketBits)]++] = static_cast<std::uint16_t>(i);
            // std::sort doesn't keep equal elements in order, so the position decides between
            // equal keys.
            const auto keyLess = [&](std::uint16_t a, std::uint16_t b) {
                return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
            };
            for (int b = 0; b < (1 << kBucketBits); ++b) {
                std::uint16_t* first = order + at[b];
                std::uint16_t* last = order + at[b + 1];
                if (last - first > 32) {
                    std::sort(first, last, keyLess);
                    continue;
                }
                for (std::uint16_t* i = first + 1; i < last; ++i) {
                    // Only 2-byte positions are moved; keys and records stay where they were read.
                    const std::uint16_t x = *i;
                    const std::uint64_t k = keys[x];
                    std::uint16_t* j = i;
                    // Positions within a bucket ascend, so equal keys stay in read order.
                    while (j > first && keys[j[-1]] > k) {
                        *j = j[-1];
                        --j;
                    }
                    *j = x;
                }
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint16_t>(i);
            const std::size_t rs = rs_;
            const Order& ord = order_;
            std::sort(order, order + n, [&](std::uint16_t a, std::uint16_t b) {
                const std::uint8_t* ra = base + a * rs;
                const std::uint8_t* rb = base + b * rs;
                // Both directions are asked because only a true tie may fall through to the
                // positions, which keep the read order.
                if (ord.less(0, ra, 0, rb)) return true;
                if (ord.less(0, rb, 0, ra)) return false;
                return a < b;
            });
        }
    }

    int buildRuns(const std::string& inputPath, const std::string& workPath) {
        const std::size_t capacity = kSortRunRecords;
        std::unique_ptr<std::uint8_t[]> records(new (std::nothrow) std::uint8_t[capacity * rs_]);
        // Orders without keys get one element, enough for the null test below to mean the same for
        // both.
        std::unique_ptr<std::uint64_t[]> keys(new (std::nothrow)
                                                  std::uint64_t[Order::kHasKey ? capacity : 1]);
        std::unique_ptr<std::uint16_t[]> order(new (std::nothrow) std::uint16_t[capacity]);
        std::unique_ptr<std::uint16_t[]> spare(new (std::nothrow)
                                                   std::uint16_t[Order::kHasKey ? capacity : 1]);
        std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[kSortBufferSize]);
        if (!records || !keys || !order || !chunk) return kSortNoMemory;

        // Opened before the work file, so that a missing input doesn't cause one to be created.
        void* input = ops_.open(ops_.context, inputPath, 0, kSortBufferSize);
        if (input == nullptr) return kSortCannotOpenInput;
        if (p_.headerSize > 0) {
            const long got = readFully(ops_, input, header_.get(), std::size_t(p_.headerSize));
            // An input shorter than the header gives just the bytes it has, and the last merge
            // pass writes that many.
            headerLength_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        void* work = ops_.open(ops_.context, workPath, 1, 0);
        if (work == nullptr) {
            ops_.close(input);
            return kSortCannotCreateWork;
        }
        // Rounded down to whole records: a buffer of 1000 bytes with records of 300 would use 900.
        BlockWriter out(ops_, work, chunk.get(), kSortBufferSize / rs_ * rs_);
        int status = kSortOk;
        for (;;) {
            const long got = readFully(ops_, input, records.get(), capacity * rs_);
            if (got < 0 || static_cast<std::size_t>(got) % rs_ != 0) {
                // A record cut short at the end is a read error too: nothing is guessed.
                status = kSortInputReadError;
                break;
            }
            const std::size_t n = static_cast<std::size_t>(got) / rs_;
            // Reached when the input is empty or its length is an exact multiple of a full run.
            if (n == 0) break;
            // Tested only once more records have arrived, so an input that fills exactly
            // kSortMaxRuns runs is still accepted.
            if (runs_.size() >= static_cast<std::size_t>(kSortMaxRuns)) {
                status = kSortTooManyRuns;
                break;
            }
            const std::uint8_t* base = records.get();
            sortRun(base, n, keys.get(), order.get());
            Run r;
            r.start = out.position();
            r.count = static_cast<std::int64_t>(n);
            bool written = true;
            // The sorted order is applied here for the first time, by copying records through
            // their positions.
            for (std::size_t i = 0; i < n && written; ++i)
                written = out.put(base + std::size_t(order[i]) * rs_, rs_);
            if (!written) {
                status = kSortWorkWriteError;
                break;
            }
            runs_.push_back(r);
            totalRecords_ += n;
            progress_.total = totalRecords_;
            progress_.add(n);
            // A run that isn't full means the input has ended, which saves one more read.
            if (n < capacity) break;
        }
        if (status == kSortOk && !out.flush()) status = kSortWorkWriteError;
        // Both files are closed before any result is looked at, so that no error path leaves one
        // open. An earlier failure takes precedence over a failed close.
        const bool inputClosed = ops_.close(input) == 0;
        const bool workClosed = ops_.close(work) == 0;
        if (status != kSortOk) return status;
        if (!inputClosed) return kSortCannotCloseInput;
        if (!workClosed) return kSortCannotCloseWork;
        return kSortOk;
    }

    // Rounds up at each step and counts at least one pass, since even zero or one run must be
    // copied to the output. With a merge order of 8, 20 runs would become 3, then 1: two passes.
    static int passesFor(std::size_t runs) {
        int passes = 0;
        do {
            runs = (runs + kSortMergeOrder - 1) / kSortMergeOrder;
            ++passes;
        } while (runs > 1);
        return passes;
    }

    int mergePasses(std::string input, std::string spare, const std::string& outputPath) {
        // Building counts as one round over the records and each pass as another: 100 records and
        // two passes make 300.
        progress_.total = totalRecords_ * std::uint64_t(1 + passesFor(runs_.size()));
        for (;;) {
            // The last pass is the one whose runs fit in a single group; only then does the real
            // output get written.
            const bool final = runs_.size() <= static_cast<std::size_t>(kSortMergeOrder);
            const std::string& output = final ? outputPath : spare;
            const int status = mergePass(input, output, final);
            // The input of a pass is no longer needed whether the pass worked or not, which limits
            // the disk space in use.
            ops_.remove(ops_.context, input);
            if (status != kSortOk) {
                // A half-written result is removed too, even when it is the caller's output path.
                ops_.remove(ops_.context, output);
                return status;
            }
            if (final) break;
            // The file just written becomes the next input, and the name just removed is used
            // again for output.
            std::swap(input, spare);
        }
        // Reports come in steps and dropped records aren't counted in later passes, so this call
        // makes sure the caller sees the end.
        if (p_.progress) p_.progress(progress_.total, progress_.total);
        return kSortOk;
    }

    int mergePass(const std::string& inputPath, const std::string& outputPath, bool final) {
        // At least 1, so that an empty input passes through the same code and still yields an
        // output with its header.
        const std::size_t width =
            std::min<std::size_t>(kSortMergeOrder, std::max<std::size_t>(runs_.size(), 1));
        const std::size_t perBuffer = kSortBufferSize / rs_;
        // One block holds the input buffers, then the output buffer, then one record for `last_`.
        // With 3 inputs and 10 records of 100 bytes per buffer, the output starts at 3000, `last_`
        // at 4000, and the size is 4100.
        std::unique_ptr<std::uint8_t[]> buffers(
            new (std::nothrow) std::uint8_t[(width + 1) * perBuffer * rs_ + rs_]);
        if (!buffers) return kSortNoMergeMemory;
        std::uint8_t* outBuffer = buffers.get() + width * perBuffer * rs_;
        last_ = outBuffer + perBuffer * rs_;

        void* output = ops_.open(ops_.context, outputPath, 1, 0);
        if (output == nullptr) return kSortCannotCreateOutput;
        BlockWriter out(ops_, output, outBuffer, perBuffer * rs_);
        // Work files carry no header; it goes in front of the records in the final pass only.
        if (final && headerLength_ > 0 && !out.put(header_.get(), headerLength_)) {
            ops_.close(output);
            return kSortHeaderWriteError;
        }
        std::vector<MergeInput> inputs(width);
        const std::size_t groupsTotal = runs_.size();
        for (std::size_t i = 0; i < width && groupsTotal > 0; ++i) {
            // Each input has its own handle and so its own file position, which lets several runs
            // of the same file be read side by side.
            inputs[i].handle = ops_.open(ops_.context, inputPath, 0, 0);
            inputs[i].buffer = buffers.get() + i * perBuffer * rs_;
            if (inputs[i].handle == nullptr) {
                for (std::size_t j = i; j-- > 0;) ops_.close(inputs[j].handle);
                ops_.close(output);
                return kSortCannotOpenMergeInput;
            }
        }
        int status = kSortOk;
        std::size_t groups = 0;
        for (std::size_t first = 0; first < runs_.size() && status == kSortOk;
             first += kSortMergeOrder) {
            const std::size_t n = std::min<std::size_t>(kSortMergeOrder, runs_.size() - first);
            Run merged;
            merged.start = out.position();
            status = mergeGroup(inputs, first, n, out, merged.count);
            // Overwriting the table in place is possible because the entry written belongs to a
            // group already merged: `groups` never gets ahead of `first`.
            runs_[groups++] = merged;
        }
        // The buffer has to go out before the close below, whose result can only vouch for what
        // was handed over.
        if (status == kSortOk && !out.flush()) status = kSortMergeWriteError;
        for (std::size_t i = width; i-- > 0;)
            if (inputs[i].handle != nullptr) ops_.close(inputs[i].handle);
        // From here the table describes the output, which is the next pass's input.
        runs_.resize(groups);
        const bool closed = ops_.close(output) == 0;
        if (status == kSortOk && !closed) status = kSortCannotCloseOutput;
        return status;
    }

    // Next record of one input: 0, or a sort code.
    int advance(MergeInput& in) {
        if (in.at == in.held) {
            if (in.remaining == 0) {
                in.done = true;
                return kSortOk;
            }
            // Limited to what is left of this run, since the bytes behind it belong to the next
            // one.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(in.remaining, kSortBufferSize / rs_));
            const long got = readFully(ops_, in.handle, in.buffer, want * rs_);
            if (got < 0) return kSortMergeReadError;
            if (static_cast<std::size_t>(got) != want * rs_) return kSortRunTooShort;
            in.held = want;
            in.at = 0;
            in.remaining -= static_cast<std::int64_t>(want);
        }
        in.record = in.buffer + in.at++ * rs_;
        // Computed once per record, so that the merge tree can compare it repeatedly at no further
        // cost.
        in.key = order_.of(in.record);
        return kSortOk;
    }

    // true when input a comes after input b: finished inputs last, equal records in the
    // order of their runs.
    bool after(const std::vector<MergeInput>& in, std::size_t a, std::size_t b) const {
        const MergeInput& x = in[a];
        const MergeInput& y = in[b];
        if (x.done != y.done) return x.done;
        if (x.done) return a > b;
        if (order_.less(y.key, y.record, x.key, x.record)) return true;
        if (order_.less(x.key, x.record, y.key, y.record)) return false;
        // Runs were cut from the input in sequence, so the lower index holds the earlier records.
        // This carries the read order of equal records across runs.
        return a > b;
    }

    int mergeGroup(std::vector<MergeInput>& inputs, std::size_t first, std::size_t n,
                   BlockWriter& out, std::int64_t& written) {
        written = 0;
        for (std::size_t i = 0; i < n; ++i) {
            MergeInput& in = inputs[i];
            const Run& r = runs_[first + i];
            if (r.count <= 0) return kSortEmptyRun;
            // Handles are reused from group to group, so each must be moved to its new run and its
            // old buffer contents forgotten.
            if (ops_.seek(in.handle, r.start) != 0) return kSortMergeReadError;
            in.held = in.at = 0;
            in.remaining = r.count;
            in.slot = i;
            in.done = false;
            // The first record must be loaded before the tree is built, because its key or
            // contents decide the ranking.
            const int status = advance(in);
            if (status != kSortOk) return status;
            if (in.done) return kSortRunTooShort;
        }
        if constexpr (Order::kHasKey) {
            return mergeKeyed(inputs, n, out, written);
        } else {
            return mergeCompared(inputs, n, out, written);
        }
    }

    // Writes one record taken from the merge unless it is skipped or repeats the last.
    bool take(const MergeInput& in, BlockWriter& out, std::int64_t& written) {
        const std::uint8_t* record = in.record;
        if (skipped(p_, record)) return true;
        // Compares with the last record written, so the first of several equal ones in input order
        // survives. With a key order, equal keys are enough, even if other bytes differ. Equal
        // records in different groups meet in a later pass.
        if (p_.unique && haveLast_ && order_.equal(lastKey_, last_, in.key, record)) return true;
        if (!out.put(record, rs_)) return false;
        ++written;
        if (p_.unique) {
            // Copied because the record lies in an input buffer that the next advance may
            // overwrite.
            std::memcpy(last_, record, rs_);
            lastKey_ = in.key;
            haveLast_ = true;
        }
        return true;
    }

    // A tree of losers over the inputs' ranks (key, finished and input in one number):
    // each step is one comparison per level, without looking at the inputs.
    int mergeKeyed(std::vector<MergeInput>& inputs, std::size_t n, BlockWriter& out,
                   std::int64_t& written) {
        using Rank = unsigned __int128;
        // Bits 0 to 7 hold the input, 8 to 71 the key, 72 marks a finished input and 73 any real
        // rank. Key 5 from input 2 gives 5 * 256 + 2 = 1282 below the marks and beats 1283 from
        // input 3, so ties go to the earlier run. Eight bits allow at most 256 inputs.
        constexpr Rank kReal = Rank(1) << 73;
        constexpr Rank kFinished = Rank(1) << 72;
        const auto rankOf = [&](std::size_t i) {
            const MergeInput& in = inputs[i];
            return in.done ? kReal | kFinished | i : kReal | Rank(in.key) << 8 | i;
        };
        Rank tree[kSortMergeOrder] = {};  // 0: below every real rank while building
        // Climbs from the input's leaf to the root. Each node keeps the larger rank, the loser,
        // and the smaller one moves on to end in tree[0]. With n = 4, slot 1 visits nodes 2 and 1.
        const auto adjust = [&](std::size_t slot) {
            Rank s = rankOf(slot);
            for (std::size_t t = (slot + n) / 2; t > 0; t /= 2) {
                // Without a branch: which way a merge goes is not foreseeable.
                const Rank other = tree[t];
                const bool lower = other < s;
                tree[t] = lower ? s : other;
                s = lower ? other : s;
            }
            tree[0] = s;
        };
        // Each call puts one rank in and pushes one zero out at the top; after n calls only real
        // ranks remain and tree[0] is the smallest.
        for (std::size_t i = n; i-- > 0;) adjust(i);
        return drain(inputs, out, written, adjust, [&] {
            // Finished ranks are larger than unfinished ones, so a finished winner means that no
            // input has records left.
            return (tree[0] & kFinished) != 0 ? kNoInput : static_cast<std::size_t>(tree[0] & 0xFF);
        });
    }

    int mergeCompared(std::vector<MergeInput>& inputs, std::size_t n, BlockWriter& out,
                      std::int64_t& written) {
        // A tree of losers over the n inputs; slot n stands for "smaller than all" while
        // the tree is built.
        const std::size_t sentinel = n;
        // Holds input numbers instead of ranks, as without keys the records themselves must be
        // compared through `after`.
        std::size_t tree[kSortMergeOrder];
        std::fill(tree, tree + kSortMergeOrder, sentinel);
        const auto adjust = [&](std::size_t s) {
            for (std::size_t t = (s + n) / 2; t > 0; t /= 2) {
                // The sentinel wins against every input and so moves up and out while the tree is
                // built. Between real inputs, the one that comes later stays in the node.
                if (s != sentinel && (tree[t] == sentinel || after(inputs, s, tree[t])))
                    std::swap(s, tree[t]);
            }
            tree[0] = s;
        };
        for (std::size_t i = n; i-- > 0;) adjust(i);
        return drain(inputs, out, written, adjust,
                     [&] { return inputs[tree[0]].done ? kNoInput : tree[0]; });
    }

    // The merge proper, whichever tree chooses: the winner's record out, its next one
    // in, the tree adjusted, until `winner` says every input is done.
    static constexpr std::size_t kNoInput = ~std::size_t(0);
    template <class Adjust, class Winner>
    int drain(std::vector<MergeInput>& inputs, BlockWriter& out, std::int64_t& written,
              const Adjust& adjust, const Winner& winner) {
        // Duplicates are recognized within one group; a record from the previous group must not
        // suppress the first of this one.
        haveLast_ = false;
        std::uint64_t handled = 0;
        for (std::size_t w; (w = winner()) != kNoInput;) {
            MergeInput& in = inputs[w];
            // The order matters: the record must be written before advance may refill its buffer,
            // and the tree can only be adjusted once the next record is in place.
            if (!take(in, out, written)) return kSortMergeWriteError;
            const int status = advance(in);
            if (status != kSortOk) return status;
            adjust(w);
            // Progress is passed on in batches to keep the work per record small; the rest follows
            // after the loop.
            if (++handled == 4096) {
                progress_.add(handled);
                handled = 0;
            }
        }
        progress_.add(handled);
        return kSortOk;
    }

    // Held by reference, so the parameters and the operations must outlive the sorter.
    const DiskSortParams& p_;
    const SortFileOps& ops_;
    Order order_;
    std::size_t rs_;
    std::unique_ptr<std::uint8_t[]> header_;
    std::size_t headerLength_ = 0;
    std::vector<Run> runs_;
    std::uint64_t totalRecords_ = 0;
    // Points into the buffers of the current mergePass and is set anew by each pass.
    std::uint8_t* last_ = nullptr;
    bool haveLast_ = false;  // within one merged group
    std::uint64_t lastKey_ = 0;
    Progress progress_;
};

}  // namespace

// The address of this function also serves as a mark: diskSort recognizes it and picks the order
// with the key worked out in place.
std::uint64_t keyUnsignedThenSigned32(const std::uint8_t* record) {
    return unsignedThenSigned(record);
}

const SortFileOps& standardSortFileOps() {
    return kStandardOps;
}

int diskSort(const std::string& inputPath, const std::string& outputPath,
             const DiskSortParams& params) {
    const SortFileOps& ops = params.ops != nullptr ? *params.ops : kStandardOps;
    // Bad parameters are answered with kSortNoMemory before any file is touched. A record larger
    // than the buffer would make the number of records per buffer 0, and a flag offset must lie
    // inside the record unless it is negative.
    if (params.recordSize <= 0 || static_cast<std::size_t>(params.recordSize) > kSortBufferSize ||
        params.headerSize < 0 || params.skipFlagOffset >= params.recordSize ||
        (params.key == nullptr && params.compare == nullptr)) {
        return kSortNoMemory;
    }
    if (params.key == keyUnsignedThenSigned32) {
        // The key reads bytes 0 to 7, so shorter records can't be sorted by it.
        if (params.recordSize < 8) return kSortNoMemory;
        Sorter<FixedKeyOrder> sorter(params, ops, FixedKeyOrder{{params.key}});
        return sorter.run(inputPath, outputPath);
    }
    // When both a key and a compare function are given, the key is used.
    if (params.key != nullptr) {
        Sorter<KeyOrder> sorter(params, ops, KeyOrder{params.key});
        return sorter.run(inputPath, outputPath);
    }
    Sorter<CompareOrder> sorter(params, ops, CompareOrder{params.compare});
    return sorter.run(inputPath, outputPath);
}

}  // namespace krv
