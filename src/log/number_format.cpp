#include "log/number_format.h"

#include <charconv>
#include <cmath>

namespace {

// %.Nf without a width; nan and inf as glibc writes them, with their sign.
std::string fixedDigits(double value, int decimals) {
  std::string s(size_t(312 + decimals), '\0');  // room for a sign, 309 whole digits and a point
  char* const first = s.data();
  s.resize(
      size_t(std::to_chars(first, first + s.size(), value, std::chars_format::fixed, decimals).ptr -
             first));
  return s;
}

std::string padLeft(std::string s, int width) {
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), ' ');
  return s;
}

}  // namespace

std::string formatFixed(double value, int decimals, int width) {
  return padLeft(fixedDigits(value, decimals), width);
}

std::string formatInt(long long value, int width) { return padLeft(std::to_string(value), width); }

std::string formatFitting(double value, int width) {
  for (int decimals = 2; decimals >= 0; --decimals) {
    std::string s = formatFixed(value, decimals, width);
    if (int(s.size()) <= width) return s;
  }
  // Scientific: the whole part's digits, truncated to what the field holds.
  const std::string whole = fixedDigits(std::fabs(value), 0);
  const std::string exponent = "e+" + std::to_string(whole.size() - 1);
  const std::string sign = value < 0 ? "-" : "";
  int room = width - int(sign.size() + exponent.size()) - 1;  // after the first digit
  std::string mantissa = whole.substr(0, 1);
  if (room >= 2) mantissa += "." + whole.substr(1, size_t(room - 1));
  return padLeft(sign + mantissa + exponent, width);
}
