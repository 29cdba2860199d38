/*
 * Builds a complete PNG in memory and then writes it to a file in one go. Each row is unpacked to
 * red, green and blue bytes and filtered against the row above, and all filtered rows are deflated
 * as one zlib stream held in a single IDAT chunk. Failures of the compression or of the file are
 * thrown as ToolError.
 */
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
  // The CRC covers the type and the data but not the length, so it starts after the length field.
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  appendBigEndian(out, uint32_t(crc));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // Ties go to a, then b, then c, the order PNG decoders use; any other would decode to wrong
  // pixels. For a = 10, b = 20, c = 12, p is 18 and b is nearest.
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A filtered byte's cost: its magnitude as a signed byte.
inline uint32_t cost(int v) {
  const uint8_t b = uint8_t(v);
  // 255 stands for -1 and costs 1; 128 is the dearest byte at 128.
  return b < 128 ? b : 256u - b;
}

// The filter (0 None, 1 Sub, 2 Up, 4 Paeth) whose bytes of the row cost least
// (the first of equal ones), from one pass over the row.
int bestFilter(const uint8_t* row, const uint8_t* above, size_t bytes) {
  uint64_t none = 0, sub = 0, up = 0, pae = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // Three bytes back is the same colour of the pixel to the left; the first pixel has zeros
    // there.
    const int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
    none += cost(row[i]);
    sub += cost(row[i] - a);
    up += cost(row[i] - b);
    pae += cost(row[i] - paeth(a, b, c));
  }
  int best = 0;
  uint64_t least = none;
  if (sub < least) best = 1, least = sub;
  if (up < least) best = 2, least = up;
  if (pae < least) best = 4;
  return best;
}

void filterRow(int f, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
    out[i] = uint8_t(row[i] - (f == 1 ? a : f == 2 ? b : f == 4 ? paeth(a, b, c) : 0));
  }
}

}  // namespace

std::string encodePng(const ConstPixelView& picture) {
  const int32_t w = picture.width, h = picture.height;
  const size_t rowBytes = size_t(w) * 3;
  // Every row with its filter byte in front.
  std::vector<uint8_t> filtered(size_t(h) * (rowBytes + 1));
  std::vector<uint8_t> row(rowBytes), above(rowBytes, 0);
  for (int32_t y = 0; y < h; ++y) {
    const Pixel32* px = pixelRow(picture, y);
    for (int32_t x = 0; x < w; ++x) {
      row[3 * size_t(x)] = uint8_t(px[x] >> 16);
      row[3 * size_t(x) + 1] = uint8_t(px[x] >> 8);
      row[3 * size_t(x) + 2] = uint8_t(px[x]);
    }
    uint8_t* out = &filtered[size_t(y) * (rowBytes + 1)];
    out[0] = uint8_t(bestFilter(row.data(), above.data(), rowBytes));
    filterRow(out[0], row.data(), above.data(), rowBytes, out + 1);
    // The next row is predicted from this one's unfiltered bytes; the buffer swapped in is
    // overwritten on the next pass.
    row.swap(above);
  }
  // The worst-case size, cut to the real one after compress2 has stored it here.
  uLongf packedSize = compressBound(uLong(filtered.size()));
  std::string packed(packedSize, '\0');
  // Level 1, zlib's fastest: on a noisy 768x576 frame 5% larger than its
  // default level 6, in less than half the time.
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, filtered.data(),
                uLong(filtered.size()), 1) != Z_OK)
    throw ToolError("cannot compress a " + std::to_string(w) + "x" + std::to_string(h) +
                    " picture");
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, uint32_t(w));
  appendBigEndian(header, uint32_t(h));
  // The explicit length keeps the zero bytes, which would otherwise end the string early.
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
  // fclose runs even after a short write, so the file is closed either way, and it can fail itself
  // while flushing. It may also change errno, hence the copy saved for a failed write.
  if (std::fclose(f) != 0 || !written)
    throw ToolError("cannot write " + what + " " + displayPath(path, true) + ": " +
                    std::strerror(written ? errno : savedErrno));
}
