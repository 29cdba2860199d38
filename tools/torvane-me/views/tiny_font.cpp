/*
 * Draws short captions from a built-in bitmap font, without any font library. Each character takes
 * a cell four units wide, three for the glyph and one for the gap, and a unit is a square of scale
 * pixels. Measuring and drawing use the same cell, so callers can size boxes and centre labels
 * before drawing.
 */
#include <cstring>

#include "tool_views.h"

namespace {

struct Glyph {
  char c;
  uint8_t rows[5];  // bit 2 the left column, bit 0 the right
};

// Rows run from top to bottom: 'L' is 4, 4, 4, 4, 7, four rows with only the left column set and
// then a full one.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'+', {0, 2, 7, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'.', {0, 0, 0, 0, 2}}, {' ', {0, 0, 0, 0, 0}}, {'-', {0, 0, 7, 0, 0}}, {':', {0, 2, 0, 2, 0}},
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {7, 4, 4, 4, 7}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {7, 4, 5, 5, 7}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 7}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {7, 5, 7, 4, 4}},
    {'Q', {2, 5, 5, 7, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {7, 4, 7, 1, 7}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
};

const Glyph* glyphOf(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

int32_t tinyTextWidth(const char* text, int scale) {
  const int32_t n = int32_t(std::strlen(text));
  // The gap after the last glyph is not counted: "32+" is 4 * 3 - 1 = 11 units wide.
  return n == 0 ? 0 : (4 * n - 1) * scale;
}

void drawTinyText(const PixelView& out, int32_t x, int32_t y, const char* text, int scale,
                  Pixel32 colour) {
  for (; *text != '\0'; ++text, x += 4 * scale) {
    const Glyph* g = glyphOf(*text);
    // A character without a glyph, lower case included, still advances x and leaves a blank cell,
    // as tinyTextWidth counts it.
    if (g == nullptr) continue;
    for (int32_t row = 0; row < 5 * scale; ++row) {
      const int32_t py = y + row;
      if (py < 0 || py >= out.height) continue;
      for (int32_t col = 0; col < 3 * scale; ++col) {
        const int32_t px = x + col;
        // At scale 2, columns 0 and 1 both read bit 2, which doubles each dot.
        if (px < 0 || px >= out.width || !((g->rows[row / scale] >> (2 - col / scale)) & 1))
          continue;
        pixelRow(out, py)[px] = colour;
      }
    }
  }
}
