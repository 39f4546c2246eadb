// Member lookups in the duplication database main file: the block-by-block group scan,
// and the faster road with the same answers.
//
// The faster road relies on what every compile leaves behind: the compiled area sorted
// by crc (unsigned) and size (signed), whole records from offset 4 to compiledLength,
// and every group start a record boundary inside it. Then the scan of a member from its
// group start finds a compiled match exactly when a search of [group start,
// compiledLength) finds one, and it runs on into the appended area exactly when the last
// compiled record's crc is not greater than the member's. Whatever runs on, and the
// second pass over the appended area, is settled for all members in one read of that
// area. When the geometry is not as a compile leaves it, or the records a search meets
// are out of order, the scan itself answers.
//
// The search guesses a member's place from its crc (crcs are spread evenly), reads the
// page there and narrows from what it finds, halving once guesses stop helping. Members
// go in crc order, and the first guesses of neighbours are read together in stretches,
// so that most members cost no read of their own.
#include "processor/dupcheck_lookup.h"

#include <stdio_ext.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <string>

#include "common/dupdb.h"
#include "platform/file.h"

namespace krv {

namespace {

constexpr long kHeader = kDupHeaderSize;
constexpr long kRecord = kDupRecordSize;
// Records read per block of the appended pass.
constexpr long kAppendedBlock = 4096;
// Interpolated probes before the search falls back to halving.
constexpr int kInterpolatedProbes = 4;

// Reads up to `count` bytes at `offset` with one call, the stream's own position and
// buffer left alone; records this run appended and still holds in the stream go to the
// file first. Anything that call cannot do (a stream not open for reading, one without a
// descriptor, a failing read) goes through the stream, which then reports its error as
// a read through it always did. -1 on an error.
long readAt(FILE* stream, long offset, unsigned char* out, std::size_t count) {
    std::size_t done = 0;
    if (__freadable(stream) && offset >= 0 && !(__fwriting(stream) && std::fflush(stream) != 0)) {
        while (done < count) {
            const std::int64_t got =
                platform::readStreamAt(stream, offset + long(done), out + done, count - done);
            if (got <= 0) {
                if (got == 0) return long(done);
                break;
            }
            done += std::size_t(got);
        }
        if (done == count) return long(done);
    }
    if (std::fseek(stream, offset + long(done), SEEK_SET) != 0) return -1;
    done += std::fread(out + done, 1, count - done, stream);
    return std::ferror(stream) ? -1 : long(done);
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Records held in a byte buffer, decoded on demand; an index past what was read is
// refused.
class RecordBlock {
  public:
    long count() const { return count_; }
    DupRecord at(long i) const {
        DupRecord record;
        if (i < 0 || i >= count_) return record;
        const unsigned char* p = bytes_.data() + i * kRecord;
        record.crc = le32(p + kDupCrcOffset);
        record.size = static_cast<std::int32_t>(le32(p + kDupSizeOffset));
        record.stamp = static_cast<std::uint16_t>(p[kDupStampOffset] | p[kDupStampOffset + 1] << 8);
        return record;
    }
    // Reads up to `records` whole records at byte `offset`. false on a seek or read error.
    bool read(FILE* stream, long offset, long records) {
        count_ = 0;
        if (records <= 0) return true;
        bytes_.resize(std::size_t(records * kRecord));
        const long got = readAt(stream, offset, bytes_.data(), bytes_.size());
        if (got < 0) return false;
        count_ = got / kRecord;
        return true;
    }

  private:
    std::vector<unsigned char> bytes_;
    long count_ = 0;
};

bool lessThanKey(const DupRecord& r, const DupKey& k) {
    return r.crc < k.crc || (r.crc == k.crc && r.size < k.size);
}

bool matches(const DupRecord& r, const DupKey& k) {
    return r.crc == k.crc && r.size == k.size;
}

std::uint32_t groupStartOf(const DupLookupDb& db, std::uint32_t crc) {
    const std::uint32_t g = groupOf(crc, db.highPerfIndex);
    const auto& table = *db.groupStart;
    return g < table.size() ? table[g] : std::uint32_t(kHeader);
}

long streamLength(FILE* stream) {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    if (__fwriting(stream) && std::fflush(stream) != 0) return -1;
    if (platform::streamStatus(stream, size, mtime)) return long(size);
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    return std::ftell(stream);
}

// ---- the scan as written: from the group start, then the appended area

int scanOne(const DupLookupDb& db, const DupKey& key, RecordBlock& block, bool& found) {
    found = false;
    const long blockRecords = std::max(1, db.recordsPerRead);
    long offset = long(groupStartOf(db, key.crc));
    bool ended = false;
    while (!ended) {
        if (!block.read(db.stream, offset, blockRecords)) {
            if (std::ferror(db.stream)) return -1;
            break;  // nowhere to start: only the appended area is left
        }
        for (long i = 0; i < block.count(); ++i) {
            const DupRecord r = block.at(i);
            if (matches(r, key)) {
                found = true;
                return 0;
            }
            if (r.crc > key.crc) {
                ended = true;
                break;
            }
        }
        if (block.count() < blockRecords) ended = true;
        offset += block.count() * kRecord;
    }
    if (db.compiledLength < 0) return 0;
    offset = db.compiledLength;
    for (;;) {
        if (!block.read(db.stream, offset, blockRecords)) return std::ferror(db.stream) ? -1 : 0;
        for (long i = 0; i < block.count(); ++i) {
            const DupRecord r = block.at(i);
            if (matches(r, key) && (db.online || !r.pending())) {
                found = true;
                return 0;
            }
        }
        if (block.count() < blockRecords) return 0;
        offset += block.count() * kRecord;
    }
}

// ---- the faster road

struct Geometry {
    long compiledRecords = 0;  // records in the compiled area
    long appendedRecords = 0;  // whole records after it
    DupRecord lastCompiled;
};

bool trustedGeometry(const DupLookupDb& db, long length, Geometry& geo) {
    const long cl = db.compiledLength;
    if (cl < kHeader || (cl - kHeader) % kRecord != 0 || cl > length) return false;
    const std::size_t entries = db.highPerfIndex ? kHighPerfIndexEntries : kNormalIndexEntries;
    if (db.groupStart->size() != entries) return false;
    for (const std::uint32_t start : *db.groupStart) {
        if (start < kHeader || long(start) > cl || (long(start) - kHeader) % kRecord != 0)
            return false;
    }
    geo.compiledRecords = (cl - kHeader) / kRecord;
    geo.appendedRecords = (length - cl) / kRecord;
    return true;
}

// Where a group's records probably end, for the first interpolation: the next higher
// group start beyond it, and the lowest crc of that group.
struct GroupHint {
    long endRecord = 0;
    std::uint64_t endCrc = 0;
};

std::vector<GroupHint> groupHints(const DupLookupDb& db, const Geometry& geo) {
    const auto& table = *db.groupStart;
    const int shift = db.highPerfIndex ? 21 : 24;
    std::vector<GroupHint> hints(table.size());
    GroupHint next{geo.compiledRecords, std::uint64_t(1) << 32};
    for (std::size_t g = table.size(); g-- > 0;) {
        hints[g] = next;
        if (g == 0 || table[g] != table[g - 1])
            next = {(long(table[g]) - kHeader) / kRecord, std::uint64_t(g) << shift};
    }
    return hints;
}

// A stretch of the main file read in one go, around a page boundary; records are
// decoded from it on demand and an index outside what was read is refused. The
// compiled area cannot change while the lock is held, so what was read stays good for
// every member of the inquiry.
//
// A stretch of the main file read in one go, starting at a page boundary; records are
// decoded from it on demand and an index outside what was read is refused. The
// compiled area cannot change while the lock is held, so what was read stays good for
// every member of the inquiry.
class Window {
  public:
    static constexpr long kPage = 4096;

    long first() const { return first_; }
    long end() const { return end_; }
    bool holds(long r) const { return r >= first_ && r < end_; }
    // Reads `bytes` from `start`. false on a read error.
    bool read(FILE* stream, long start, long bytes) {
        first_ = end_ = 0;
        if (bytes_.size() < std::size_t(bytes)) bytes_.resize(std::size_t(bytes));
        const long got = readAt(stream, start, bytes_.data(), std::size_t(bytes));
        if (got < 0) return false;
        start_ = start;
        first_ = start <= kHeader ? 0 : (start - kHeader + kRecord - 1) / kRecord;
        end_ = std::max(first_, (start + long(got) - kHeader) / kRecord);
        return true;
    }
    DupRecord at(long r) const {
        DupRecord record;
        if (!holds(r)) return record;
        const unsigned char* p = bytes_.data() + (kHeader + r * kRecord - start_);
        record.crc = le32(p + kDupCrcOffset);
        record.size = static_cast<std::int32_t>(le32(p + kDupSizeOffset));
        return record;
    }

  private:
    std::vector<unsigned char> bytes_;
    long start_ = 0;
    long first_ = 0;
    long end_ = 0;
};

long byteOf(long r) {
    return kHeader + r * kRecord;
}

long pageOf(long r) {
    return byteOf(r) / Window::kPage * Window::kPage;
}

// Reads the page of record `r` (two pages for a record across a page boundary). false on
// a read error.
bool readPageOf(FILE* stream, long r, Window& window) {
    const long page = pageOf(r);
    const bool straddles = byteOf(r + 1) > page + Window::kPage;
    return window.read(stream, page, straddles ? 2 * Window::kPage : Window::kPage);
}

// Record `r` from the window, or read on its own when the window ends before it (as a
// neighbour of a record at the window's edge may). false on a read error.
bool recordAt(FILE* stream, const Window& w, long r, DupRecord& record) {
    if (w.holds(r)) {
        record = w.at(r);
        return true;
    }
    unsigned char bytes[kRecord];
    if (readAt(stream, byteOf(r), bytes, sizeof bytes) != long(sizeof bytes)) return false;
    record.crc = le32(bytes + kDupCrcOffset);
    record.size = static_cast<std::int32_t>(le32(bytes + kDupSizeOffset));
    return true;
}

// The record an answer rests on lies in order with its neighbours in [first, last).
// 1 in order, 0 not, -1 read error.
int inOrderAt(FILE* stream, const Window& w, long r, long first, long last) {
    const DupRecord here = w.at(r);
    DupRecord next;
    if (r - 1 >= first) {
        if (!recordAt(stream, w, r - 1, next)) return -1;
        if (dupRecordLess(here, next)) return 0;
    }
    if (r + 1 < last) {
        if (!recordAt(stream, w, r + 1, next)) return -1;
        if (dupRecordLess(next, here)) return 0;
    }
    return 1;
}

// Where the member probably lies in [lo, hi): its crc's share of the crc range from
// lowCrc to highCrc, spread over the records up to estimateEnd.
long interpolate(long lo, long estimateEnd, std::uint64_t lowCrc, std::uint64_t highCrc,
                 std::uint32_t crc) {
    const double share = double(crc - lowCrc) / double(highCrc - lowCrc);
    return lo + long(share * double(estimateEnd - lo));
}

// The first guess of a search: from the group's crc range and where the next group
// starts.
long firstEstimate(long first, long last, const DupKey& key, const GroupHint& hint,
                   std::uint64_t groupLowCrc) {
    const long estimateEnd = std::clamp(hint.endRecord, first, last);
    if (hint.endCrc <= groupLowCrc || key.crc < groupLowCrc || estimateEnd <= first)
        return first + (last - first) / 2;
    return std::clamp(interpolate(first, estimateEnd, groupLowCrc, hint.endCrc, key.crc), first,
                      last - 1);
}

// Searches the sorted records [first, last) for the key, with what `stretch` holds and
// single pages read into `page` for the rest. 1 found, 0 not found, -1 read error, -2 the
// records are not as the search needs them (the area read shorter than the geometry
// promised, or out of order).
//
// The order it relies on is checked as it goes, at the cost of a few comparisons: every
// record it compares must lie between the ones met before that bound the search, and
// the record its answer rests on must be in order with both its neighbours.
int searchCompiled(FILE* stream, long first, long last, const DupKey& key, const GroupHint& hint,
                   std::uint64_t groupLowCrc, const Window& stretch, Window& page) {
    long lo = first;  // the first record not below the key lies in [lo, hi]
    long hi = last;
    // The records met so far that bound [lo, hi]: every later one read must lie
    // between them, or the order the search relies on is broken.
    bool haveBelow = false, haveAbove = false;
    DupRecord below, above;
    std::uint64_t lowCrc = groupLowCrc;
    std::uint64_t highCrc = hint.endCrc;
    long estimateEnd = std::clamp(hint.endRecord, lo, hi);
    for (int probe = 0;; ++probe) {
        if (lo >= last) return 0;
        const long top = std::min(hi, last - 1);  // a record to read lies in [lo, top]
        long centre;
        if (probe == 0) {
            centre = firstEstimate(first, last, key, hint, groupLowCrc);
        } else if (probe < kInterpolatedProbes && highCrc > lowCrc && key.crc >= lowCrc &&
                   estimateEnd > lo) {
            centre = interpolate(lo, estimateEnd, lowCrc, highCrc, key.crc);
        } else {
            centre = lo + (top - lo) / 2;
        }
        centre = std::clamp(centre, lo, top);
        const Window* w = &stretch;
        if (!stretch.holds(centre)) {
            if (!page.holds(centre) && !readPageOf(stream, centre, page)) return -1;
            w = &page;
        }
        const long a = std::max(w->first(), lo);
        const long b = std::min({w->end(), hi + 1, last});
        if (a > centre || b <= centre) return -2;
        const DupRecord head = w->at(a);
        const DupRecord tail = w->at(b - 1);
        if ((haveBelow && dupRecordLess(head, below)) || (haveAbove && dupRecordLess(above, tail)))
            return -2;
        if (!lessThanKey(head, key)) {
            if (matches(head, key) || a == lo) {
                const int order = inOrderAt(stream, *w, a, first, last);
                if (order <= 0) return order < 0 ? -1 : -2;
            }
            if (matches(head, key)) return 1;
            if (a == lo) return 0;
            if (a == hi) probe = kInterpolatedProbes;  // no progress: halve from now on
            hi = a;
            highCrc = head.crc;
            estimateEnd = hi;
            haveAbove = true;
            above = head;
        } else if (lessThanKey(tail, key)) {
            lo = b;
            lowCrc = tail.crc;
            estimateEnd = std::clamp(estimateEnd, lo, hi);
            haveBelow = true;
            below = tail;
        } else {
            long x = a + 1, y = b - 1;  // head < key <= tail
            DupRecord low = head, high = tail;
            while (x < y) {
                const long m = x + (y - x) / 2;
                const DupRecord r = w->at(m);
                if (dupRecordLess(r, low) || dupRecordLess(high, r)) return -2;
                if (lessThanKey(r, key)) {
                    x = m + 1;
                    low = r;
                } else {
                    y = m;
                    high = r;
                }
            }
            const int order = inOrderAt(stream, *w, x, first, last);
            if (order <= 0) return order < 0 ? -1 : -2;
            return matches(w->at(x), key) ? 1 : 0;
        }
    }
}

// Stretches of the compiled area that serve the first probes of several members in one
// read: the members' first guesses, in crc order, with half a page either side, joined
// while the gap between them is small (copying a few pages costs less than another
// seek and read).
struct Stretch {
    long start = 0;
    long bytes = 0;
};
constexpr long kStretchMargin = Window::kPage / 2;
constexpr long kStretchGap = 4 * Window::kPage;
constexpr long kStretchMax = 256 * 1024;

// What one pass over the appended area found for a distinct key.
struct Probe {
    DupKey key;
    long firstAny = -1;         // first appended record with this fingerprint
    long firstNonPending = -1;  // the same, without the pending flag
    long firstGreater = -1;     // first appended record with a larger crc
};

bool probeLess(const Probe& a, const Probe& b) {
    return a.key.crc < b.key.crc || (a.key.crc == b.key.crc && a.key.size < b.key.size);
}

int passAppended(const DupLookupDb& db, const Geometry& geo, std::vector<Probe>& probes) {
    std::sort(probes.begin(), probes.end(), probeLess);
    probes.erase(std::unique(probes.begin(), probes.end(),
                             [](const Probe& a, const Probe& b) {
                                 return a.key.crc == b.key.crc && a.key.size == b.key.size;
                             }),
                 probes.end());
    if (db.appended != nullptr) {
        const int r = db.appended->update(db.stream, db.compiledLength, geo.appendedRecords);
        if (r < 0) return -1;
        if (r == 0) {
            for (Probe& p : probes) {
                if (const DupAppendedIndex::Seen* seen = db.appended->find(p.key.crc, p.key.size)) {
                    p.firstAny = seen->firstAny;
                    p.firstNonPending = seen->firstNonPending;
                }
                p.firstGreater = db.appended->firstGreater(p.key.crc);
            }
            return 0;
        }
    }
    auto filter = std::make_unique<std::bitset<65536>>();
    for (const Probe& p : probes) filter->set(p.key.crc >> 16);

    RecordBlock block;
    std::size_t below = 0;  // probes[0..below) have met a larger crc already
    long index = 0;
    while (index < geo.appendedRecords) {
        const long want = std::min(kAppendedBlock, geo.appendedRecords - index);
        if (!block.read(db.stream, db.compiledLength + index * kRecord, want)) return -1;
        if (block.count() == 0) break;
        for (long i = 0; i < block.count(); ++i, ++index) {
            const DupRecord r = block.at(i);
            while (below < probes.size() && probes[below].key.crc < r.crc)
                probes[below++].firstGreater = index;
            if (!filter->test(r.crc >> 16)) continue;
            const Probe wanted{{r.crc, r.size}};
            const auto it = std::lower_bound(probes.begin(), probes.end(), wanted, probeLess);
            if (it == probes.end() || !matches(r, it->key)) continue;
            if (it->firstAny < 0) it->firstAny = index;
            if (it->firstNonPending < 0 && !r.pending()) it->firstNonPending = index;
        }
        if (block.count() < want) break;
    }
    return 0;
}

}  // namespace

DupAppendedIndex& runAppendedIndex() {
    // Kept to the end of the process, and not taken apart then: freeing a large index
    // record by record would only delay the exit.
    static DupAppendedIndex& index = *new DupAppendedIndex;
    return index;
}

void DupAppendedIndex::clear() {
    stream_ = nullptr;
    compiledLength_ = -1;
    records_ = 0;
    seen_.clear();
    rises_.clear();
}

int DupAppendedIndex::update(FILE* stream, std::int32_t compiledLength, long appendedRecords) {
    if (stream != stream_ || compiledLength != compiledLength_ || appendedRecords < records_)
        clear();
    if (records_ > 0) {
        RecordBlock block;
        const long lastAt = compiledLength + (records_ - 1) * kRecord;
        if (!block.read(stream, lastAt, 1)) return -1;
        if (block.count() != 1 || !(block.at(0) == last_)) clear();
    }
    if (appendedRecords > kMaxRecords) {
        clear();
        return 1;
    }
    stream_ = stream;
    compiledLength_ = compiledLength;
    if (records_ == 0) seen_.reserve(static_cast<std::size_t>(appendedRecords));
    RecordBlock block;
    while (records_ < appendedRecords) {
        const long want = std::min(kAppendedBlock, appendedRecords - records_);
        if (!block.read(stream, compiledLength + records_ * kRecord, want)) {
            clear();
            return -1;
        }
        for (long i = 0; i < block.count(); ++i, ++records_) {
            const DupRecord r = block.at(i);
            Seen& seen = seen_[std::uint64_t(r.crc) << 32 | std::uint32_t(r.size)];
            if (seen.firstAny < 0) seen.firstAny = records_;
            if (seen.firstNonPending < 0 && !r.pending()) seen.firstNonPending = records_;
            if (rises_.empty() || r.crc > rises_.back().first) rises_.push_back({r.crc, records_});
            last_ = r;
        }
        if (block.count() < want) break;  // the area ends in a part record
    }
    return 0;
}

const DupAppendedIndex::Seen* DupAppendedIndex::find(std::uint32_t crc, std::int32_t size) const {
    const auto it = seen_.find(std::uint64_t(crc) << 32 | std::uint32_t(size));
    return it == seen_.end() ? nullptr : &it->second;
}

long DupAppendedIndex::firstGreater(std::uint32_t crc) const {
    const auto it = std::upper_bound(
        rises_.begin(), rises_.end(), crc,
        [](std::uint32_t c, const std::pair<std::uint32_t, long>& rise) { return c < rise.first; });
    return it == rises_.end() ? -1 : it->second;
}

int lookupMembersByScan(const DupLookupDb& db, const std::vector<DupKey>& keys,
                        std::vector<char>& found) {
    found.assign(keys.size(), 0);
    RecordBlock block;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool hit = false;
        if (scanOne(db, keys[i], block, hit) != 0) return -1;
        found[i] = hit ? 1 : 0;
    }
    return 0;
}

int lookupMembers(const DupLookupDb& db, const std::vector<DupKey>& keys,
                  std::vector<char>& found) {
    found.assign(keys.size(), 0);
    if (keys.empty()) return 0;
    const long length = streamLength(db.stream);
    if (length < 0) return std::ferror(db.stream) ? -1 : lookupMembersByScan(db, keys, found);
    Geometry geo;
    if (!trustedGeometry(db, length, geo)) return lookupMembersByScan(db, keys, found);

    RecordBlock block;
    if (geo.compiledRecords > 0) {
        if (!block.read(db.stream, kHeader + (geo.compiledRecords - 1) * kRecord, 1)) return -1;
        if (block.count() != 1) return lookupMembersByScan(db, keys, found);
        geo.lastCompiled = block.at(0);
    }
    const std::vector<GroupHint> hints = groupHints(db, geo);
    const int shift = db.highPerfIndex ? 21 : 24;

    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a].crc < keys[b].crc; });

    // Plan the stretches over the members in crc order.
    std::vector<long> firstRecord(keys.size());
    std::vector<int> stretchOf(keys.size(), -1);
    std::vector<Stretch> stretches;
    for (const std::size_t i : order) {
        const std::uint32_t g = groupOf(keys[i].crc, db.highPerfIndex);
        firstRecord[i] = (long((*db.groupStart)[g]) - kHeader) / kRecord;
        if (firstRecord[i] >= geo.compiledRecords) continue;
        const long guess = firstEstimate(firstRecord[i], geo.compiledRecords, keys[i], hints[g],
                                         std::uint64_t(g) << shift);
        const long from =
            std::max(0L, byteOf(guess) - kStretchMargin) / Window::kPage * Window::kPage;
        const long to = (byteOf(guess + 1) + kStretchMargin + Window::kPage - 1) / Window::kPage *
                        Window::kPage;
        if (!stretches.empty()) {
            Stretch& last = stretches.back();
            const long lastEnd = last.start + last.bytes;
            if (from <= lastEnd + kStretchGap &&
                std::max(to, lastEnd) - last.start <= kStretchMax) {
                last.bytes = std::max(to, lastEnd) - last.start;
                stretchOf[i] = int(stretches.size() - 1);
                continue;
            }
        }
        stretches.push_back({from, to - from});
        stretchOf[i] = int(stretches.size() - 1);
    }

    // Compiled area first; remember who runs on into the appended records.
    auto stretch = std::make_unique<Window>();
    auto page = std::make_unique<Window>();
    int loaded = -1;
    std::vector<char> runsOn(keys.size(), 0);
    std::vector<Probe> probes;
    for (const std::size_t i : order) {
        const DupKey& key = keys[i];
        const std::uint32_t g = groupOf(key.crc, db.highPerfIndex);
        if (stretchOf[i] >= 0) {
            if (stretchOf[i] != loaded) {
                const Stretch& st = stretches[std::size_t(stretchOf[i])];
                if (!stretch->read(db.stream, st.start, st.bytes)) return -1;
                loaded = stretchOf[i];
            }
            const int r = searchCompiled(db.stream, firstRecord[i], geo.compiledRecords, key,
                                         hints[g], std::uint64_t(g) << shift, *stretch, *page);
            if (r == -1) return -1;
            if (r == -2) return lookupMembersByScan(db, keys, found);
            if (r == 1) {
                found[i] = 1;
                continue;
            }
            runsOn[i] = geo.lastCompiled.crc <= key.crc ? 1 : 0;
        } else {
            runsOn[i] = 1;
        }
        probes.push_back({key});
    }
    if (probes.empty() || geo.appendedRecords == 0) return 0;
    if (passAppended(db, geo, probes) != 0) return -1;

    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (found[i]) continue;
        const Probe wanted{keys[i]};
        const auto it = std::lower_bound(probes.begin(), probes.end(), wanted, probeLess);
        if (it == probes.end() || !matches(DupRecord{keys[i].crc, keys[i].size, 0}, it->key))
            continue;
        const bool metOnTheWay = runsOn[i] && it->firstAny >= 0 &&
                                 (it->firstGreater < 0 || it->firstAny < it->firstGreater);
        const bool inSecondPass = db.online ? it->firstAny >= 0 : it->firstNonPending >= 0;
        found[i] = (metOnTheWay || inSecondPass) ? 1 : 0;
    }
    return 0;
}

}  // namespace krv
