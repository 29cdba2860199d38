#include "log/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Decimal digits of m * 2^e for e >= 0, through base-1e9 limbs.
std::string bigDigits(uint64_t m, int e) {
  std::vector<uint32_t> limbs;  // little-endian, base 1e9
  while (m != 0) {
    limbs.push_back(uint32_t(m % 1000000000u));
    m /= 1000000000u;
  }
  for (int i = 0; i < e; ++i) {
    uint32_t carry = 0;
    for (auto& limb : limbs) {
      const uint64_t v = uint64_t(limb) * 2 + carry;
      limb = uint32_t(v % 1000000000u);
      carry = uint32_t(v / 1000000000u);
    }
    if (carry) limbs.push_back(carry);
  }
  if (limbs.empty()) return "0";
  std::string out = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    out += std::string(9 - part.size(), '0') + part;
  }
  return out;
}

// Digits of round-half-even(|value| * 10^decimals), value finite.
std::string scaledDigits(double value, int decimals) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = int((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t(1) << 52;
    e = biased - 1075;
  }
  // m * 10^decimals: m < 2^53 and 10^decimals <= 10^9 could overflow, so scale
  // by tens while it fits and fold the rest into the exponent form below.
  std::string digits;
  uint64_t n = m;
  int pendingTens = decimals;
  while (pendingTens > 0 && n <= (UINT64_MAX / 10)) {
    n *= 10;
    --pendingTens;
  }
  if (pendingTens > 0) return "0";  // never reached for the decimals used here
  if (e >= 0) return bigDigits(n, e);
  const int s = -e;
  if (s >= 64) return "0";  // below 2^64 / 2^64 / 2: rounds to zero
  const uint64_t q = n >> s;
  const uint64_t rem = n & ((uint64_t(1) << s) - 1);
  const uint64_t half = uint64_t(1) << (s - 1);
  const uint64_t rounded = (rem > half || (rem == half && (q & 1))) ? q + 1 : q;
  return std::to_string(rounded);
}

std::string padLeft(std::string s, int width) {
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), ' ');
  return s;
}

}  // namespace

std::string formatFixed(double value, int decimals, int width) {
  if (std::isnan(value)) return padLeft(std::signbit(value) ? "-nan" : "nan", width);
  if (std::isinf(value)) return padLeft(value < 0 ? "-inf" : "inf", width);
  std::string digits = scaledDigits(std::fabs(value), decimals);
  if (int(digits.size()) <= decimals) digits.insert(0, size_t(decimals + 1) - digits.size(), '0');
  std::string out = std::signbit(value) ? "-" : "";
  out += digits.substr(0, digits.size() - size_t(decimals));
  if (decimals > 0) out += "." + digits.substr(digits.size() - size_t(decimals));
  return padLeft(out, width);
}

std::string formatInt(long long value, int width) { return padLeft(std::to_string(value), width); }

std::string formatFitting(double value, int width) {
  for (int decimals = 2; decimals >= 0; --decimals) {
    std::string s = formatFixed(value, decimals, width);
    if (int(s.size()) <= width) return s;
  }
  // Scientific: the whole part's digits, truncated to what the field holds.
  const std::string whole = scaledDigits(std::fabs(value), 0);
  const std::string exponent = "e+" + std::to_string(whole.size() - 1);
  const std::string sign = value < 0 ? "-" : "";
  int room = width - int(sign.size() + exponent.size()) - 1;  // after the first digit
  std::string mantissa = whole.substr(0, 1);
  if (room >= 2) mantissa += "." + whole.substr(1, size_t(room - 1));
  return padLeft(sign + mantissa + exponent, width);
}
