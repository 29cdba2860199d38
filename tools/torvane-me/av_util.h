// Small helpers around the FFmpeg libraries.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

// FFmpeg's text for an error code, e.g. "Invalid data found when processing input".
std::string avErrorText(int code);

// Routes the libraries' log messages: off stderr (the tool reports in its own
// lines) unless TORVANE_AV_LOG is set to 1, and counted for watched decoders.
void installAvLog();

// True when TORVANE_AV_LOG lets the libraries' messages through.
bool avLogShown();

// The first error line the libraries logged on this thread since clearAvMessage()
// (without its trailing newline and full stop), or "": their reason for a
// failure, before the lines that follow from it.
void clearAvMessage();
std::string firstAvMessage();

// A codec or format context whose `opaque` points at one of these has every
// error it logs counted here (decoders that repair damage without saying so in
// the frame, demuxers that skip a broken element and resynchronise).
struct AvErrorWatch {
  static constexpr unsigned kMagic = 0x54564D45;  // tells a watch from other opaque data
  unsigned magic = kMagic;
  std::atomic<int> errors{0};
  std::mutex lock;
  std::string first;  // the first error line since the last takeFirst(), as firstAvMessage()

  std::string takeFirst() {
    std::lock_guard<std::mutex> hold(lock);
    return std::exchange(first, std::string());
  }
};

// The value of an enum field the libraries fill in, as a plain integer. A file
// can carry values the enum does not define (a Matroska colour space of 255),
// and loading those through the enum type is undefined: read every such field
// with this and range-check the number before using it.
template <class Enum>
int libraryEnumValue(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int), "library enums are int-sized");
  int value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}
