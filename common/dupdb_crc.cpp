#include "common/dupdb_crc.h"

#include <libdeflate.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdio>
#include <memory>
#include <new>

#include "platform/file.h"

namespace krv {

namespace {

#if defined(__x86_64__)
// Wide folding for long buffers, where the CPU has 256-bit carry-less multiplies:
// eight accumulators (a 256-byte window) are folded forward by 2048 bits per step, two
// 128-bit lanes per multiply, about twice the speed of libdeflate's one-lane folding.
// Folding keeps the window congruent to everything read so far, so the CRC of the final
// window as a message equals the CRC of the whole prefix; libdeflate finishes that
// window and the tail, and takes short buffers and other CPUs whole.
constexpr std::size_t kWindow = 256;
constexpr std::size_t kWideMinimum = 4 * kWindow;

// x^n mod P for the CRC polynomial, bit-reflected and shifted into the 33-bit form the
// reflected fold multiplies with.
constexpr std::uint64_t foldConstant(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    std::uint32_t reflected = 0;
    for (int i = 0; i < 32; ++i) {
        if (r & (1u << i)) reflected |= 1u << (31 - i);
    }
    return static_cast<std::uint64_t>(reflected) << 1;
}
// The well-known 512-bit fold pair comes out of the same formula.
static_assert(foldConstant(544) == 0x154442bd4 && foldConstant(480) == 0x1c6e41596);
constexpr std::uint64_t kFoldLow = foldConstant(kWindow * 8 + 32);
constexpr std::uint64_t kFoldHigh = foldConstant(kWindow * 8 - 32);

// Continues `previous` over at least kWideMinimum bytes, as crc32Bytes does.
__attribute__((target("avx2,pclmul,vpclmulqdq"))) std::uint32_t wideCrc(const std::uint8_t* data,
                                                                        std::size_t length,
                                                                        std::uint32_t previous) {
    const __m256i fold =
        _mm256_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow),
                          static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
    __m256i acc[8];
    for (int i = 0; i < 8; ++i) {
        acc[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i));
    }
    // The running register enters as a change of the first four bytes.
    acc[0] = _mm256_xor_si256(acc[0], _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, ~previous));
    const std::uint8_t* p = data + kWindow;
    const std::uint8_t* const end = data + length - length % kWindow;
    for (; p < end; p += kWindow) {
        for (int i = 0; i < 8; ++i) {
            const __m256i low = _mm256_clmulepi64_epi128(acc[i], fold, 0x00);
            const __m256i high = _mm256_clmulepi64_epi128(acc[i], fold, 0x11);
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
            acc[i] = _mm256_xor_si256(_mm256_xor_si256(low, high), next);
        }
    }
    alignas(32) std::uint8_t window[kWindow];
    for (int i = 0; i < 8; ++i)
        _mm256_store_si256(reinterpret_cast<__m256i*>(window + 32 * i), acc[i]);
    // A zero register: the window is finished as a message of its own.
    const std::uint32_t folded = libdeflate_crc32(0xFFFFFFFFu, window, kWindow);
    return libdeflate_crc32(folded, end, length % kWindow);
}

bool haveWideFold() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                             __builtin_cpu_supports("vpclmulqdq");
    return have;
}
#endif

}  // namespace

std::uint32_t crc32Bytes(const void* data, std::size_t length, std::uint32_t previous) {
    // libdeflate applies the initial value and the final complement itself, so a
    // previous result of 0 starts a fresh CRC and any result can be continued.
#if defined(__x86_64__)
    if (length >= kWideMinimum && haveWideFold()) {
        return wideCrc(static_cast<const std::uint8_t*>(data), length, previous);
    }
#endif
    // Elsewhere libdeflate picks the processor's own CRC instructions where it has them.
    return libdeflate_crc32(previous, data, length);
}

namespace {

std::uint32_t crcOfStream(FILE* file, std::int64_t limit, std::span<std::uint8_t> buffer,
                          bool& failed) {
    std::uint32_t crc = 0;
    std::int64_t remaining = limit > 0 ? limit : -1;
    failed = false;
    while (remaining != 0) {
        std::size_t want = buffer.size();
        if (remaining > 0 && static_cast<std::uint64_t>(remaining) < want) {
            want = static_cast<std::size_t>(remaining);
        }
        const std::size_t got = std::fread(buffer.data(), 1, want, file);
        crc = crc32Bytes(buffer.data(), got, crc);
        if (remaining > 0) remaining -= static_cast<std::int64_t>(got);
        if (got < want) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    return crc;
}

// As crcOfStream, read at offsets from the start of the file under `file`, straight
// into the caller's buffer.
std::uint32_t crcAtOffsets(FILE* file, std::int64_t limit, std::span<std::uint8_t> buffer,
                           bool& failed) {
    std::uint32_t crc = 0;
    std::int64_t remaining = limit > 0 ? limit : -1;
    std::int64_t offset = 0;
    failed = false;
    while (remaining != 0) {
        std::size_t want = buffer.size();
        if (remaining > 0 && static_cast<std::uint64_t>(remaining) < want) {
            want = static_cast<std::size_t>(remaining);
        }
        const std::int64_t got = platform::readStreamAt(file, offset, buffer.data(), want);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0) break;
        crc = crc32Bytes(buffer.data(), static_cast<std::size_t>(got), crc);
        offset += got;
        if (remaining > 0) remaining -= got;
    }
    return crc;
}

}  // namespace

std::uint32_t fileCrc32(const std::string& path, std::int64_t limit,
                        std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    FILE* file = platform::openFile(path, "rb", platform::Share::Exclusive);
    if (file == nullptr) return 0;
    bool failed = false;
    // Read at offsets straight into the caller's buffer: the stream is only the open with
    // its sharing locks, and its own buffering would copy every block twice.
    const std::uint32_t crc = crcAtOffsets(file, limit, buffer, failed);
    std::fclose(file);
    return failed ? 0 : crc;
}

std::uint32_t streamCrc32(FILE* stream, std::span<std::uint8_t> buffer, bool& failed) {
    failed = buffer.empty();
    if (failed) return 0;
    return crcOfStream(stream, 0, buffer, failed);
}

std::uint32_t fileCrc32(const std::string& path, std::int64_t limit) {
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kCrcDefaultBlock]);
    if (!block) return 0;
    return fileCrc32(path, limit, std::span<std::uint8_t>(block.get(), kCrcDefaultBlock));
}

}  // namespace krv
