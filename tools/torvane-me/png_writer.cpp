#include "png_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_io.h"

namespace {

void appendBigEndian(std::string& out, uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

void appendChunk(std::string& out, const char type[4], const std::string& data) {
  appendBigEndian(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  appendBigEndian(out, uint32_t(crc));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The row's bytes under filter f (1 Sub, 2 Up, 4 Paeth; 0 None) into out,
// returning the sum of their magnitudes as signed bytes.
uint64_t filterRow(int f, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
    const int predicted = f == 1 ? a : f == 2 ? b : f == 4 ? paeth(a, b, c) : 0;
    const uint8_t v = uint8_t(row[i] - predicted);
    out[i] = v;
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

}  // namespace

std::string encodePng(const ConstPixelView& picture) {
  const int32_t w = picture.width, h = picture.height;
  const size_t rowBytes = size_t(w) * 3;
  // Every row with its filter byte in front.
  std::vector<uint8_t> filtered(size_t(h) * (rowBytes + 1));
  std::vector<uint8_t> row(rowBytes), above(rowBytes, 0), trial(rowBytes);
  for (int32_t y = 0; y < h; ++y) {
    const Pixel32* px = pixelRow(picture, y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * size_t(x)] = uint8_t(px[x] >> 16);
      row[3 * size_t(x) + 1] = uint8_t(px[x] >> 8);
      row[3 * size_t(x) + 2] = uint8_t(px[x]);
    }
    uint8_t* out = &filtered[size_t(y) * (rowBytes + 1)];
    uint64_t best = UINT64_MAX;
    for (int f : {0, 1, 2, 4}) {
      const uint64_t sum = filterRow(f, row.data(), above.data(), rowBytes, trial.data());
      if (sum >= best) continue;
      best = sum;
      out[0] = uint8_t(f);
      std::memcpy(out + 1, trial.data(), rowBytes);
    }
    row.swap(above);
  }
  uLongf packedSize = compressBound(uLong(filtered.size()));
  std::string packed(packedSize, '\0');
  // Level 6, zlib's default: about a third smaller than level 1 on the views'
  // flat blocks, at twice its time (still a few milliseconds for a thumbnail).
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, filtered.data(),
                uLong(filtered.size()), 6) != Z_OK)
    throw ToolError("cannot compress a " + std::to_string(w) + "x" + std::to_string(h) +
                    " picture");
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, uint32_t(w));
  appendBigEndian(header, uint32_t(h));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  return png;
}

void writePng(const std::string& path, const ConstPixelView& picture, const std::string& what) {
  const std::string bytes = encodePng(picture);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create " + what + " " + displayPath(path, true) + ": " +
                    std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int savedErrno = errno;
  if (std::fclose(f) != 0 || !written)
    throw ToolError("cannot write " + what + " " + displayPath(path, true) + ": " +
                    std::strerror(written ? errno : savedErrno));
}
