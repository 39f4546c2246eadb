// Shared by the configuration module's own files only.
#pragma once

#include <cstdint>

#include "common/config.h"

namespace krv {

// The bytes of a Reserved row, kept as read.
std::uint8_t* reservedBytes(ConfigRecord& cfg, const FieldDef& field);

}  // namespace krv
