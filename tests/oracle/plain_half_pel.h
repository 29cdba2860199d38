// The plain half-pel builders, whole planes in place: shift a plane by half a
// sample along its columns (vertical) or its rows (horizontal) with the
// (-1, 5, 5, -1) / 8 filter. The reference for the banded row kernels, and the
// builders of the U, V and RGB planes that only the plain pipeline keeps.
//
// On a line of n samples, r[0] and r[n-2] are two-tap averages, r[1..n-3] the
// four-tap filter, and s[n-1] keeps its value; each result is stored at the
// index of the lower of its two neighbours. Every result is computed from the
// samples as they were before the builder started.
//
// Short lines: with n = 2 the one result is the average of the two samples,
// stored at index 0; a line of one sample is left unchanged. Nothing outside
// the plane is ever read or written.
#pragma once

#include <cstdint>

#include "base/pixel.h"

void halfPelVertical8(uint8_t* plane, int32_t rowLength, int32_t rows);
void halfPelHorizontal8(uint8_t* plane, int32_t rowLength, int32_t rows);
void halfPelVertical16(int16_t* plane, int32_t rowLength, int32_t rows);
void halfPelHorizontal16(int16_t* plane, int32_t rowLength, int32_t rows);
void halfPelVerticalRgb(Pixel32* plane, int32_t rowLength, int32_t rows);
void halfPelHorizontalRgb(Pixel32* plane, int32_t rowLength, int32_t rows);
