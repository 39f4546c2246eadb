// The record's stored bytes, written and read field by field from the field table.
#include <algorithm>
#include <cstring>

#include "common/config.h"
#include "common/config_internal.h"

namespace krv {
namespace {

// Byte i receives bits 8 * i and up, so the layout doesn't depend on the host's byte order: 8192
// in two bytes is stored as 00 20. Bits above the width are dropped, and -1 in two bytes becomes
// FF FF.
void putLittle(std::uint8_t* at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getLittle(const std::uint8_t* at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

// Only W16 and D32 are signed. A raw 0xFFFF comes back as -1 for W16 but as 65535 for U16, and a
// Byte of 255 stays 255.
std::int64_t signExtend(std::uint32_t raw, FieldKind kind) {
    switch (kind) {
        case FieldKind::W16:
            return static_cast<std::int16_t>(raw);
        case FieldKind::D32:
            return static_cast<std::int32_t>(raw);
        default:
            return raw;
    }
}

// Text of a str field: up to the terminator, never more than width - 1 characters.
std::string getText(const std::uint8_t* at, int width) {
    std::size_t n = 0;
    while (n + 1 < static_cast<std::size_t>(width) && at[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(at), n);
}

}  // namespace

std::vector<std::uint8_t> encodeConfig(const ConfigRecord& cfg) {
    // The zero fill supplies the terminator and padding after each text, since only the characters
    // themselves are copied in.
    std::vector<std::uint8_t> bytes(kConfigRecordSize, 0);
    // reservedBytes() takes a mutable record; the pointer it gives back is only read from here.
    auto& c = const_cast<ConfigRecord&>(cfg);
    for (const FieldDef& f : configFields()) {
        for (int slot = 0; slot < f.count; ++slot) {
            // Slots of a repeated field lie back to back: slot 3 of testerCommand starts at 455 +
            // 3 * 61 = 638.
            std::uint8_t* at = bytes.data() + f.offset + slot * f.width;
            switch (f.kind) {
                case FieldKind::Str: {
                    const std::string& text = fieldText(cfg, f, slot);
                    // Values are checked against their width before a save; a derived
                    // value that does not fit is recomputed at load, so it goes empty.
                    if (text.size() < static_cast<std::size_t>(f.width))
                        std::memcpy(at, text.data(), text.size());
                    break;
                }
                case FieldKind::Reserved:
                    std::memcpy(at, reservedBytes(c, f), f.width);
                    break;
                default:
                    putLittle(at, static_cast<std::uint32_t>(fieldNumber(cfg, f, slot)), f.width);
                    break;
            }
        }
    }
    return bytes;
}

void decodeConfig(const std::uint8_t* bytes, std::size_t length, ConfigRecord& cfg) {
    std::vector<std::uint8_t> image(kConfigRecordSize, 0);
    // A shorter input leaves the fields beyond it reading as zero or empty text, and bytes past
    // the record size are ignored.
    std::memcpy(image.data(), bytes, std::min<std::size_t>(length, kConfigRecordSize));
    for (const FieldDef& f : configFields()) {
        for (int slot = 0; slot < f.count; ++slot) {
            const std::uint8_t* at = image.data() + f.offset + slot * f.width;
            switch (f.kind) {
                case FieldKind::Str:
                    setFieldText(cfg, f, slot, getText(at, f.width));
                    break;
                case FieldKind::Reserved:
                    std::memcpy(reservedBytes(cfg, f), at, f.width);
                    break;
                default:
                    setFieldNumber(cfg, f, slot, signExtend(getLittle(at, f.width), f.kind));
                    break;
            }
        }
    }
}

}  // namespace krv
