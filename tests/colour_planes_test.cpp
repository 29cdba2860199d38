#include <gtest/gtest.h>

#include "pipeline/colour_planes.h"

TEST(ColourPlanes, Placeholder) { EXPECT_EQ(convertPixel(0).luma, 0); }
