// The stages of a frame as whole-frame plain loops, as the filter first ran
// them: the oracle that the banded stages of every level are compared with.
// The per-sample formulas are the product's (base/sample_formulas.h); the
// planes, their order and their edges are handled here independently: the U,
// V and RGB half-pel planes are built in full (the banded compensation
// computes the samples it needs where the vectors point).
#pragma once

#include <cstdint>
#include <vector>

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

// The half-pel copies of the previous frame's U, V and RGB planes, indexed by
// HalfPelKind; [FullPel] stays empty (the record's prevU, prevV, prevRgb).
struct PlainReferencePlanes {
  std::vector<int16_t> u[4], v[4];
  std::vector<Pixel32> rgb[4];
};

// Fills the picture area and the side borders of curLuma, fills curU and curV,
// and copies the source into the output.
void convertSourceFrame(const FilterActivation* fa, MotionFilterData* mfd);

// Rebuilds the twelve half-pel reference planes from the previous frame's
// planes: the record's three luma ones, and the nine of `planes`.
void buildReferencePlanes(MotionFilterData* mfd, PlainReferencePlanes& planes);

// compLuma, compU, compV and compRgb from this frame's vectors and the sixteen
// reference planes; every read is clamped into the W x H picture.
void buildCompensatedFrame(MotionFilterData* mfd, const PlainReferencePlanes& planes);

// The chosen picture over the whole output, then the vector overlay.
void renderOutput(const FilterActivation* fa);
