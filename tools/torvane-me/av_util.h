// Small helpers around the FFmpeg libraries.
#pragma once

#include <atomic>
#include <string>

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

// A codec context whose `opaque` points at one of these has every error it
// logs counted here (decoders that repair damage without saying so in the frame).
struct AvErrorWatch {
  static constexpr unsigned kMagic = 0x54564D45;  // tells a watch from other opaque data
  unsigned magic = kMagic;
  std::atomic<int> errors{0};
};
