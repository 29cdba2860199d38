/*
 * Turns environment variables into run settings. environmentText copies a value into the caller's
 * buffer, and the parsers work on that copy, so an unset variable (nullptr) stays distinct from
 * one that is empty or too long. Thread counts that do not parse become 0.
 */
#include "host/run_environment.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

const char* environmentText(const char* name, char* buffer, size_t size) {
  if (size == 0) return nullptr;
  buffer[0] = '\0';
#if defined(_WIN32)
  // A variable set to empty text also returns 0, so a stale error code could make it look unset.
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableA(name, buffer, DWORD(size));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
  if (n >= size) buffer[0] = '\0';  // too long for any value we know: set, but empty
#else
  const char* text = std::getenv(name);
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  if (n < size) std::memcpy(buffer, text, n + 1);  // else too long: set, but empty
#endif
  return buffer;
}

namespace {

int parseThreadCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // The whole text must be a number in range: "8" gives 8, while "8x" and "0" give 0.
  return *end == '\0' && n >= 1 && n <= kMaxThreads ? int(n) : 0;
}

}  // namespace

int threadCountFromEnvironment() {
  char text[16];
  return parseThreadCount(environmentText("TORVANE_THREADS", text, sizeof(text)));
}

bool switchFromText(const char* text, bool* on) {
  *on = false;
  if (text == nullptr || *text == '\0') return true;
  char lower[8] = {};
  for (size_t i = 0; text[i] != '\0'; ++i) {
    // Keeps the last byte as the terminator; a text over seven characters matches no listed word
    // anyway.
    if (i + 1 >= sizeof lower) return false;
    const char c = text[i];
    lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  static const char* const kOn[] = {"1", "yes", "on", "true"};
  static const char* const kOff[] = {"0", "no", "off", "false"};
  for (const char* word : kOn)
    if (std::strcmp(lower, word) == 0) return *on = true;
  for (const char* word : kOff)
    if (std::strcmp(lower, word) == 0) return true;
  return false;
}

RunEnvironment runEnvironment() {
  char cpu[16], search[16], times[16];
  bool stageTimes = false;
  // The result can be ignored because unrecognised text leaves the switch off.
  switchFromText(environmentText("TORVANE_STAGE_TIMES", times, sizeof(times)), &stageTimes);
  return RunEnvironment{
      cpuLevelFromName(environmentText("TORVANE_CPU", cpu, sizeof(cpu)), CpuLevel::Avx2),
      searchModeFromName(environmentText("TORVANE_SEARCH", search, sizeof(search))), stageTimes};
}
