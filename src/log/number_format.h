// Decimal formatting of doubles, the same bytes on every platform.
//
// The C library's %.Nf differs between platforms in how it rounds (some round
// exact halves away from zero, some to even, some stop after 17 digits), so
// the log formats its numbers through std::to_chars: the exact binary value
// rounded to the nearest, exact halves to even, as %.Nf does in glibc.
#pragma once

#include <string>

// %W.Df: at least `width` characters, right-aligned, `decimals` (0..9) places.
std::string formatFixed(double value, int decimals, int width);

// %Wd.
std::string formatInt(long long value, int width);

// A number for a field of exactly `width` characters at most: %W.2f if it fits,
// else fewer decimals, else scientific notation (d.ddde+XX, truncated).
std::string formatFitting(double value, int width);
