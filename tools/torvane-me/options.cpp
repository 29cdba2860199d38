/*
 * Turns command-line words into a CliOptions, throwing UsageError at the first thing it cannot
 * accept. parseOptions makes one pass from left to right, hands sizes, rates and counts to the
 * parsers above it, and checks combinations of options only after the pass, when their order no
 * longer matters. The number parsers check the characters first, so signs, spaces and exponents
 * are refused before conversion. The help text doubles as data: suggestOption searches it for the
 * name nearest to a misspelt option.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <numeric>

#include "host/motion_filter_data.h"

namespace {

// Only digits pass, so a minus sign is refused and the -1 that stands for no frame limit cannot be
// typed in.
int64_t parseCount(const std::string& option, const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(option + " takes a whole number, not '" + text + "'");
  // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
  // would reject a good value.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) throw UsageError(option + " value '" + text + "' is too large");
  return v;
}

int32_t parseDimension(const std::string& whole, const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("bad frame size '" + whole + "': expected WxH with positive whole numbers");
  // Nine digits reach at most 999999999, so neither strtol nor the cast below can overflow, even
  // where long has 32 bits.
  if (text.size() > 9) throw UsageError("frame size '" + whole + "' is too large");
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v <= 0) throw UsageError("bad frame size '" + whole + "': width and height must be positive");
  return int32_t(v);
}

// Asks for at least one character of file name before the extension: a.svg and chart.SVG pass,
// .svg and out/.svg do not. The size test comes first because it keeps the index size - 5 valid.
bool hasSvgExtension(const std::string& path) {
  if (path.size() < 5 || path[path.size() - 5] == '/' || path[path.size() - 5] == '\\') return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".svg";
}

// Edits (insertions, deletions, substitutions) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: before pass i, row[j] is the cost of turning the
  // first i - 1 characters of a into the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Carries the previous row's entry for j - 1, which row[j - 1] no longer holds once this pass
    // has overwritten it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean --frames?)" for the documented option nearest to `given`, or
// " (see --help)" when none is close. The names come from the help text, so
// every documented option is suggested without a second list of them.
std::string suggestOption(const std::string& given) {
  if (given.size() > 40) return " (see --help)";  // no option is that long
  const std::string help = usageText();
  // A single dash gets a second one, so -frames matches --frames exactly. The caller passes words
  // of two or more characters, which keeps wanted.size() - 2 from wrapping round.
  const std::string wanted = given.compare(0, 2, "--") == 0 ? given : "-" + given;
  std::string best;
  // The bound is exclusive: --frmes has five letters, so 5 / 3 = 1 gives a bound of 2 and allows
  // one edit; nine letters allow three.
  size_t bestDistance = std::max<size_t>(1, (wanted.size() - 2) / 3) + 1;  // one edit in three letters
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() &&
           (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-'))
      ++end;
    const std::string name = help.substr(at, end - at);
    if (name.size() < 3) continue;
    const size_t d = editDistance(wanted, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
    // The loop adds 2 again, so the next search starts right at the end of this name.
    at = end - 2;
  }
  return best.empty() ? " (see --help)" : " (did you mean " + best + "?)";
}

}  // namespace

// Splits at the first x only; in 720x576x2 the second part is 576x2, which parseDimension refuses.
std::pair<int32_t, int32_t> parseFrameSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos)
    throw UsageError("bad frame size '" + text + "': expected WxH, for example 720x576");
  const int32_t w = parseDimension(text, text.substr(0, x));
  const int32_t h = parseDimension(text, text.substr(x + 1));
  // The filter keeps (W+96)(H+96) samples and W*H 32-bit pixels in 32-bit counts.
  const int64_t padded = (int64_t(w) + 2 * kBorder) * (int64_t(h) + 2 * kBorder);
  // Both products are taken in 64 bits, and either can be the limit: 24000x24000 needs 2304000000
  // bytes of pixels, while 30000000x1 needs only 120000000 but pads to 2910009312 samples.
  if (padded > INT32_MAX || int64_t(w) * h * 4 > INT32_MAX)
    throw UsageError("frame size '" + text + "' is too large (" + std::to_string(w) + "x" +
                     std::to_string(h) + " overflows the frame buffers)");
  return {w, h};
}

std::pair<int32_t, int32_t> parseFrameRate(const std::string& text) {
  const std::string bad = "bad frame rate '" + text + "': expected e.g. 25, 29.97, 30000/1001 or ntsc";
  // The names FFmpeg gives rates.
  static const struct {
    const char* name;
    int32_t num, den;
  } kNamed[] = {{"ntsc", 30000, 1001}, {"pal", 25, 1},  {"qntsc", 30000, 1001}, {"qpal", 25, 1},
                {"sntsc", 30000, 1001}, {"spal", 25, 1}, {"film", 24, 1},       {"ntsc-film", 24000, 1001}};
  for (const auto& n : kNamed)
    if (text == n.name) return {n.num, n.den};
  // Nine digits at most keep the scaled products below inside 64 bits: even with six decimals num
  // stays under 10^15.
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
    if (frac.empty() || frac.size() > 6) throw UsageError(bad);
    // The number of decimals sets the denominator: 29.97 becomes 2997/100.
    for (size_t i = 0; i < frac.size(); ++i) den *= 10;
    num = whole(text.substr(0, dot)) * den + whole(frac);
    // 29.97 is 30000/1001 rounded: N*1000/1001 for the whole rate N nearest to
    // num/den*1.001, when that rounds to exactly the digits given.
    const int64_t n = (num * 1001 + den * 500) / (den * 1000);
    // For 29.97, n = 3049997 / 100000 = 30, and 3000500 / 1001 = 2997 gives back the digits, so
    // the result is 30000/1001. For 25.00, n = 25 gives 2498 instead of 2500, so it stays 25. A
    // single decimal skips the test, and 29.5 becomes 59/2.
    if (frac.size() >= 2 && n > 0 && (n * 1000) % 1001 != 0 &&
        (n * 1000 * den + 500) / 1001 == num)
      return {int32_t(n * 1000), 1001};
  } else {
    num = whole(text);
  }
  if (num <= 0 || den <= 0 || num > INT32_MAX) throw UsageError(bad);
  // 12.5 arrives here as 125/10 and leaves as 25/2; a zero denominator such as 25/0 has been
  // refused above.
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > 1000 * den)
    throw UsageError("frame rate '" + text +
                     "' is above 1000 frames per second, more than video containers hold");
  return {int32_t(num), int32_t(den)};
}

int64_t parseBitrate(const std::string& text) {
  const std::string bad =
      "bad bit rate '" + text + "': expected bits per second, e.g. 2500000, 2500k or 2.5M";
  // 2.5M splits into 2.5 and M, and npos means there is no unit. 1e6 leaves the unit e6, which is
  // refused.
  size_t digits = text.find_first_not_of("0123456789.");
  if (digits == 0 || text.size() > 16) throw UsageError(bad);
  const std::string number = text.substr(0, digits),
                    unit = digits == std::string::npos ? "" : text.substr(digits);
  double scale = 1;
  if (unit == "k" || unit == "K") scale = 1e3;
  else if (unit == "m" || unit == "M") scale = 1e6;
  else if (unit == "g" || unit == "G") scale = 1e9;
  else if (!unit.empty()) throw UsageError(bad);
  if (std::count(number.begin(), number.end(), '.') > 1 || number == ".") throw UsageError(bad);
  const double bits = std::strtod(number.c_str(), nullptr) * scale;
  // Empty text gets this far as 0 and is refused here.
  if (!(bits >= 1000) || bits > 1e11)
    throw UsageError("bit rate '" + text + "' is out of range (1k to 100G bits per second)");
  // Rounds to the nearest whole bit where a plain cast would drop the fraction: 1.2345678M becomes
  // 1234568.
  return int64_t(bits + 0.5);
}

// A repeated option overwrites its earlier value. Unknown names and bad values throw during the
// pass, even when --help is also given.
CliOptions parseOptions(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> positional;
  // "--name=value" gives the value in the same argument; value() takes it from
  // there or from the next argument.
  std::string inlineValue;
  bool inlinePending = false;
  // Takes i by reference so that using the next argument also moves the loop past it. That
  // argument is taken whatever it looks like: --log --quiet names a log file called --quiet. An
  // inline value may be empty, as in --log=, so the branches must test for that.
  auto value = [&](size_t& i, const std::string& option) -> const std::string& {
    if (inlinePending) {
      inlinePending = false;
      return inlineValue;
    }
    if (i + 1 >= args.size()) throw UsageError("option " + option + " needs a value");
    return args[++i];
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // A copy, because the value is cut off below while args[i] must keep the full text for the
    // message at the end of the loop.
    std::string a = args[i];
    inlinePending = false;
    const size_t eq = a.find('=');
    // Two dashes and a name are required before the sign: --=x and -q=1 stay whole and end up as
    // unknown options.
    if (!optionsEnded && a.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
      inlineValue = a.substr(eq + 1);
      inlinePending = true;
      a.resize(eq);
    }
    // A lone dash stands for a standard stream, so it counts as a file name.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--raw") {
      o.rawSize = parseFrameSize(value(i, a));
    } else if (a == "--show") {
      const std::string& v = value(i, a);
      using P = FilterSettings::Picture;
      if (v == "residual-after") o.settings.picture = P::ResidualAfter;
      else if (v == "residual-before") o.settings.picture = P::ResidualBefore;
      else if (v == "compensated") o.settings.picture = P::Compensated;
      else if (v == "source") o.settings.picture = P::Source;
      else
        throw UsageError("unknown picture '" + v +
                         "' for --show: use residual-after, residual-before, compensated or source");
    } else if (a == "--vectors") {
      o.settings.showVectors = true;
    } else if (a == "--rgb") {
      o.settings.rgbArithmetic = true;
    } else if (a == "--draw-nothing") {
      o.settings.drawNothing = true;
    } else if (a == "--log") {
      const std::string& v = value(i, a);
      // Refused rather than shortened, since a cut name would be a different file. The length is
      // in bytes, so a non-ASCII UTF-8 character uses more than one.
      if (v.size() > kLogPathSize - 1)
        throw UsageError("log file name '" + v + "' is " + std::to_string(v.size()) +
                         " characters long; the filter keeps at most " +
                         std::to_string(kLogPathSize - 1));
      if (v.empty()) throw UsageError("--log needs a file name");
      o.settings.writeLog = true;
      o.settings.logPath = v;
    } else if (a == "--frames") {
      o.maxFrames = parseCount(a, value(i, a));
    } else if (a == "--vectors-csv") {
      o.vectorsCsv = value(i, a);
      if (o.vectorsCsv.empty()) throw UsageError("--vectors-csv needs a file name");
    } else if (a == "--threads") {
      const int64_t n = parseCount(a, value(i, a));
      // 0 is refused because in CliOptions it means that no count was given.
      if (n < 1 || n > 1024) throw UsageError("--threads takes a count from 1 to 1024");
      o.threads = int(n);
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--stream") {
      const int64_t n = parseCount(a, value(i, a));
      if (n > 100000) throw UsageError("--stream " + std::to_string(n) + " is out of range");
      o.streamIndex = int(n);
    } else if (a == "--start") {
      o.startFrame = parseCount(a, value(i, a));
    } else if (a == "--codec") {
      o.codec = value(i, a);
      if (o.codec.empty()) throw UsageError("--codec needs an encoder name");
    } else if (a == "--fps") {
      o.fps = parseFrameRate(value(i, a));
    } else if (a == "--crf") {
      const std::string& v = value(i, a);
      char* end = nullptr;
      const double crf = std::strtod(v.c_str(), &end);
      // Written as !(crf >= 0) because strtod accepts the text nan, for which crf < 0 would be
      // false. The *end test refuses trailing text such as 18x; an empty value passes that test
      // and needs its own.
      if (v.empty() || *end != '\0' || !(crf >= 0) || crf > 100)
        throw UsageError("--crf takes a quality number such as 18 (lower is better), not '" + v + "'");
      o.crf = crf;
    } else if (a == "--bitrate") {
      o.bitrate = parseBitrate(value(i, a));
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--plot") {
      o.plotPath = value(i, a);
      if (!hasSvgExtension(o.plotPath))
        throw UsageError("--plot writes an SVG chart: give it a name ending in .svg, not '" +
                         o.plotPath + "'");
    } else if (a == "--info") {
      o.info = true;
    } else {
      throw UsageError("unknown option '" + a + "'" + suggestOption(a));
    }
    // Still pending means that no branch called value(), as with --quiet=1. Then i has not moved,
    // and args[i] is still this option.
    if (inlinePending) throw UsageError("option " + a + " takes no value ('" + args[i] + "')");
  }
  // Returns before the checks on file names, so that --help alone is enough.
  if (o.help || o.version) return o;
  const size_t wanted = o.demo ? 1 : 2;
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
  if (!o.demo && !o.rawSize) throw UsageError("INPUT needs --raw WxH: this build reads raw frames");
#endif
  // parseBitrate returns at least 1000, so a positive value means the option was given.
  if (o.crf && o.bitrate > 0)
    throw UsageError("--crf and --bitrate are alternatives: give one of them");
  // 0 is a real stream number, so only a negative index counts as not given.
  if (o.streamIndex >= 0 && (o.demo || o.rawSize))
    throw UsageError("--stream picks a stream of a video file; it does not apply to " +
                     std::string(o.demo ? "--demo" : "--raw input"));
  return o;
}

// Keeps a message on one line and stops control bytes in a file name from acting on the terminal:
// the byte 0x1b comes out as the four characters \x1b. Bytes from 0x80 up pass unchanged, so UTF-8
// text stays readable. A backslash is not doubled, so the result cannot always be turned back.
std::string printableLine(const std::string& message) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\t') line += "\\t";
    else if (c < 0x20 || c == 0x7f) line += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    else line += ch;
  }
  return line;
}

// suggestOption takes its candidates from this text: a run of lower-case letters and dashes after
// two dashes. An option left out here would still be parsed but never suggested, and a name with a
// digit would be cut at the digit.
std::string usageText() {
  return R"(Usage: torvane-me [options] INPUT [OUTPUT]
       torvane-me [options] --demo [OUTPUT]

Runs the Torvane Motion Estimation filter on every frame of INPUT: an exhaustive
half-pel block motion search against the previous frame, the motion-compensated
prediction, and the chosen picture written to OUTPUT. Without OUTPUT only the
statistics (--log, --vectors-csv) are written.

INPUT is any video file (or image sequence such as frames/%05d.png) that the
FFmpeg libraries decode; OUTPUT is chosen by its name:
  NAME.mkv             FFV1, lossless (bgr0)          NAME.mp4, .mov, .ts  H.264
  NAME.avi, .y4m, ...  the container's usual codec    NAME.bgra raw frames
  DIR/%05d.png         one PNG per frame, lossless (numbered from 1)
  anything else        raw frames, as with --raw

Input and output:
  --stream N           read stream N of INPUT (default: the first video stream)
  --start N            skip the first N frames; the log's absolute frame numbers
                       stay the input's own (N for the first processed frame)
  --codec NAME         encode OUTPUT with FFmpeg encoder NAME (e.g. ffv1, libx264,
                       mpeg4, png, rawvideo)
  --fps RATE           constant output frame rate, e.g. 25, 29.97 (30000/1001),
                       30000/1001, ntsc, pal, film, ntsc-film; at most 1000
                       (default: the input's timing; 25 for raw frames and --demo)
  --crf N              constant quality for encoders that take it (libx264,
                       libx265, libvpx-vp9, ...; lower is better, default 18)
  --bitrate R          target bit rate for lossy encoders, e.g. 4M or 800k
  --info               print INPUT's size, frame rate, frame count, codec, pixel
                       format and the filter's block grid, then exit
  --raw WxH            INPUT is raw frames of W x H 32-bit little-endian pixels
                       (blue bits 0-7, green 8-15, red 16-23, bits 24-31 kept),
                       rows top to bottom, no padding; "-" reads standard input.
                       A raw OUTPUT ("-" for standard output, NAME.bgra) is
                       written in the same layout.
  --demo               use the built-in synthetic clip (320x240, 60 frames) as INPUT
  --frames N           process at most N frames

Picture:
  --show PICTURE       residual-after (default), residual-before, compensated, source
  --vectors            draw the motion vectors over the picture
  --rgb                compute residuals and the compensated frame in RGB, not YUV
  --draw-nothing       leave the output equal to the source (speed test)

Statistics:
  --log FILE           write the per-frame statistics log (at most 49 characters;
                       the filter's own default name is LogMVErrors.csv)
  --vectors-csv FILE   write every block's vector: frame,row,col,sub,dx,dy,kind,error,split
  --plot FILE.svg      chart the per-frame average error and vector length

Progress:
  On a terminal, a status line on stderr shows frames done, speed, time left and the
  running means; a summary line follows the run.
  --quiet, -q          print neither (errors and warnings still appear)

Speed:
  --threads N          search each frame with N threads (default: one per core;
                       1: a single thread). The output is the same for every N.
                       It caps the encoder's threads too (libx264 keeps 8).

  --help               show this help
  --version            show the version

An option's value may also follow an equals sign: --frames=10. Ctrl-C, SIGTERM
and SIGHUP stop the run with every output finished for the frames done.
)";
}

// The compiler joins TORVANE_VERSION to its neighbours, so it has to be defined as a string
// literal.
std::string versionText() { return "torvane-me " TORVANE_VERSION "\n"; }
