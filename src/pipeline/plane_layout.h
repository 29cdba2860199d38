// Geometry shared by every padded luma plane.
#pragma once

constexpr int kBorder = 48;  // replicated samples on every side of a padded luma plane
