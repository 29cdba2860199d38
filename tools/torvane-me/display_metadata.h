// How a decoded picture is meant to be shown: its orientation (the display
// matrix a phone writes), the YUV matrix and range of its samples, and its
// field order. The values come from files as plain integers and are checked
// here before any of them is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/filter_interface.h"

// Upright picture from the coded one: output pixel (row r, column c) is the
// coded pixel (r, c), or (c, r) when transposed; then flipY mirrors the coded
// row index and flipX the coded column index.
struct Orientation {
  bool transpose = false;
  bool flipX = false;
  bool flipY = false;
  std::string text = "none";  // for --info
  bool identity() const { return !transpose && !flipX && !flipY; }
};

// The orientation a display matrix asks for, by the rules FFmpeg's command line
// applies by default: quarter turns (with their mirrored forms) and half turns.
// Any other angle is left as coded; `unsupported` then names it. matrix may be null.
Orientation orientationFromDisplayMatrix(const int32_t* matrix, std::string* unsupported);

// Writes the upright picture into dst (outW x outH packed, outW = h when transposed).
void orientPicture(const Pixel32* src, ptrdiff_t srcStride, int32_t w, int32_t h,
                   const Orientation& o, Pixel32* dst);

struct ColourChoice {
  int swsMatrix = 5;  // a SWS_CS_* value for sws_getCoefficients
  bool fullRange = false;
  std::string matrixText;  // for --info
  std::string rangeText;
};

// The matrix and range for YUV samples. colourSpace and colourRange are the
// frame's AVColorSpace and AVColorRange as integers, any value; an untagged
// stream (or one whose value is unknown or not a YUV matrix the converter has)
// follows the players' convention: BT.709 from 720 coded rows up, BT.601 below.
// fullRangeFormat: a yuvj* pixel format, full range unless stated otherwise.
ColourChoice chooseColour(int colourSpace, int colourRange, int codedHeight, bool fullRangeFormat);

// An AVFieldOrder as integer, any value, in words.
std::string fieldOrderText(int fieldOrder);
