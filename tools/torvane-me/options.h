// The command line of torvane-me.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter_host.h"

struct CliOptions {
  std::string input;   // path, "-" for standard input; empty with --demo
  std::string output;  // path, "-" for standard output; empty: statistics only
  bool demo = false;
  std::optional<std::pair<int32_t, int32_t>> rawSize;  // --raw WxH
  FilterSettings settings;
  int64_t maxFrames = -1;  // --frames N; -1: all
  std::string vectorsCsv;  // --vectors-csv FILE
  int threads = 0;  // --threads N; 0: one per core
  bool help = false;
  bool version = false;
};

// A command line that cannot be run; the message is one line for stderr.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CliOptions parseOptions(const std::vector<std::string>& args);

// "WxH" with both positive and the frame's byte count within range.
std::pair<int32_t, int32_t> parseFrameSize(const std::string& text);

std::string usageText();
std::string versionText();
