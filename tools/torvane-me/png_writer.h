// A small PNG encoder for the report's pictures: 8-bit RGB, each row filtered
// by the filter whose bytes sum smallest (the usual heuristic), compressed by
// zlib. Bits 24-31 of the pixels are padding and not written.
#pragma once

#include <cstdint>
#include <string>

#include "base/pixel_view.h"

// The PNG file's bytes for the picture.
std::string encodePng(const ConstPixelView& picture);

// Writes encodePng(picture) to path; throws ToolError naming the file as `what` ("report image").
void writePng(const std::string& path, const ConstPixelView& picture, const std::string& what);
