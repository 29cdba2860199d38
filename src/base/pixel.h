// The packed pixel every picture of the filter is made of.
#pragma once

#include <cstdint>

using Pixel32 = uint32_t;  // blue bits 0-7, green 8-15, red 16-23, bits 24-31 no colour
