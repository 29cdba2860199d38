// The picture written into the output: residual after or before compensation,
// the compensated frame, or the source, in YUV or RGB arithmetic. The banded
// stages render it (StageKernels::renderRows; the formulas of its pixels are in
// base/sample_formulas.h).
#pragma once

#include <array>
#include <cstddef>

enum class Picture { ResidualBefore, ResidualAfter, Compensated, Source };

// Which pictures a record's output-mode flags name, indexed by Picture (the
// Source flag is never looked at: Source is what no other flag names).
using PictureFlags = std::array<bool, 4>;
using PicturePrecedence = std::array<Picture, 3>;

// The order in which the filter takes the flags for the picture it renders.
constexpr PicturePrecedence kRenderPrecedence = {Picture::ResidualBefore, Picture::ResidualAfter,
                                                 Picture::Compensated};
// The order in which the settings dialog takes them for the button it opens on.
constexpr PicturePrecedence kDialogPrecedence = {Picture::ResidualAfter, Picture::Compensated,
                                                 Picture::ResidualBefore};

// The first picture of `order` whose flag is set; Source when none is.
constexpr Picture flaggedPicture(const PictureFlags& flags, const PicturePrecedence& order) {
  for (Picture p : order)
    if (flags[size_t(p)]) return p;
  return Picture::Source;
}
