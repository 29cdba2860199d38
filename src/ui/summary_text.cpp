#include "ui/summary_text.h"

#include <cstring>

void formatSummaryText(const MotionFilterData* mfd, char* buf) {
  static const char kPrefix[] = " logging: ";
  const size_t prefixLength = sizeof(kPrefix) - 1;
  std::memcpy(buf, kPrefix, prefixLength);
  // logPath is at most 49 characters; a record written without its NUL still
  // yields at most 49 here.
  const char* name = mfd->writeLog ? mfd->logPath : "No";
  size_t n = 0;
  while (n < kLogPathSize - 1 && name[n] != '\0') ++n;
  std::memcpy(buf + prefixLength, name, n);
  buf[prefixLength + n] = '\0';
}

void TORVANE_CDECL stringProc(const FilterActivation* fa, const FilterFunctions* ff, char* buf) {
  (void)ff;
  formatSummaryText(static_cast<const MotionFilterData*>(fa->filter_data), buf);
}
