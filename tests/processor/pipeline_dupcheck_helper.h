// The answer the pipeline tests give to the duplicate inquiry.
#pragma once

#include <cstdint>

namespace krv::test {

struct DupAnswer {
    int result = 0;
    int dupCount = 0, exeDupCount = 0;
    std::uint8_t dupPercent = 0, exeDupPercent = 0;
    int calls = 0;
};

DupAnswer& dupAnswer();

}  // namespace krv::test
