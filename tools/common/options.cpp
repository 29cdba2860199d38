/*
 * Turns the command line into a CliOptions and writes the help from the same option table.
 * parseOptions takes the arguments in order, finds each option's entry and calls its apply
 * function, which parses and checks the value and stores it. Rules that involve several options
 * wait until all arguments are read, since options may come in any order. Bad input leaves as a
 * UsageError whose text names the option or value at fault. The join command's help is a fixed
 * text apart from the table.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string_view>

#include "base/plane_geometry.h"
#include "host/motion_filter_data.h"

namespace {

// Admits digits alone, so signs, spaces and trailing letters, which strtoll would accept or
// ignore, are refused. The result is therefore never negative, and callers can use -1 for "not
// given".
int64_t parseCount(const std::string& option, const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(option + " takes a whole number, not '" + text + "'");
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this number's.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) throw UsageError(option + " value '" + text + "' is too large");
  return v;
}

// Parses one side of WxH; `whole` is the full text as typed and serves the messages.
int32_t parseDimension(const std::string& whole, const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("bad frame size '" + whole + "': expected WxH with positive whole numbers");
  // Nine digits reach 999999999 at most, which fits a 32-bit long and int32_t, so strtol needs no
  // overflow check. Leading zeros count as digits.
  if (text.size() > 9) throw UsageError("frame size '" + whole + "' is too large");
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v <= 0) throw UsageError("bad frame size '" + whole + "': width and height must be positive");
  return int32_t(v);
}

}  // namespace

// Compares the end of the path without regard to case. Just the path is lowered, so ext must be
// given in lower case, with its dot.
bool hasExtension(const std::string& path, const char* ext) {
  const size_t n = std::strlen(ext);
  // Asks for at least one character of file name before the extension: "a.svg" passes, while
  // ".svg" and "dir/.svg" do not.
  if (path.size() <= n || path[path.size() - n - 1] == '/' || path[path.size() - n - 1] == '\\')
    return false;
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != ext[i]) return false;
  return true;
}

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the usual distance table is enough. After step i, row[j] is the distance from the
  // first i letters of a to the first j letters of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which the inner loop is about to overwrite and the
    // substitution case still needs.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are a deletion, an insertion, and a substitution or match. For "ab"
      // to "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::pair<int32_t, int32_t> parseFrameSize(const std::string& text) {
  // Splits at the first x of either case. In "720x576x2" the second part is "576x2", which
  // parseDimension refuses.
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos)
    throw UsageError("bad frame size '" + text + "': expected WxH, for example 720x576");
  const int32_t w = parseDimension(text, text.substr(0, x));
  const int32_t h = parseDimension(text, text.substr(x + 1));
  // The filter keeps (W+96)(H+96) samples and W*H 32-bit pixels in 32-bit counts.
  if (!fitsRunBuffers(w, h))
    throw UsageError("frame size '" + text + "' is too large (" + std::to_string(w) + "x" +
                     std::to_string(h) + " overflows the frame buffers)");
  return {w, h};
}

// Returns the rate as a reduced fraction. A name is tried first, then a fraction with "/" or ":",
// then a decimal, then a whole number.
std::pair<int32_t, int32_t> parseFrameRate(const std::string& text) {
  const std::string bad =
      "bad frame rate '" + text + "': expected e.g. 25, 29.97, 30000/1001 or ntsc";
  // The names FFmpeg gives rates.
  static const struct {
    const char* name;
    int32_t num, den;
  } kNamed[] = {
      {"ntsc", 30000, 1001},  {"pal", 25, 1},  {"qntsc", 30000, 1001}, {"qpal", 25, 1},
      {"sntsc", 30000, 1001}, {"spal", 25, 1}, {"film", 24, 1},        {"ntsc-film", 24000, 1001}};
  for (const auto& n : kNamed)
    if (text == n.name) return {n.num, n.den};
  // The limit of nine digits keeps the decimal branch within 64 bits: with six decimals num stays
  // near 10^15, and num * 1001 near 10^18, below the limit of about 9.2 * 10^18.
  auto whole = [&](const std::string& t) -> int64_t {
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError(bad);
    return std::strtoll(t.c_str(), nullptr, 10);
  };
  int64_t num = 0, den = 1;
  if (const size_t slash = text.find_first_of("/:"); slash != std::string::npos) {
    num = whole(text.substr(0, slash));
    den = whole(text.substr(slash + 1));
  } else if (const size_t dot = text.find('.'); dot != std::string::npos) {
    const std::string frac = text.substr(dot + 1);
    // Refuses "25." for its missing decimals. A text such as ".5" passes here but fails in
    // whole(), which takes no empty part.
    if (frac.empty() || frac.size() > 6) throw UsageError(bad);
    for (size_t i = 0; i < frac.size(); ++i) den *= 10;
    // The decimal becomes a fraction over a power of ten: 29.97 gives num = 29 * 100 + 97 = 2997
    // and den = 100.
    num = whole(text.substr(0, dot)) * den + whole(frac);
    // 29.97 is 30000/1001 rounded: N*1000/1001 for the whole rate N nearest to
    // num/den*1.001, when that rounds to exactly the digits given. (N above
    // 1001 is a rate above 1000 frames per second: refused below.)
    const int64_t n = (num * 1001 + den * 500) / (den * 1000);
    // For 29.97, n is 3049997 / 100000 = 30, and 3000500 / 1001 gives 2997 again, so the result is
    // 30000/1001. For 25.00 the same step gives 2498, not 2500, so it stays 25. Two decimals are
    // required because 24.0 would otherwise match 24000/1001. The remainder test leaves out n =
    // 1001, which is exactly 1000 frames per second.
    if (frac.size() >= 2 && n > 0 && n <= 1001 && (n * 1000) % 1001 != 0 &&
        (n * 1000 * den + 500) / 1001 == num)
      return {int32_t(n * 1000), 1001};
  } else {
    num = whole(text);
  }
  // Guards the narrowing casts at the end. Since den is at most 10^6 for decimals, a num above
  // INT32_MAX already means a rate over 2000, so no permitted rate is lost by testing before the
  // reduction.
  if (num <= 0 || den <= 0 || num > INT32_MAX) throw UsageError(bad);
  // Reduces the fraction, so 50/2 and 25 give the same pair.
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  // Multiplies instead of dividing, so the limit is exact: 1000/1 passes and 1001/1 does not.
  if (num > 1000 * den)
    throw UsageError("frame rate '" + text +
                     "' is above 1000 frames per second, more than video containers hold");
  return {int32_t(num), int32_t(den)};
}

// Reads a number with an optional unit k, M or G in either case, as powers of 1000, and returns
// whole bits per second.
int64_t parseBitrate(const std::string& text) {
  const std::string bad =
      "bad bit rate '" + text + "': expected bits per second, e.g. 2500000, 2500k or 2.5M";
  // Finds where the unit starts. Position 0 means there is no number in front; npos means there is
  // no unit, and the whole text is the number.
  size_t digits = text.find_first_not_of("0123456789.");
  if (digits == 0 || text.size() > 16) throw UsageError(bad);
  const std::string number = text.substr(0, digits),
                    unit = digits == std::string::npos ? "" : text.substr(digits);
  double scale = 1;
  if (unit == "k" || unit == "K") scale = 1e3;
  else if (unit == "m" || unit == "M") scale = 1e6;
  else if (unit == "g" || unit == "G") scale = 1e9;
  else if (!unit.empty()) throw UsageError(bad);
  // strtod would stop at a second dot and read "1.2.3" as 1.2 without complaint, so that is
  // refused beforehand.
  if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") throw UsageError(bad);
  const double bits = std::strtod(number.c_str(), nullptr) * scale;
  // An empty text gets this far, is read as 0 and is refused here as out of range. The result is
  // thus at least 1000, which lets 0 mean "not given".
  if (!(bits >= 1000) || bits > 1e11)
    throw UsageError("bit rate '" + text + "' is out of range (1k to 100G bits per second)");
  // Adding a half rounds to the nearest bit: "2.5M" is 2.5 * 1000000, giving 2500000.
  return int64_t(bits + 0.5);
}

namespace {

// The index of `value` among the names an option takes; a UsageError that
// lists them for any other.
int namedIndex(const char* option, const char* what, const std::string& value,
               const char* const* names, int count) {
  // The match is exact, case included. Callers cast the index straight to an enum, so each list of
  // names must follow the order of its enum.
  for (int i = 0; i < count; ++i)
    if (value == names[i]) return i;
  throw UsageError(std::string("unknown ") + what + " '" + value + "' for " + option + ": use " +
                   nameList(names, count));
}

// One option of the command line: its names, its value, its help and what it
// sets. The parser, the help text, the suggestions for a mistyped name and the
// README's check all read this table.
struct OptionEntry {
  const char* heading;  // printed before the option in the help: a section's title and text
  const char* name;     // "--frames"
  const char* alias;    // another spelling, or nullptr
  bool aliasShown;      // the help lists the alias after the name
  const char* value;    // the value's name in the help ("N"); nullptr: a switch
  const char* help;     // the help, lines separated by '\n'
  // A plain function pointer, so the lambdas in the table can capture nothing and reach their
  // target through `o`. A switch is called with an empty value.
  void (*apply)(CliOptions& o, const std::string& value);
};

// Ask doubles as "nothing chosen yet". Giving the same choice twice is accepted, while the
// opposite one is refused in either order.
void setOverwrite(CliOptions& o, CliOptions::Overwrite wanted) {
  if (o.overwrite != CliOptions::Overwrite::Ask && o.overwrite != wanted)
    throw UsageError("-y (overwrite) and -n (never overwrite) are alternatives: give one of them");
  o.overwrite = wanted;
}

// The order here is the order of the help. A heading is printed before the entry that holds it, so
// moving or removing that entry moves or removes the section's title too.
const OptionEntry kOptions[] = {
    {"\nInput and output:\n", "--stream", nullptr, false, "N",
     "read stream N of INPUT (default: the first video stream)",
     [](CliOptions& o, const std::string& v) {
       const int64_t n = parseCount("--stream", v);
       // Checked before the cast, as parseCount returns 64 bits and the field takes an int.
       if (n > 100000) throw UsageError("--stream " + std::to_string(n) + " is out of range");
       o.streamIndex = int(n);
     }},
    {nullptr, "--start", nullptr, false, "N",
     "skip the first N frames; the log's absolute frame numbers\n"
     "stay the input's own (N for the first processed frame)",
     [](CliOptions& o, const std::string& v) { o.startFrame = parseCount("--start", v); }},
    {nullptr, "--codec", nullptr, false, "NAME",
     "encode OUTPUT with FFmpeg encoder NAME (e.g. ffv1, libx264,\n"
     "mpeg4, png, rawvideo)",
     [](CliOptions& o, const std::string& v) {
       // An empty value can arrive as "--codec=" or as an empty argument, so options that need a
       // name test for it.
       if (v.empty()) throw UsageError("--codec needs an encoder name");
       o.codec = v;
     }},
    {nullptr, "--fps", nullptr, false, "RATE",
     "constant output frame rate, e.g. 25, 29.97 (30000/1001),\n"
     "30000/1001, ntsc, pal, film, ntsc-film; at most 1000\n"
     "(default: the input's timing; 25 for raw frames and --demo)",
     [](CliOptions& o, const std::string& v) { o.fps = parseFrameRate(v); }},
    {nullptr, "--crf", nullptr, false, "N",
     "constant quality for encoders that take it (libx264,\n"
     "libx265, libvpx-vp9, ...; lower is better, default 18)",
     [](CliOptions& o, const std::string& v) {
       char* end = nullptr;
       const double crf = std::strtod(v.c_str(), &end);
       // With an empty text strtod leaves `end` at the terminator, which looks like success, hence
       // the separate test. A non-terminator there means trailing text such as "18x". Writing
       // !(crf >= 0) also refuses "nan", which strtod reads as a number but which fails each
       // comparison.
       if (v.empty() || *end != '\0' || !(crf >= 0) || crf > 100)
         throw UsageError("--crf takes a quality number such as 18 (lower is better), not '" + v +
                          "'");
       o.crf = crf;
     }},
    {nullptr, "--bitrate", nullptr, false, "R",
     "target bit rate for lossy encoders, e.g. 4M or 800k",
     [](CliOptions& o, const std::string& v) { o.bitrate = parseBitrate(v); }},
    {nullptr, "--info", nullptr, false, nullptr,
     "print INPUT's streams, size, frame rate, frame count, codec,\n"
     "pixel format, colour matrix and range, rotation, field\n"
     "order and the filter's block grid, then exit",
     [](CliOptions& o, const std::string&) { o.info = true; }},
    {nullptr, "--raw", nullptr, false, "WxH",
     "INPUT is raw frames of W x H 32-bit little-endian pixels\n"
     "(blue bits 0-7, green 8-15, red 16-23, bits 24-31 kept),\n"
     "rows top to bottom, no padding; \"-\" reads standard input.\n"
     "A raw OUTPUT (\"-\" for standard output, NAME.bgra,\n"
     "NAME.raw or any other name no format claims) is written\n"
     "in the same layout.",
     [](CliOptions& o, const std::string& v) { o.rawSize = parseFrameSize(v); }},
    {nullptr, "--demo", nullptr, false, nullptr,
     "use the built-in synthetic clip (320x240, 60 frames) as INPUT",
     [](CliOptions& o, const std::string&) { o.demo = true; }},
    {nullptr, "--frames", nullptr, false, "N", "process at most N frames",
     [](CliOptions& o, const std::string& v) {
       o.maxFrames = parseCount("--frames", v);
       // Zero is a valid count for parseCount, so it has to be refused here.
       if (o.maxFrames == 0) throw UsageError("--frames 0 processes nothing: give at least 1");
     }},
    {nullptr, "--chunk", nullptr, false, "A:B",
     "process frames A to B-1 of the run (B left out: to its end)\n"
     "as one piece of it, each frame as the whole run gives it;\n"
     "counted within --start and --frames. torvane-me join puts\n"
     "the pieces together (see torvane-me join --help)",
     [](CliOptions& o, const std::string& v) {
       // "10:20" gives the pair 10 and 20, that is frames 10 to 19. "10:" gives 10 and -1, where
       // -1 marks the open end. ":20" fails in parseCount, as the first number may not be left
       // out.
       const size_t colon = v.find(':');
       if (colon == std::string::npos)
         throw UsageError("--chunk takes A:B (frames A to B-1) or A: (from A to the end), not '" +
                          v + "'");
       const int64_t a = parseCount("--chunk", v.substr(0, colon));
       const std::string end = v.substr(colon + 1);
       const int64_t b = end.empty() ? -1 : parseCount("--chunk", end);
       // The open end is negative and skips this test; "5:5" is refused as an empty range.
       if (b >= 0 && b <= a)
         throw UsageError("--chunk " + v + " holds no frame: B must be above A");
       o.chunk = std::make_pair(a, b);
     }},
    {nullptr, "--piece", nullptr, false, "FILE",
     "with --chunk: the piece's record for join (default: the\n"
     "OUTPUT's name, else the first of --log, --vectors-csv,\n"
     "--vectors-json, --stats, with .piece added)",
     [](CliOptions& o, const std::string& v) {
       if (v.empty()) throw UsageError("--piece needs a file name");
       o.piecePath = v;
     }},
    {nullptr, "--start-number", nullptr, false, "N",
     "an image sequence's first number (default: the first of\n"
     "0-4 that exists)",
     [](CliOptions& o, const std::string& v) {
       o.startNumber = parseCount("--start-number", v);
       // The field can hold more, but a sequence number has to fit a 32-bit int.
       if (o.startNumber > INT32_MAX)
         throw UsageError("--start-number " + std::to_string(o.startNumber) + " is out of range");
     }},
    {nullptr, "--stop-on-damage", nullptr, false, nullptr,
     "end at the first damaged packet or frame (exit status 1);\n"
     "by default damage is skipped with one warning per stretch",
     [](CliOptions& o, const std::string&) { o.stopOnDamage = true; }},
    {nullptr, "--no-autorotate", nullptr, false, nullptr,
     "keep the coded orientation (default: turned upright as\n"
     "the stream's display matrix says)",
     [](CliOptions& o, const std::string&) { o.autorotate = false; }},
    {nullptr, "--overwrite", "-y", true, nullptr,
     "overwrite output files that exist (default: ask on a\n"
     "terminal, refuse elsewhere)",
     [](CliOptions& o, const std::string&) { setOverwrite(o, CliOptions::Overwrite::Always); }},
    {nullptr, "--no-overwrite", "-n", true, nullptr,
     "never overwrite an output file: refuse the run instead",
     [](CliOptions& o, const std::string&) { setOverwrite(o, CliOptions::Overwrite::Never); }},
    {"\nPicture:\n", "--show", nullptr, false, "PICTURE",
     "residual-after (default), residual-before, compensated,\n"
     "source; or one of the tool's views: flow (each block's\n"
     "motion as a colour: its direction the hue, its length the\n"
     "saturation, full at 32 pixels), error (each block's SAD\n"
     "per pixel on the viridis colour map), mosaic (source,\n"
     "residual-before, residual-after and flow, each labelled,\n"
     "in one picture of twice the width and height)",
     [](CliOptions& o, const std::string& v) {
       // Reset first, so the last --show wins: after "--show flow --show source" the view would
       // otherwise still be Flow. The tool's own views leave settings.picture as it was.
       o.view = ToolView::Filter;
       if (v == "residual-after") o.settings.picture = Picture::ResidualAfter;
       else if (v == "residual-before") o.settings.picture = Picture::ResidualBefore;
       else if (v == "compensated") o.settings.picture = Picture::Compensated;
       else if (v == "source") o.settings.picture = Picture::Source;
       else if (v == "flow") o.view = ToolView::Flow;
       else if (v == "error") o.view = ToolView::Error;
       else if (v == "mosaic") o.view = ToolView::Mosaic;
       else
         throw UsageError("unknown picture '" + v +
                          "' for --show: use residual-after, residual-before, compensated, "
                          "source, flow, error or mosaic");
     }},
    {nullptr, "--gain", nullptr, false, "N",
     "amplify the residual pictures (the mosaic's too) N times\n"
     "around mid-grey, 1-16 (default: the filter's 3)",
     [](CliOptions& o, const std::string& v) {
       // Three digits at most keep atoi in range. Text that is not a number becomes 0, which the
       // range test below refuses, so both mistakes share one message.
       const bool digits =
           !v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos;
       const int n = digits ? std::atoi(v.c_str()) : 0;
       if (n < 1 || n > 16)
         throw UsageError("--gain takes a whole number from 1 to 16, not '" + v + "'");
       o.gain = n;
     }},
    {nullptr, "--no-legend", nullptr, false, nullptr,
     "leave out the colour wheel of --show flow (top right) and\n"
     "the scale bar of --show error (bottom left)",
     [](CliOptions& o, const std::string&) { o.legend = false; }},
    {nullptr, "--vectors", nullptr, false, nullptr, "draw the motion vectors over the picture",
     [](CliOptions& o, const std::string&) { o.settings.showVectors = true; }},
    {nullptr, "--arrows", nullptr, false, nullptr,
     "draw the motion vectors with an arrowhead at the end each\n"
     "points to (implies --vectors)",
     [](CliOptions& o, const std::string&) { o.arrows = o.settings.showVectors = true; }},
    {nullptr, "--rgb", nullptr, false, nullptr,
     "compute residuals and the compensated frame in RGB, not YUV",
     [](CliOptions& o, const std::string&) { o.settings.rgbArithmetic = true; }},
    {nullptr, "--draw-nothing", nullptr, false, nullptr,
     "leave the output equal to the source (speed test)",
     [](CliOptions& o, const std::string&) { o.settings.drawNothing = true; }},
    {"\nStatistics:\n", "--log", nullptr, false, "FILE",
     "write the per-frame statistics log (a name of at most 49\n"
     "bytes; the filter's own default name is LogMVErrors.csv)",
     [](CliOptions& o, const std::string& v) {
       // One byte of the record's array is kept for the terminator. A longer name would be cut off
       // silently by writeSettingsIntoRecord, and the log would go to another file.
       if (v.size() > kLogPathSize - 1)
         throw UsageError("log file name '" + v + "' is " + std::to_string(v.size()) +
                          " bytes long; the filter keeps at most " +
                          std::to_string(kLogPathSize - 1) + " bytes");
       if (v.empty()) throw UsageError("--log needs a file name");
       // Naming the file is what turns the log on; there is no separate switch.
       o.settings.writeLog = true;
       o.settings.logPath = v;
     }},
    {nullptr, "--vectors-csv", nullptr, false, "FILE",
     "write every block's vector: frame,row,col,sub,dx,dy,kind,error,split",
     [](CliOptions& o, const std::string& v) {
       if (v.empty()) throw UsageError("--vectors-csv needs a file name");
       o.vectorsCsv = v;
     }},
    {nullptr, "--vectors-json", nullptr, false, "FILE.jsonl",
     "write every block's vector in half pels, one JSON object a frame",
     [](CliOptions& o, const std::string& v) {
       // The extension is required although there is one format, so a name ending in .json is
       // refused rather than filled with JSON lines.
       if (!hasExtension(v, ".jsonl"))
         throw UsageError(
             "--vectors-json writes JSON lines: give it a name ending in .jsonl, not '" + v + "'");
       o.vectorsJson = v;
     }},
    {nullptr, "--plot", nullptr, false, "FILE.svg",
     "chart the per-frame average error and vector length, and the\n"
     "prediction's and the previous frame's PSNR",
     [](CliOptions& o, const std::string& v) {
       if (!hasExtension(v, ".svg"))
         throw UsageError("--plot writes an SVG chart: give it a name ending in .svg, not '" + v +
                          "'");
       o.plotPath = v;
     }},
    {nullptr, "--stats", nullptr, false, "FILE",
     "write each frame's prediction quality (PSNR, SSIM, gain, vector\n"
     "shares): CSV, or JSON lines for a name ending in .jsonl",
     [](CliOptions& o, const std::string& v) {
       // Both endings are accepted because the name is also what selects the format.
       if (!hasExtension(v, ".csv") && !hasExtension(v, ".jsonl"))
         throw UsageError(
             "--stats writes CSV or JSON lines: give it a name ending in .csv or "
             ".jsonl, not '" +
             v + "'");
       o.statsPath = v;
     }},
    {nullptr, "--report", nullptr, false, "DIR",
     "write a report of the run to DIR/index.html: the summary, charts\n"
     "per frame, and pictures of sampled frames beside it (DIR is made\n"
     "if missing; its parent must exist)",
     [](CliOptions& o, const std::string& v) {
       if (v.empty()) throw UsageError("--report needs a directory name");
       o.reportDir = v;
     }},
    {"\nProgress:\n"
     "  On a terminal, a status line on stderr shows frames done, speed, time left and the\n"
     "  running means; a summary line follows the run.\n",
     "--quiet", "-q", true, nullptr, "print neither (errors and warnings still appear)",
     [](CliOptions& o, const std::string&) { o.quiet = true; }},
    {"\nSpeed:\n", "--threads", nullptr, false, "N",
     "search each frame with N threads, and decode with at most\n"
     "N (default: one per core; 1: a single thread). The\n"
     "output is the same for every N. It caps the encoder's\n"
     "threads too (libx264 keeps 8).",
     [](CliOptions& o, const std::string& v) {
       const int64_t n = parseCount("--threads", v);
       // The range is tested on the 64-bit value, before it is narrowed to int.
       if (n < 1 || n > 1024) throw UsageError("--threads takes a count from 1 to 1024");
       o.threads = int(n);
     }},
    {nullptr, "--decode-threads", nullptr, false, "N",
     "decode a lossy input (H.264, VP9...) ahead on N frame\n"
     "threads (default: a third of --threads, 1 to 4; 1: one\n"
     "thread). At the first sign of damage it is decoded\n"
     "again on one thread from the start, so the frames and\n"
     "the messages are the same for every N.",
     [](CliOptions& o, const std::string& v) {
       const int64_t n = parseCount("--decode-threads", v);
       if (n < 1 || n > 64) throw UsageError("--decode-threads takes a count from 1 to 64");
       o.decodeThreads = int(n);
     }},
    {nullptr, "--frame-threads", nullptr, false, "N",
     "filter N frames at once, each on its share of the\n"
     "threads (default: more the smaller the frames, some\n"
     "150,000 pixels a thread, at most one per 48 frames of\n"
     "the run, as few as the frame size needs to keep memory\n"
     "small, 3 threads each at least; 1: one frame at a time;\n"
     "at most --threads). The output is the same for every N.",
     [](CliOptions& o, const std::string& v) {
       const int64_t n = parseCount("--frame-threads", v);
       if (n < 1 || n > 1024) throw UsageError("--frame-threads takes a count from 1 to 1024");
       o.frameThreads = int(n);
     }},
    {nullptr, "--cpu", nullptr, false, "LEVEL",
     "cap the kernels at LEVEL: c, sse2 or avx2 (default:\n"
     "TORVANE_CPU, else the CPU's best); the output is the same",
     [](CliOptions& o, const std::string& v) {
       // The position in kCpuLevelNames becomes the enum value directly, so a new level must be
       // added to both at the same place.
       o.cpu = CpuLevel(namedIndex("--cpu", "CPU level", v, kCpuLevelNames, kCpuLevelCount));
     }},
    {nullptr, "--search", nullptr, false, "MODE",
     "the search's path: fast, dense, exhaustive or reference\n"
     "(default: TORVANE_SEARCH, else fast); the same vectors",
     [](CliOptions& o, const std::string& v) {
       o.search =
           SearchMode(namedIndex("--search", "search", v, kSearchModeNames, kSearchModeCount));
     }},
    {nullptr, "--ties", nullptr, false, "RULE",
     "the vector a block keeps among equal errors: first (the\n"
     "first in the search's order, the filter's; default) or\n"
     "nearest (the shortest, then the first)",
     [](CliOptions& o, const std::string& v) {
       o.ties = TieRule(namedIndex("--ties", "tie rule", v, kTieRuleNames, kTieRuleCount));
     }},
    {"\n", "--help", "-h", false, nullptr, "show this help",
     [](CliOptions& o, const std::string&) { o.help = true; }},
    {nullptr, "--version", nullptr, false, nullptr, "show the version",
     [](CliOptions& o, const std::string&) { o.version = true; }},
};

// Looks up a full name or alias; abbreviations do not match. The caller must have cut off "=value"
// already. The pointer is into the static table, so it stays valid.
const OptionEntry* findOption(const std::string& name) {
  for (const OptionEntry& entry : kOptions)
    if (name == entry.name || (entry.alias && name == entry.alias)) return &entry;
  return nullptr;
}

// " (did you mean --frames?)" for the option nearest to `given`, or
// " (see --help)" when none is close.
std::string suggestOption(const std::string& given) {
  if (given.size() > 40) return " (see --help)";  // no option is that long
  // Gives a single-dash word its second dash, so "-frames" is compared as "--frames". The caller
  // passes text that begins with a dash, so `wanted` has at least two characters and the
  // subtraction below cannot wrap.
  const std::string wanted = given.compare(0, 2, "--") == 0 ? given : "-" + given;
  const char* best = nullptr;
  // Starts one above the largest distance allowed. "--frame" has 5 letters, so 5 / 3 = 1 edit is
  // allowed and the bound is 2; "--thread" has 6 letters and may be 2 edits away. Short names
  // still get one.
  size_t bestDistance =
      std::max<size_t>(1, (wanted.size() - 2) / 3) + 1;  // one edit in three letters
  // Among equally near names, one the given name begins (an option not typed
  // to its end: --stat for --stats rather than --start).
  auto continues = [&](const char* name) { return std::string_view(name).starts_with(wanted); };
  for (const OptionEntry& entry : kOptions) {
    // Just the long names are compared, so an alias is never suggested.
    const size_t d = editDistance(wanted, entry.name);
    // A tie otherwise keeps the entry that comes first in the table. The null test stops a name
    // exactly at the starting bound, one edit too far, from being taken.
    if (d < bestDistance ||
        (d == bestDistance && best != nullptr && continues(entry.name) && !continues(best))) {
      bestDistance = d;
      best = entry.name;
    }
  }
  return best ? " (did you mean " + std::string(best) + "?)" : " (see --help)";
}

}  // namespace

// Reads the arguments in one pass, then assigns the positional ones to INPUT and OUTPUT, then
// checks combinations. When an option that stores a plain value is repeated, the later one wins.
CliOptions parseOptions(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // A copy, because the name is cut at the equals sign below, while the messages still quote
    // args[i] in full.
    std::string a = args[i];
    // "--name=value" gives the value in the same argument.
    std::optional<std::string> inlineValue;
    const size_t eq = a.find('=');
    // Splits at the first "=", so the value may contain more of them: "--log=a=b" gives the value
    // "a=b". An equals sign right after the dashes is not split, as the name would be empty.
    // Single-dash aliases take no inline value.
    if (!optionsEnded && a.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
      inlineValue = a.substr(eq + 1);
      a.resize(eq);
    }
    // A lone "-" is a file name here, meaning standard input or output. After "--" everything is
    // positional, even names that begin with a dash.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    // Comes after the positional test, so a second "--" is taken as a file name.
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionEntry* entry = findOption(a);
    if (!entry) throw UsageError("unknown option '" + a + "'" + suggestOption(a));
    if (!entry->value) {
      if (inlineValue) throw UsageError("option " + a + " takes no value ('" + args[i] + "')");
      entry->apply(o, {});
    } else if (inlineValue) {
      entry->apply(o, *inlineValue);
    } else {
      if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
      // The next argument is the value whatever it looks like: "--log --quiet" names a log file
      // "--quiet". The increment keeps the loop from reading it again as an option.
      entry->apply(o, args[++i]);
    }
  }
  // Returns before the checks below, so --help works without an INPUT. A wrong option elsewhere on
  // the line has already been thrown by then.
  if (o.help || o.version) return o;
  // The demo clip takes the place of INPUT, so a single name is then the OUTPUT.
  const size_t wanted = o.demo ? 1 : 2;
  // Positions count from 0, so positional[wanted] is the first name too many.
  if (positional.size() > wanted)
    throw UsageError("unexpected argument '" + positional[wanted] + "' (see --help)");
  if (o.demo) {
    if (!positional.empty()) o.output = positional[0];
  } else {
    if (positional.empty()) throw UsageError("no INPUT given (see --help)");
    o.input = positional[0];
    if (positional.size() > 1) o.output = positional[1];
  }
#if !defined(TORVANE_HAVE_VIDEO)
  // Tested after the table has been applied, since --raw may stand after INPUT on the line.
  if (!o.demo && !o.rawSize) throw UsageError("INPUT needs --raw WxH: this build reads raw frames");
#endif
  // settings.picture counts only in the Filter view. With flow or error it still holds its
  // default, ResidualAfter, and reading it alone would wrongly call those residual pictures.
  const bool residual =
      o.view == ToolView::Mosaic ||
      (o.view == ToolView::Filter && (o.settings.picture == Picture::ResidualAfter ||
                                      o.settings.picture == Picture::ResidualBefore));
  // Compares with the default instead of noting whether the option was given, so spelling out the
  // default gain is accepted with each picture.
  if (o.gain != kDefaultGain && !residual)
    throw UsageError(
        "--gain applies to the residual pictures (residual-after, residual-before, mosaic) only");
  // The tool's views replace the picture, which contradicts leaving the source untouched, so the
  // pair is refused rather than one option being ignored.
  if (o.view != ToolView::Filter && o.settings.drawNothing)
    throw UsageError("--draw-nothing leaves the source as it is: it cannot show --show " +
                     std::string(o.view == ToolView::Flow    ? "flow"
                                 : o.view == ToolView::Error ? "error"
                                                             : "mosaic"));
  if (o.arrows && o.settings.drawNothing)
    throw UsageError("--draw-nothing leaves the source as it is: it cannot draw --arrows");
  // A bit rate above 0 means the option was given, as parseBitrate returns nothing below 1000.
  if (o.crf && o.bitrate > 0)
    throw UsageError("--crf and --bitrate are alternatives: give one of them");
  if (!o.piecePath.empty() && !o.chunk)
    throw UsageError("--piece names the record of a --chunk run");
  // A negative streamIndex means no stream was asked for; stream 0 is a real choice and must be
  // caught here too.
  if (o.streamIndex >= 0 && (o.demo || o.rawSize))
    throw UsageError("--stream picks a stream of a video file; it does not apply to " +
                     std::string(o.demo ? "--demo" : "--raw input"));
  return o;
}

// Makes a message fit one line by writing control characters as escapes. A file name can contain a
// line feed, which would otherwise split the message. Backslashes stay as they are, so the text
// cannot be turned back exactly.
std::string printableLine(const std::string& message) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (const char ch : message) {
    // Unsigned, so bytes of 0x80 and above are not taken for negative values below 0x20. They pass
    // unchanged, which keeps UTF-8 names readable. The byte 0x1b becomes \x1b, from its high half
    // 1 and low half 11.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\t') line += "\\t";
    else if (c < 0x20 || c == 0x7f) line += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    else line += ch;
  }
  return line;
}

// Joins names for a message: three give "a, b or c", two give "a or b", and none gives an empty
// text.
std::string nameList(const char* const* names, int count) {
  std::string s;
  // The first position is tested before the last, so a single name gets no " or " in front.
  for (int i = 0; i < count; ++i)
    s += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + names[i];
  return s;
}

// Puts the fixed introduction, one block for each table entry and the closing notes together.
// Names, values and help lines come from the table, so a new entry appears here by itself.
std::string usageText() {
  std::string text = R"(Usage: torvane-me [options] INPUT [OUTPUT]
       torvane-me [options] --demo [OUTPUT]
       torvane-me join [options] [OUTPUT] --from PIECE...  (see join --help)

Runs the Torvane Motion Estimation filter on every frame of INPUT: an exhaustive
half-pel block motion search against the previous frame, the motion-compensated
prediction, and the chosen picture written to OUTPUT. Without OUTPUT only the
statistics (--log, --vectors-csv) are written.

INPUT is any video file (or image sequence such as frames/%05d.png) that the
FFmpeg libraries decode; OUTPUT is chosen by its name:
  NAME.mkv             FFV1, lossless (bgr0)          NAME.mp4, .mov, .ts  H.264
  NAME.avi, .y4m, ...  the container's usual codec
  DIR/%05d.png         one PNG per frame, lossless (numbered from 1)
  NAME.bgra, .raw, -   raw frames; another name is refused (raw with --raw)
)";
  constexpr size_t kHelpColumn = 23;
  for (const OptionEntry& entry : kOptions) {
    if (entry.heading) text += entry.heading;
    std::string label = "  " + std::string(entry.name);
    // An alias that is not shown, such as -h, still works on the command line.
    if (entry.alias && entry.aliasShown) label += ", " + std::string(entry.alias);
    if (entry.value) label += " " + std::string(entry.value);
    // Pads the label to the help column, or by one space if it is longer. "  --frames N" has 12
    // characters and grows to 23; "  --vectors-json FILE.jsonl" has 27 and becomes 28, so its
    // first help line starts further right than the rest.
    label.resize(std::max(kHelpColumn, label.size() + 1), ' ');
    text += label;
    for (const char c : std::string_view(entry.help)) {
      text += c;
      // Indents the continuation lines, so the table's help texts carry no leading spaces of their
      // own.
      if (c == '\n') text += std::string(kHelpColumn, ' ');
    }
    text += '\n';
  }
  return text + R"(
An option's value may also follow an equals sign: --frames=10. Ctrl-C, SIGTERM
and SIGHUP stop the run with every output finished for the frames done; a
second one abandons the outputs still being finished.
)";
}

// Written by hand and not built from kOptions, so a change to an option that both commands share
// has to be made here as well.
std::string joinUsageText() {
  return R"(Usage: torvane-me join [options] [OUTPUT] --from PIECE...

Joins the pieces of one run that `torvane-me --chunk A:B` made (each PIECE is
the record a piece leaves beside its outputs, NAME.piece), in any order, into
the files one whole run writes, byte for byte: OUTPUT from the pieces' videos
by stream copy (raw frames by concatenation), and each of these from the
pieces' files of the same option:
  --log FILE             the statistics log, its summary line the whole run's
  --vectors-csv FILE     the vectors CSV
  --vectors-json FILE.jsonl
                         the vectors as JSON lines
  --stats FILE           the prediction statistics (CSV or JSON lines)
  --plot FILE.svg        the chart of the whole run, from the pieces' records
  -y, --overwrite        overwrite output files that exist
  -n, --no-overwrite     never overwrite an output file
  -q, --quiet            no summary line
  -h, --help             show this help

The pieces must be of one input with the same settings, cover the run from its
first frame to its end without a gap or an overlap, and each have finished
with its files whole; otherwise join writes nothing, names the piece in one
line and exits with status 2. A video is copied in the pieces' container
(Matroska, MP4, MOV or NUT: give OUTPUT their extension); FFV1 pieces in .mkv
join to the whole run's file byte for byte. Lossy codecs (H.264, ...) join to
a file that plays every frame at the whole run's times, but each piece was
coded on its own: its pictures are not those of one run.
)";
}

// Lists the options as the help spells them, value name included, such as "--frames N". A shown
// alias is an entry of its own: --quiet is followed by "-q".
std::vector<std::string> optionLabels() {
  std::vector<std::string> labels;
  for (const OptionEntry& entry : kOptions) {
    labels.push_back(entry.value ? std::string(entry.name) + " " + entry.value : entry.name);
    if (entry.alias && entry.aliasShown) labels.push_back(entry.alias);
  }
  return labels;
}

// Hands out the table's descriptive columns in table order, without the apply functions. Unlike
// optionLabels it passes hidden aliases on too, with the flag that says so.
std::vector<OptionDoc> optionDocs() {
  std::vector<OptionDoc> docs;
  for (const OptionEntry& e : kOptions)
    docs.push_back({e.heading, e.name, e.alias, e.aliasShown, e.value, e.help});
  return docs;
}
