/*
 * Turns the display data of a stream into choices a converter can act on, with text for each.
 * orientationFromDisplayMatrix reduces a matrix to a transpose and two flips, which orientPicture
 * applies pixel by pixel; chooseColour picks a YUV matrix and range, and fieldOrderText names the
 * field order. The functions share no state, and a value they do not know gets a default, not an
 * error.
 */
#include "display_metadata.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/display.h>
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

Orientation orientationFromDisplayMatrix(const int32_t* m, std::string* unsupported) {
  Orientation o;
  if (m == nullptr) return o;
  // The angle the picture must be turned clockwise to stand upright, in [0, 360).
  double theta = -std::round(av_display_rotation_get(m));
  if (std::isnan(theta)) return o;  // a degenerate matrix says nothing usable
  // Folds negative angles into the range: -90 / 360 + 0.0025 is -0.2475, whose floor of -1 makes
  // the angle 270, while 90 has floor 0 and stays 90.
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  // The angle is a whole number by now, so this tests for exactly 90: a matrix at 89.6 was rounded
  // to 90 and passes, one at 89.4 became 89 and ends up as unsupported.
  if (std::fabs(theta - 90) < 1.0) {
    o.transpose = true;
    if (m[3] > 0) {
      o.text = "90 degrees counter-clockwise, mirrored";
    } else {
      o.flipY = true;
      o.text = "90 degrees clockwise";
    }
  } else if (std::fabs(theta - 180) < 1.0) {
    // A half turn and a left-to-right mirror both arrive here as 180. The signs tell them apart:
    // both entries are negative for the turn, only m[0] for the mirror.
    o.flipX = m[0] < 0;
    o.flipY = m[4] < 0;
    o.text = o.flipX && o.flipY ? "180 degrees"
             : o.flipX          ? "mirrored left to right"
             : o.flipY          ? "mirrored top to bottom"
                                : "none";
  } else if (std::fabs(theta - 270) < 1.0) {
    o.transpose = true;
    o.flipX = true;
    if (m[3] < 0) {
      o.flipY = true;
      o.text = "90 degrees clockwise, mirrored";
    } else {
      o.text = "90 degrees counter-clockwise";
    }
  } else if (std::fabs(theta) > 1.0 && unsupported != nullptr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f degrees", theta);
    *unsupported = buf;
  }
  return o;
}

// srcStride counts pixels, not bytes. With w 3, h 2, transpose and flipY, the output is 2 wide and
// 3 high, and its pixel (0, 0) reads coded row 1, column 0: the bottom left corner moves to the
// top left, a clockwise quarter turn. src and dst must not overlap, since pixels are not read in
// the order they are written.
void orientPicture(const Pixel32* src, ptrdiff_t srcStride, int32_t w, int32_t h,
                   const Orientation& o, Pixel32* dst) {
  const int32_t outW = o.transpose ? h : w, outH = o.transpose ? w : h;
  for (int32_t r = 0; r < outH; ++r) {
    Pixel32* out = dst + size_t(r) * size_t(outW);
    for (int32_t c = 0; c < outW; ++c) {
      int32_t sr = o.transpose ? c : r, sc = o.transpose ? r : c;
      if (o.flipY) sr = h - 1 - sr;
      if (o.flipX) sc = w - 1 - sc;
      out[c] = src[ptrdiff_t(sr) * srcStride + sc];
    }
  }
}

ColourChoice chooseColour(int colourSpace, int colourRange, int codedHeight, bool fullRangeFormat) {
  ColourChoice c;
  const char* stated = nullptr;
  switch (colourSpace) {
    case AVCOL_SPC_BT709:
      c.swsMatrix = SWS_CS_ITU709;
      stated = "BT.709";
      break;
    case AVCOL_SPC_FCC:
      c.swsMatrix = SWS_CS_FCC;
      stated = "FCC";
      break;
    case AVCOL_SPC_BT470BG:
      c.swsMatrix = SWS_CS_ITU601;
      stated = "BT.601 (BT.470 BG)";
      break;
    case AVCOL_SPC_SMPTE170M:
      c.swsMatrix = SWS_CS_SMPTE170M;
      stated = "BT.601 (SMPTE 170M)";
      break;
    case AVCOL_SPC_SMPTE240M:
      c.swsMatrix = SWS_CS_SMPTE240M;
      stated = "SMPTE 240M";
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      c.swsMatrix = SWS_CS_BT2020;
      stated = "BT.2020";
      break;
    default: break;
  }
  // A null here means no case matched, so the height decides: 720 rows give BT.709, 576 give
  // BT.601. The text also tells a missing tag from one that names no matrix listed above.
  if (stated != nullptr) {
    c.matrixText = std::string(stated) + " (as the stream states)";
  } else {
    const bool hd = codedHeight >= 720;
    c.swsMatrix = hd ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const std::string why =
        colourSpace == AVCOL_SPC_UNSPECIFIED
            ? "not stated"
            : "stated as " + std::to_string(colourSpace) + ", which is not a matrix here";
    c.matrixText = std::string(hd ? "BT.709" : "BT.601") + " (" + why + "; " +
                   (hd ? "720 rows or more" : "fewer than 720 rows") + ")";
  }
  if (colourRange == AVCOL_RANGE_JPEG || colourRange == AVCOL_RANGE_MPEG) {
    c.fullRange = colourRange == AVCOL_RANGE_JPEG;
    c.rangeText =
        std::string(c.fullRange ? "full (0-255)" : "limited (16-235)") + " (as the stream states)";
  } else {
    c.fullRange = fullRangeFormat;
    c.rangeText = std::string(c.fullRange ? "full (0-255) (not stated; the pixel format's)"
                                          : "limited (16-235) (not stated)");
  }
  return c;
}

std::string fieldOrderText(int fieldOrder) {
  switch (fieldOrder) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "interlaced, top field first";
    case AV_FIELD_BB: return "interlaced, bottom field first";
    case AV_FIELD_TB: return "interlaced, top field coded first, bottom shown first";
    case AV_FIELD_BT: return "interlaced, bottom field coded first, top shown first";
    default: return "not stated";
  }
}
