#include <cstring>

#include "tool_views.h"

namespace {

struct Glyph {
  char c;
  uint8_t rows[5];  // bit 2 the left column, bit 0 the right
};

constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'+', {0, 2, 7, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'.', {0, 0, 0, 0, 2}}, {' ', {0, 0, 0, 0, 0}}, {'S', {7, 4, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}},
    {'D', {6, 5, 5, 5, 6}}, {'P', {7, 5, 7, 4, 4}}, {'X', {5, 5, 2, 5, 5}},
};

const Glyph* glyphOf(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

int32_t tinyTextWidth(const char* text, int scale) {
  const int32_t n = int32_t(std::strlen(text));
  return n == 0 ? 0 : (4 * n - 1) * scale;
}

void drawTinyText(const PixelView& out, int32_t x, int32_t y, const char* text, int scale,
                  Pixel32 colour) {
  for (; *text != '\0'; ++text, x += 4 * scale) {
    const Glyph* g = glyphOf(*text);
    if (g == nullptr) continue;
    for (int32_t row = 0; row < 5 * scale; ++row) {
      const int32_t py = y + row;
      if (py < 0 || py >= out.height) continue;
      for (int32_t col = 0; col < 3 * scale; ++col) {
        const int32_t px = x + col;
        if (px < 0 || px >= out.width || !((g->rows[row / scale] >> (2 - col / scale)) & 1))
          continue;
        pixelRow(out, py)[px] = colour;
      }
    }
  }
}
