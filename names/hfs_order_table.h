// Sort weights of Mac Roman bytes for classic HFS catalog names.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint16_t, 256> HfsOrderTable;
