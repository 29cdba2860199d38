// format-numbers OUT: writes every case of the formatter's tests, one a line
// (the value's bits, decimals, width, then formatFixed's and formatFitting's
// text), so that the Windows builds can be compared with the native one.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "log/number_format.h"
#include "number_format_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: format-numbers OUT\n";
    return 2;
  }
  std::string text;
  forEachNumberFormatCase([&](double value, int decimals, int width) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char hex[16];
    text.append(hex, std::to_chars(hex, hex + sizeof hex, bits, 16).ptr);
    text += " " + std::to_string(decimals) + " " + std::to_string(width) + " [" +
            formatFixed(value, decimals, width) + "] [" + formatFitting(value, width) + "]\n";
  });
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  if (!out.flush()) {
    std::cerr << "format-numbers: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
