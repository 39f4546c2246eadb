// The signature scans and the block window they read through. A scan compares sixteen
// positions at a time (the compilers' vector extension, SSE2 or NEON underneath), so
// that a hostile archive made of nothing but candidate bytes costs no more than any
// other: each block is examined once at about the speed it was read.
#include <algorithm>
#include <cstring>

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

// The vector scan of positions [from, end) (each with its lookahead inside the data);
// returns the first match or `end`.
std::size_t scanVectors(const std::uint8_t* data, std::size_t from, std::size_t end,
                        Signature signature) {
    std::size_t p = from;
    for (; p + kLanes <= end; p += kLanes) {
        const std::uint8_t* at = data + p;
        std::size_t lane = kLanes;
        if (signature == Signature::Zip) {
            const Bytes16 b0 = load(at), b1 = load(at + 1), b2 = load(at + 2), b3 = load(at + 3);
            const auto local = (b2 == 3) & (b3 == 4);
            const auto central = (b2 == 1) & (b3 == 2);
            lane = firstLane((b0 == 'P') & (b1 == 'K') & (local | central));
        } else if (signature == Signature::Arj) {
            lane = firstLane((load(at) == 0x60) & (load(at + 1) == 0xEA));
        } else {
            const Bytes16 type = load(at + 1);
            lane = firstLane((load(at) == 0x1A) & ((type == 0) | ((type - 2) <= 9)));
        }
        if (lane != kLanes) return p + lane;
    }
    return p;
}

}  // namespace

std::size_t findSignature(const std::uint8_t* data, std::size_t size, std::size_t from,
                          Signature signature) {
    const std::size_t lookahead = signatureLookahead(signature);
    if (size <= lookahead || from >= size - lookahead) return size;
    const std::size_t end = size - lookahead;  // the positions with their lookahead present
    std::size_t p = scanVectors(data, from, end, signature);
    for (; p < end; ++p) {
        const std::uint8_t* at = data + p;
        const bool hit = signature == Signature::Zip   ? zipAt(at)
                         : signature == Signature::Arj ? arjAt(at)
                                                       : arcAt(at);
        if (hit) return p;
    }
    return size;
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
    if (offset < 0) return ByteReader(nullptr, 0);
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
