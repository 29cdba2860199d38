// The formatter's test values, each with the decimals and field width to
// format it with: exact halves, tiny and huge values, the specials, and
// random doubles of every magnitude. The unit test compares every case with
// the C library; format-numbers writes them out so that the Wine test can
// compare the Windows builds with the native one.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

// visit(double value, int decimals, int width) for every case, always in the same order.
template <class Visit>
void forEachNumberFormatCase(Visit visit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double fixed[] = {0.0,
                          -0.0,
                          0.125,
                          0.375,
                          2.675,
                          1.005,
                          0.005,
                          0.015,
                          0.025,
                          0.045,
                          0.625,
                          1e-300,
                          5e-324,
                          -5e-324,
                          2.2250738585072009e-308,
                          2.2250738585072014e-308,
                          123456789.125,
                          65280.0,
                          181.02,
                          1e15 + 0.125,
                          4503599627370495.5,
                          9007199254740993.0,
                          1e22,
                          1.7976931348623157e308,
                          -1.7976931348623157e308,
                          -3.14159,
                          0.5,
                          1.5,
                          2.5,
                          nan,
                          -nan,
                          inf,
                          -inf};
  for (double v : fixed)
    for (int d = 0; d <= 9; ++d) visit(v, d, 11);
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200000; ++i) {
    double v;
    const uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) visit(v, 2, 11);
    const double small = double(rng() % 100000000) / 64.0;  // exact binary fractions: many halves
    visit(small, 2, 7);
  }
  // Subnormals, the largest magnitudes (totals carried over from run to run),
  // and exact binary halves, at every number of decimals.
  std::mt19937_64 more(2);
  const uint64_t fraction = (uint64_t(1) << 52) - 1;
  for (int i = 0; i < 20000; ++i) {
    const int decimals = i % 10;
    double v;
    uint64_t bits = more() & fraction;
    std::memcpy(&v, &bits, sizeof v);
    visit(i % 2 ? -v : v, decimals, 11);
    bits = ((1900 + more() % 147) << 52) | (more() & fraction);  // 2^877 .. 2^1023
    std::memcpy(&v, &bits, sizeof v);
    visit(v, decimals, 11);
    const double half = double(more() % (uint64_t(1) << 40)) / double(uint64_t(2) << (more() % 12));
    visit(i % 2 ? -half : half, decimals, 7);
  }
}
