// The command line of torvane-me.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter_settings.h"
#include "search/block_search.h"
#include "search/cpu_dispatch.h"

// A picture the tool draws itself from each frame's result, in place of the
// filter's: Filter leaves the filter's picture; Mosaic is four pictures in one
// of twice the frame's width and height.
enum class ToolView { Filter, Flow, Error, Mosaic };
constexpr int kDefaultGain = 3;  // the filter's residual gain

struct CliOptions {
  std::string input;   // path, "-" for standard input; empty with --demo
  std::string output;  // path, "-" for standard output; empty: statistics only
  bool demo = false;
  std::optional<std::pair<int32_t, int32_t>> rawSize;  // --raw WxH
  FilterSettings settings;
  ToolView view = ToolView::Filter;  // --show flow|error|mosaic
  int gain = kDefaultGain;           // --gain N: the residual pictures' gain, 1-16
  bool legend = true;                // --no-legend clears it
  bool arrows = false;               // --arrows: the vectors with arrowheads (implies --vectors)
  int64_t maxFrames = -1;            // --frames N; -1: all
  std::string vectorsCsv;            // --vectors-csv FILE
  std::string vectorsJson;           // --vectors-json FILE.jsonl
  int threads = 0;                   // --threads N; 0: one per core
  int decodeThreads = 0;             // --decode-threads N; 0: one for a lossy input
  int frameThreads = 0;              // --frame-threads N; 0: chosen from the threads and size
  // --cpu LEVEL, --search MODE (unset: TORVANE_CPU, TORVANE_SEARCH or the defaults)
  std::optional<CpuLevel> cpu;
  std::optional<SearchMode> search;
  TieRule ties = TieRule::First;  // --ties first|nearest
  bool help = false;
  bool version = false;
  // Video input and output.
  int streamIndex = -1;    // --stream N; -1: the first video stream
  int64_t startFrame = 0;  // --start N: frames skipped before the run
  // --chunk A:B: frames A to B-1 of the run (B -1: to its end) as one piece of it.
  std::optional<std::pair<int64_t, int64_t>> chunk;
  std::string piecePath;  // --piece FILE: the piece's record for join; empty: named after an output
  std::string codec;      // --codec NAME: the output's encoder
  std::optional<std::pair<int32_t, int32_t>> fps;  // --fps RATE as num/den
  std::optional<double> crf;                       // --crf N: the encoder's constant quality
  int64_t bitrate = 0;    // --bitrate R in bits/s; 0: the encoder's quality default
  bool quiet = false;     // --quiet
  std::string plotPath;   // --plot FILE.svg
  std::string statsPath;  // --stats FILE.csv or FILE.jsonl
  std::string reportDir;  // --report DIR: DIR/index.html and its pictures
  bool info = false;      // --info
  // Damaged input, orientation, image sequences.
  bool stopOnDamage = false;  // --stop-on-damage: end at the first damage, exit 1
  bool autorotate = true;     // --no-autorotate clears it
  int64_t startNumber = -1;   // --start-number N; -1: searched
  // An output file that exists already: -y overwrites it, -n never does; by
  // default the tool asks on a terminal and refuses elsewhere.
  enum class Overwrite { Ask, Always, Never };
  Overwrite overwrite = Overwrite::Ask;
};

// Whether path ends in ext (".svg", lower case), in any case, after a file name.
bool hasExtension(const std::string& path, const char* ext);

// "a, b or c" of the names.
std::string nameList(const char* const* names, int count);

// "25", "29.97", "30000/1001" or a name such as "ntsc" as a reduced positive
// fraction of at most 1000 frames per second. Decimals that round an NTSC-style
// N*1000/1001 rate (29.97, 23.976, 59.94) mean that rate.
std::pair<int32_t, int32_t> parseFrameRate(const std::string& text);

// "2500000", "2500k", "2.5M" as bits per second.
int64_t parseBitrate(const std::string& text);

// A command line that cannot be run; the message is one line for stderr.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CliOptions parseOptions(const std::vector<std::string>& args);

// "WxH" with both positive and the frame's byte count within range.
std::pair<int32_t, int32_t> parseFrameSize(const std::string& text);

// The message with control characters (a newline in a file name, say) written
// as escapes, so that it stays one line on stderr.
std::string printableLine(const std::string& message);

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b);

// The help text; its option lines come from the same table as the parser.
std::string usageText();
// The help of `torvane-me join`, which joins the pieces of a run (--chunk).
std::string joinUsageText();
// Every option as the help lists it: "--frames N", "--vectors", "-q".
std::vector<std::string> optionLabels();

// One option of the table the parser and the help read, for the manual page
// and the shell completion that are made from it.
struct OptionDoc {
  const char* heading;  // a section's title and text before the option, or nullptr
  const char* name;     // "--frames"
  const char* alias;    // "-q", or nullptr
  bool aliasShown;      // the help lists the alias
  const char* value;    // "N", or nullptr for a switch
  const char* help;     // lines separated by '\n'
};
std::vector<OptionDoc> optionDocs();
