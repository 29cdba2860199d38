// Motion vectors drawn over the output picture as one-pixel lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_view.h"
#include "search/block_vector.h"

constexpr Pixel32 kStartColour = 0xFF0000;  // red start pixel
constexpr Pixel32 kZeroColour = 0x00FF00;   // green dot of a zero vector
constexpr Pixel32 kDarkLine = 0x000000;     // over pixels of brightness >= 128
constexpr Pixel32 kLightLine = 0xFFFFFF;    // over darker pixels

// Brightness of an output pixel, 0..255.
int pixelBrightness(Pixel32 pixel);

void drawVectorLine(Pixel32* pixels, int32_t width, int32_t height, ptrdiff_t pitch, int32_t x0,
                    int32_t y0, int32_t x1, int32_t y1);

// Every block's vector (a split block's four) over the output picture; the
// blockRows x blockCols records row-major.
void drawMotionVectors(const PixelView& output, const BlockVector* vectors, int32_t blockRows,
                       int32_t blockCols);
