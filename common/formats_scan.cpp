// The signature scans and the block window they read through. A scan compares many
// positions at once (64 with AVX2 where the processor has it, else 16 through the
// compilers' vector extension, SSE2 or NEON underneath), so that a hostile archive made
// of nothing but candidate bytes costs no more than any other: each block is examined
// once at about the speed it was read.
#include <algorithm>
#include <cstring>
#include <map>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 16;
constexpr std::size_t kLargestBlock = 256 * 1024;

inline Bytes16 load(const std::uint8_t* at) {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The first lane set in a comparison mask, or kLanes.
template <typename Mask>
inline std::size_t firstLane(const Mask& mask) {
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    if ((halves[0] | halves[1]) == 0) return kLanes;
    for (std::size_t i = 0; i < kLanes; ++i) {
        if (mask[i] != 0) return i;
    }
    return kLanes;
}

bool zipAt(const std::uint8_t* p) {
    return p[0] == 'P' && p[1] == 'K' && ((p[2] == 3 && p[3] == 4) || (p[2] == 1 && p[3] == 2));
}
bool arjAt(const std::uint8_t* p) {
    return p[0] == 0x60 && p[1] == 0xEA;
}
bool arcAt(const std::uint8_t* p) {
    return p[0] == 0x1A && (p[1] == 0 || (p[1] >= 2 && p[1] <= 11));
}

// The comparison mask of the sixteen positions from `at`: a lane is set where the
// signature starts.
template <Signature kind>
inline auto maskAt(const std::uint8_t* at) {
    if constexpr (kind == Signature::Zip) {
        const Bytes16 b2 = load(at + 2), b3 = load(at + 3);
        const auto tail = ((b2 | 2) == 3) & (b3 == b2 + 1);
        return (load(at) == 'P') & (load(at + 1) == 'K') & tail;
    } else if constexpr (kind == Signature::Arj) {
        return (load(at) == 0x60) & (load(at + 1) == 0xEA);
    } else {
        const Bytes16 type = load(at + 1);
        return (load(at) == 0x1A) & ((type == 0) | ((type - 2) <= 9));
    }
}

// The vector scan of positions [from, end) (each with its lookahead inside the data),
// four vectors at a time; returns the first match or the first position not scanned.
template <Signature kind>
std::size_t scanVectors(const std::uint8_t* data, std::size_t from, std::size_t end) {
    constexpr std::size_t kStep = 4 * kLanes;
    std::size_t p = from;
    for (; p + kStep <= end; p += kStep) {
        const std::uint8_t* at = data + p;
        const auto m0 = maskAt<kind>(at), m1 = maskAt<kind>(at + kLanes);
        const auto m2 = maskAt<kind>(at + 2 * kLanes), m3 = maskAt<kind>(at + 3 * kLanes);
        if (firstLane(m0 | m1 | m2 | m3) == kLanes) continue;
        std::size_t q = p;
        for (const auto& m : {m0, m1, m2, m3}) {
            const std::size_t lane = firstLane(m);
            if (lane != kLanes) return q + lane;
            q += kLanes;
        }
    }
    for (; p + kLanes <= end; p += kLanes) {
        const std::size_t lane = firstLane(maskAt<kind>(data + p));
        if (lane != kLanes) return p + lane;
    }
    return p;
}

#if defined(__x86_64__) || defined(__i386__)
// The same scan 64 positions at a time with AVX2, on processors that have it.
template <Signature kind>
__attribute__((target("avx2"))) inline __m256i maskAt32(const std::uint8_t* at) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    if constexpr (kind == Signature::Zip) {
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
        // "\3\4" or "\1\2": the third byte 1 or 3, the fourth one more.
        const __m256i tail = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_or_si256(b2, _mm256_set1_epi8(2)), _mm256_set1_epi8(3)),
            _mm256_cmpeq_epi8(b3, _mm256_add_epi8(b2, _mm256_set1_epi8(1))));
        const __m256i pk = _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8('P')),
                                            _mm256_cmpeq_epi8(b1, _mm256_set1_epi8('K')));
        return _mm256_and_si256(pk, tail);
    } else if constexpr (kind == Signature::Arj) {
        return _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8(0x60)),
                                _mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(0xEA))));
    } else {
        // Type 0, or 2..11: type - 2 no more than 9 as an unsigned byte.
        const __m256i less = _mm256_sub_epi8(b1, _mm256_set1_epi8(2));
        const __m256i inRange = _mm256_cmpeq_epi8(_mm256_min_epu8(less, _mm256_set1_epi8(9)), less);
        const __m256i type =
            _mm256_or_si256(_mm256_cmpeq_epi8(b1, _mm256_setzero_si256()), inRange);
        return _mm256_and_si256(_mm256_cmpeq_epi8(b0, _mm256_set1_epi8(0x1A)), type);
    }
}

template <Signature kind>
__attribute__((target("avx2"))) std::size_t scanAvx2(const std::uint8_t* data, std::size_t from,
                                                     std::size_t end) {
    constexpr std::size_t kWide = 32;
    std::size_t p = from;
    for (; p + 2 * kWide <= end; p += 2 * kWide) {
        const __m256i m0 = maskAt32<kind>(data + p);
        const __m256i m1 = maskAt32<kind>(data + p + kWide);
        if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
        const std::uint32_t first = static_cast<std::uint32_t>(_mm256_movemask_epi8(m0));
        if (first != 0) return p + static_cast<std::size_t>(__builtin_ctz(first));
        const std::uint32_t second = static_cast<std::uint32_t>(_mm256_movemask_epi8(m1));
        return p + kWide + static_cast<std::size_t>(__builtin_ctz(second));
    }
    return p;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The positions [from, end) scanned as wide as the processor allows; returns the first
// match or the first position not scanned.
template <Signature kind>
std::size_t scanWide(const std::uint8_t* data, std::size_t from, std::size_t end) {
#if defined(__x86_64__) || defined(__i386__)
    // A match found by the wide scan is found again at once by the narrow one, which
    // also takes the positions too few for a wide step.
    if (haveAvx2()) return scanVectors<kind>(data, scanAvx2<kind>(data, from, end), end);
#endif
    return scanVectors<kind>(data, from, end);
}

}  // namespace

