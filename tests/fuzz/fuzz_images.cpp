// The picture readers over one input: each must end, stay inside the input and give a
// result the input can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/templates.h"
#include "processor/images_parse.h"

// Runs the GIF and JPEG readers in turn over one shared MemorySource and aborts when a size,
// colour depth or offset leaves its range. The mark search and the colour count have only to
// return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    krv::images::MemorySource source(bytes);
    const krv::images::PictureSize gif = krv::images::gifSize(source);
    const krv::images::PictureSize jpeg = krv::images::jpegSize(source);
    if (gif.width < 0 || gif.width > 0xFFFF || gif.colorBits < 0 || gif.colorBits > 8) std::abort();
    if (jpeg.width < 0 || jpeg.width > 0xFFFF || jpeg.height > 0xFFFF || jpeg.colorBits < 0 ||
        jpeg.colorBits > 255 * 255) {
        std::abort();
    }
    krv::images::hasGifliteMark(source);
    const std::uint64_t end = krv::images::gifStructureEnd(source);
    if (end > size) std::abort();
    const std::uint64_t trimmed = krv::images::gifTrailingBytes(source);
    // Trailing bytes and structure end must agree: with 100 bytes and an end of 90, the count is
    // 10 or zero.
    if (trimmed != 0 && (trimmed >= size || end != size - trimmed)) std::abort();
    krv::pictureColorCount(jpeg.colorBits);
    return 0;
}