std::size_t findSignature(const std::uint8_t* data, std::size_t size, std::size_t from,
                          Signature signature) {
    const std::size_t lookahead = signatureLookahead(signature);
    if (size <= lookahead || from >= size - lookahead) return size;
    const std::size_t end = size - lookahead;  // the positions with their lookahead present
    std::size_t p = signature == Signature::Zip   ? scanWide<Signature::Zip>(data, from, end)
                    : signature == Signature::Arj ? scanWide<Signature::Arj>(data, from, end)
                                                  : scanWide<Signature::Arc>(data, from, end);
    for (; p < end; ++p) {
        const std::uint8_t* at = data + p;
        const bool hit = signature == Signature::Zip   ? zipAt(at)
                         : signature == Signature::Arj ? arjAt(at)
                                                       : arcAt(at);
        if (hit) return p;
    }
    return size;
}

void StreamWindow::restart(FILE* stream) {
    stream_ = stream;
    start_ = 0;
    length_ = 0;
    block_ = 1024;
    atEnd_ = false;
}

namespace {

// A listing in progress: where its stream was left, and where the listing goes on.
struct Listing {
    std::int64_t fileLength = -1;
    std::int64_t left = -1;
    std::int64_t next = 0;
    StreamWindow window{nullptr};
};

// The listings in progress by stream, so that one listing begun while another is not
// finished leaves the other's place alone. A listing that ends leaves its stream where
// it goes on and is dropped; one abandoned halfway is dropped when its stream (or a
// stream at the same address) starts a listing again.
std::map<FILE*, Listing>& listings() {
    static thread_local std::map<FILE*, Listing> current;
    return current;
}

}  // namespace

StreamWindow& listingWindow(FILE* stream, std::int64_t fileLength, std::int64_t& from) {
    Listing& l = listings()[stream];
    const std::int64_t at = tellPos(stream);
    // A stream at 0 starts a listing, whatever came before through the same handle.
    if (l.fileLength == fileLength && at > 0 && at == l.left) {
        from = l.next;
        return l.window;
    }
    l.fileLength = fileLength;
    l.left = -1;
    l.window.restart(stream);
    from = at;
    return l.window;
}

void leaveListing(FILE* stream, std::int64_t next, bool seek) {
    if (seek) {
        // The stream itself is where the listing goes on: nothing to keep.
        seekTo(stream, next);
        listings().erase(stream);
        return;
    }
    Listing& l = listings()[stream];
    l.left = tellPos(stream);
    l.next = next;
    // A stream that cannot tell where it is keeps no listing.
    if (l.left < 0) listings().erase(stream);
}

void dropListing(FILE* stream) {
    listings().erase(stream);
}

bool StreamWindow::fill(std::int64_t offset, std::size_t need) {
    length_ = 0;
    start_ = offset;
    atEnd_ = false;
    if (!seekTo(stream_, offset)) {
        atEnd_ = true;
        return false;
    }
    const std::size_t want = std::max(need, block_);
    if (buffer_.size() < want) buffer_.resize(want);
    length_ = readUpTo(stream_, buffer_.data(), want);
    atEnd_ = length_ < want;
    return true;
}

ByteReader StreamWindow::view(std::int64_t offset, std::size_t count) {
    if (offset < 0 || count == 0) return ByteReader(nullptr, 0);
    const std::int64_t end = start_ + static_cast<std::int64_t>(length_);
    const bool inside = offset >= start_ && offset <= end;
    const std::size_t have = inside ? static_cast<std::size_t>(end - offset) : 0;
    if (!inside || (have < count && !atEnd_)) {
        if (!fill(offset, count)) return ByteReader(nullptr, 0);
    }
    const std::size_t at = static_cast<std::size_t>(offset - start_);
    return ByteReader(buffer_.data() + at, std::min(count, length_ - at));
}

std::int64_t StreamWindow::find(std::int64_t from, Signature signature) {
    if (from < 0) return -1;
    const std::size_t lookahead = signatureLookahead(signature);
    std::int64_t pos = from;
    for (;;) {
        const std::int64_t end = start_ + static_cast<std::int64_t>(length_);
        if (pos < start_ || pos >= end ||
            (end - pos <= static_cast<std::int64_t>(lookahead) && !atEnd_)) {
            if (!fill(pos, lookahead + 1)) return -1;
            block_ = std::min(block_ * 4, kLargestBlock);
        }
        const std::size_t at = static_cast<std::size_t>(pos - start_);
        const std::size_t found = findSignature(buffer_.data(), length_, at, signature);
        if (found < length_) return start_ + static_cast<std::int64_t>(found);
        if (atEnd_) {
            // Nothing more to read; endSeen() is the end of the stream.
            return -1;
        }
        // The last positions lacked their lookahead: examine them again with the next
        // block (a block that did not reach the end holds more than the lookahead).
        pos = std::max(pos + 1, start_ + static_cast<std::int64_t>(length_ - lookahead));
    }
}

}  // namespace krv::formats_detail
