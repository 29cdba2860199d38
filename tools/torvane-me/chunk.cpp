/*
 * Plans which frames a run or one piece of it reads, and keeps the text record that describes a
 * piece. planChunk turns the options into reader and filter positions. pieceRecordOf fills the
 * fields known before a frame is processed, and finishPiece adds the chart's values and the output
 * files, then hands the record to writePieceRecord. readPieceRecord parses the same line keys
 * back, so a change to a line's layout has to be made in both functions. File names go through
 * relativeToRecord on the way in and resolvedFromRecord on the way out.
 */
#include "chunk.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "partial_outputs.h"
#include "render/output_renderer.h"

namespace fs = std::filesystem;

namespace {

// readPieceRecord compares the first line with this text exactly, so changing it makes every
// record written before unreadable.
constexpr char kRecordHeader[] = "torvane-me piece 1";
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull, kFnvPrime = 0x100000001b3ull;

// Takes the running hash and returns the new one, so calls can be chained: hashing two blocks in
// turn gives the same value as hashing them joined. A fresh hash starts from kFnvOffset. The
// product wraps modulo 2^64, which unsigned arithmetic defines.
uint64_t fnv(uint64_t h, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * kFnvPrime;
  return h;
}

std::string hex64(uint64_t h) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, h);
  return text;
}

// A regular file's size and a hash of its first and last MiB: the same file on
// every machine it was copied to, whatever its path or time stamps.
std::string inputIdentity(const CliOptions& o) {
  if (o.demo) return "demo";
  std::error_code ec;
  // Standard input and anything that is not a regular file get this one word, so two different
  // streams have the same identity.
  if (o.input == "-" || !fs::is_regular_file(o.input, ec)) return "stream";
  const uint64_t size = fs::file_size(o.input, ec);
  FILE* f = std::fopen(o.input.c_str(), "rb");
  // The size query's error is looked at only after the open, so a file that did open has to be
  // closed on this path too.
  if (ec || f == nullptr) {
    if (f != nullptr) std::fclose(f);
    return "stream";
  }
  constexpr size_t kEnd = 1 << 20;
  std::vector<unsigned char> buf(kEnd);
  uint64_t h = kFnvOffset;
  size_t n = std::fread(buf.data(), 1, kEnd, f);
  h = fnv(h, buf.data(), n);
  if (size > 2 * kEnd && std::fseek(f, long(size - kEnd), SEEK_SET) == 0) {
    n = std::fread(buf.data(), 1, kEnd, f);
    h = fnv(h, buf.data(), n);
  }
  std::fclose(f);
  return "file " + std::to_string(size) + " " + hex64(h);
}

// The view is asked first, and the picture setting counts only when none of the three special
// views is on. A Picture value without a case of its own is recorded as residual-after, so a new
// one needs a case here.
const char* pictureName(const CliOptions& o) {
  if (o.view == ToolView::Flow) return "flow";
  if (o.view == ToolView::Error) return "error";
  if (o.view == ToolView::Mosaic) return "mosaic";
  switch (o.settings.picture) {
    case Picture::ResidualBefore: return "residual-before";
    case Picture::Compensated: return "compensated";
    case Picture::Source: return "source";
    default: return "residual-after";
  }
}

// The options that shape any output byte, as one line of command-line words.
std::string settingsLine(const CliOptions& o) {
  std::string s;
  auto add = [&](const std::string& word) { s += (s.empty() ? "" : " ") + word; };
  if (o.rawSize)
    add("--raw " + std::to_string(o.rawSize->first) + "x" + std::to_string(o.rawSize->second));
  if (o.streamIndex >= 0) add("--stream " + std::to_string(o.streamIndex));
  if (o.startNumber >= 0) add("--start-number " + std::to_string(o.startNumber));
  if (o.stopOnDamage) add("--stop-on-damage");
  if (!o.autorotate) add("--no-autorotate");
  add("--start " + std::to_string(o.startFrame));
  if (o.maxFrames >= 0) add("--frames " + std::to_string(o.maxFrames));
  add(std::string("--show ") + pictureName(o));
  add("--gain " + std::to_string(o.gain));
  if (!o.legend) add("--no-legend");
  if (o.arrows) add("--arrows");
  if (o.settings.showVectors) add("--vectors");
  if (o.settings.rgbArithmetic) add("--rgb");
  if (o.settings.drawNothing) add("--draw-nothing");
  if (o.ties != TieRule::First) add(std::string("--ties ") + kTieRuleNames[int(o.ties)]);
  if (!o.codec.empty()) add("--codec " + o.codec);
  if (o.fps) add("--fps " + std::to_string(o.fps->first) + "/" + std::to_string(o.fps->second));
  if (o.crf) {
    char crf[32];
    // Hexadecimal floating point keeps the exact value, where a rounded decimal could make two
    // different settings look alike: 23 is written as 0x1.7p+4.
    std::snprintf(crf, sizeof crf, "%a", *o.crf);
    add(std::string("--crf ") + crf);
  }
  if (o.bitrate > 0) add("--bitrate " + std::to_string(o.bitrate));
  return s;
}

// The reason continues the sentence begun by the path, so callers pass a predicate such as "is
// damaged: ...". Being noreturn, it lets them go on without a return of their own.
[[noreturn]] void notARecord(const std::string& path, const std::string& why) {
  throw UsageError("piece " + displayPath(path, false) + " " + why);
}

}  // namespace

// Chunk frames are counted in the run, while skip, firstIndex and lastIndex are counted in the
// input, startFrame further on. With startFrame 10, chunk 100:200, leadIn 2 and no frame limit,
// filtering begins at run frame 98 and one more frame is read to prime it: skip is 10 + 98 - 1 =
// 107, reads is 200 - 98 + 1 = 103, firstIndex is 110 and lastIndex is 209.
ChunkPlan planChunk(const CliOptions& o, int64_t leadIn) {
  ChunkPlan p;
  p.skip = p.firstIndex = o.startFrame;
  p.reads = o.maxFrames;
  // A whole run ends here with startFrame and maxFrames as they are; the leadIn argument has no
  // effect on it.
  if (!o.chunk) return p;
  p.active = true;
  p.first = o.chunk->first;
  int64_t end = o.chunk->second;
  if (o.maxFrames >= 0) {
    // Has to be decided before end is clamped on the next line. With maxFrames 150, chunk 100:200
    // ends the run and is cut to 150, while chunk 50:100 does not. An open end (negative) counts
    // as the run's end only when there is a frame limit.
    p.endIsRunEnd = end < 0 || end >= o.maxFrames;
    end = end < 0 ? o.maxFrames : std::min(end, o.maxFrames);
  }
  if (end >= 0 && p.first >= end)
    throw UsageError("--chunk " + std::to_string(p.first) + ":" + " starts past the run's " +
                     std::to_string(end) + " frames (--frames " + std::to_string(o.maxFrames) +
                     ")");
  p.firstIndex = o.startFrame + p.first;
  // A piece near the start has fewer frames before it than asked for: with first 1 and leadIn 2,
  // the lead-in is 1, begin is 0 and nothing is left to prime with.
  p.leadIn = std::min(leadIn, p.first);
  const int64_t begin = p.first - p.leadIn;  // the first frame filtered
  p.primes = begin > 0;
  const int64_t primed = p.primes ? 1 : 0;
  p.skip = o.startFrame + begin - primed;
  p.reads = end < 0 ? -1 : end - begin + primed;
  p.lastIndex = end < 0 ? -1 : o.startFrame + end - 1;
  return p;
}

void startPieceLog(const std::string& path) {
  // Opening for writing also empties a log left by an earlier run.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fclose(f) != 0)
    throw ToolError("cannot create log " + displayPath(path, true) + ": " + std::strerror(errno));
}

std::string piecePathOf(const CliOptions& o) {
  if (!o.piecePath.empty()) return o.piecePath;
  for (const std::string& name :
       {o.output, o.settings.writeLog ? o.settings.logPath : std::string(), o.vectorsCsv,
        o.vectorsJson, o.statsPath}) {
    std::error_code ec;
    // Standard output has no place to put a record beside, and a name with a percent sign is
    // passed over as a pattern rather than one file.
    if (name.empty() || name == "-" || name.find('%') != std::string::npos) continue;
    // A name that does not exist yet is accepted, as the output may still have to be created; only
    // something present that is no regular file is passed over.
    if (fs::exists(name, ec) && !fs::is_regular_file(name, ec)) continue;  // a device
    return name + ".piece";
  }
  return "";
}

// Hashes the pixels as they lie in memory, so the rows must be packed with no padding between
// them.
std::string frameHash(const Pixel32* pixels, int32_t width, int32_t height) {
  return hex64(fnv(kFnvOffset, reinterpret_cast<const unsigned char*>(pixels),
                   size_t(width) * size_t(height) * sizeof(Pixel32)));
}

// The frames, hashes and files keep their defaults and complete stays false, so a record written
// at this point says "status running".
PieceRecord pieceRecordOf(const CliOptions& o, int32_t width, int32_t height,
                          const std::string& title) {
  PieceRecord r;
  r.version = TORVANE_VERSION;
  r.input = inputIdentity(o);
  r.size = std::to_string(width) + "x" + std::to_string(height);
  r.settings = settingsLine(o);
  r.title = title;
  r.first = o.chunk ? o.chunk->first : 0;
  return r;
}

std::string relativeToRecord(const std::string& record, const std::string& file) {
  std::error_code ec;
  const fs::path dir = fs::absolute(fs::path(record), ec).parent_path();
  const fs::path rel = fs::absolute(fs::path(file), ec).lexically_relative(dir);
  return ec || rel.empty() ? fs::absolute(fs::path(file), ec).string() : rel.string();
}

// An absolute path is returned unchanged. Otherwise the record's directory is put in front and the
// dots are folded: /a/b/x.piece with ../c/y.mp4 gives /a/c/y.mp4.
std::string resolvedFromRecord(const std::string& record, const std::string& file) {
  const fs::path p(file);
  if (p.is_absolute()) return file;
  return (fs::path(record).parent_path() / p).lexically_normal().string();
}

void writePieceRecord(const std::string& path, const PieceRecord& r) {
  std::string text = std::string(kRecordHeader) + "\n";
  text += "version " + r.version + "\n";
  text += "input " + r.input + "\n";
  text += "size " + r.size + "\n";
  text += "settings " + r.settings + "\n";
  text += "title " + r.title + "\n";
  text += "range " + std::to_string(r.first) + " " + std::to_string(r.frames) + " " +
          (r.endsRun ? "end" : "more") + "\n";
  // A dash stands for an empty hash; the reader turns it back into an empty string.
  text += "before " + (r.before.empty() ? std::string("-") : r.before) + "\n";
  text += "last " + (r.last.empty() ? std::string("-") : r.last) + "\n";
  for (const PieceFile& f : r.files)
    text += "file " + f.role + " " + std::to_string(f.bytes) + " " + f.path + "\n";
  for (size_t k = 0; k < r.statistics.size(); ++k) {
    char line[96];
    // The %a form is read back by strtod to the very same double, so means computed from the
    // record suffer no decimal rounding. The statistics and sourceFrames vectors must be equally
    // long, as one index serves both.
    std::snprintf(line, sizeof line, "frame %d %a %a\n", int(r.sourceFrames[k]),
                  r.statistics[k].averageError, r.statistics[k].averageLength);
    text += line;
  }
  text += "chart " + r.chart + "\n";
  for (const PieceRecord::Prediction& p : r.predictions) {
    char line[96];
    std::snprintf(line, sizeof line, "predicted %d %a %a\n", int(p.frame), p.prediction,
                  p.previous);
    text += line;
  }
  for (const int32_t d : r.damagedFrames) text += "damaged " + std::to_string(d) + "\n";
  // The status line must stay the last one: its presence tells the reader that the record was not
  // cut short.
  text += r.complete ? "status complete\n" : "status running\n";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot write piece record " + displayPath(path, true) + ": " +
                    std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close comes first in the condition so that it happens even after a short write; it also
  // reports errors that show up only when buffered data is flushed, such as a full disk.
  if (std::fclose(f) != 0 || !written)
    throw ToolError("cannot write piece record " + displayPath(path, true) + ": " +
                    std::strerror(errno));
}

// Lines may come in any order after the header, and unknown keys are ignored. A record still
// marked as running is returned with complete false, so callers have to look at that field.
PieceRecord readPieceRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) notARecord(path, std::string("cannot be read: ") + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line) || line != kRecordHeader)
    notARecord(path, "is not a piece record of torvane-me --chunk");
  PieceRecord r;
  bool ranged = false, ended = false;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space),
                      value = space == std::string::npos ? "" : line.substr(space + 1);
    std::istringstream words(value);
    if (key == "version") r.version = value;
    else if (key == "input") r.input = value;
    else if (key == "size") r.size = value;
    else if (key == "settings") r.settings = value;
    else if (key == "title") r.title = value;
    else if (key == "before") r.before = value == "-" ? "" : value;
    else if (key == "last") r.last = value == "-" ? "" : value;
    else if (key == "range") {
      std::string end;
      // All three words must be there for the range to count; a line cut after the frame count
      // leaves ranged false and the record is refused below.
      ranged = bool(words >> r.first >> r.frames >> end);
      r.endsRun = end == "end";
    } else if (key == "file") {
      PieceFile f;
      words >> f.role >> f.bytes;
      std::getline(words >> std::ws, f.path);
      if (f.path.empty()) notARecord(path, "is damaged: a file line names no file");
      r.files.push_back(f);
    } else if (key == "frame") {
      std::string number, error, length;
      words >> number >> error >> length;
      char* e1 = nullptr;
      char* e2 = nullptr;
      const double a = std::strtod(error.c_str(), &e1), b = std::strtod(length.c_str(), &e2);
      // Empty words are tested separately, because strtod on an empty string also stops at the
      // terminator and would pass for a full parse.
      if (number.empty() || error.empty() || length.empty() || *e1 != '\0' || *e2 != '\0')
        notARecord(path, "is damaged: a frame line is cut short");
      r.sourceFrames.push_back(int32_t(std::strtol(number.c_str(), nullptr, 10)));
      r.statistics.push_back(FrameStatistics{a, b});
    } else if (key == "chart") {
      r.chart = value;
    } else if (key == "predicted") {
      std::string number, a, b;
      words >> number >> a >> b;
      char* e1 = nullptr;
      char* e2 = nullptr;
      const double va = std::strtod(a.c_str(), &e1), vb = std::strtod(b.c_str(), &e2);
      if (number.empty() || a.empty() || b.empty() || *e1 != '\0' || *e2 != '\0')
        notARecord(path, "is damaged: a predicted line is cut short");
      r.predictions.push_back(
          PieceRecord::Prediction{int32_t(std::strtol(number.c_str(), nullptr, 10)), va, vb});
    } else if (key == "damaged") {
      r.damagedFrames.push_back(int32_t(std::strtol(value.c_str(), nullptr, 10)));
    } else if (key == "status") {
      r.complete = value == "complete";
      ended = true;
    }
  }
  if (!ranged || !ended) notARecord(path, "is cut short: it ends before its status line");
  // Only a finished record is held to this count, since finishPiece fills in frames and statistics
  // together at the end.
  if (r.complete && int64_t(r.statistics.size()) != r.frames)
    notARecord(path, "is damaged: it lists " + std::to_string(r.statistics.size()) +
                         " frames of the " + std::to_string(r.frames) + " it processed");
  return r;
}

// Call it once for each record, after the outputs are fully written: it appends to the record's
// vectors, so a second call would double them, and it takes the file sizes from disk.
void finishPiece(const std::string& path, PieceRecord& piece, const CliOptions& o,
                 const RunChart& chart, bool endsRun, bool rawOutput) {
  piece.frames = int64_t(chart.frames());
  piece.endsRun = endsRun;
  // The last hash is there to be matched with the piece that follows, and a piece that ends the
  // run has none.
  if (endsRun) piece.last.clear();
  StatisticsTotals totals{0.0, 0.0};
  for (size_t k = 0; k < chart.frames(); ++k) {
    piece.sourceFrames.push_back(chart.frame(k));
    piece.statistics.push_back(chart.statistics(k));
    totals = addFrame(totals, piece.statistics.back());
    if (chart.damaged(k)) piece.damagedFrames.push_back(chart.frame(k));
  }
  piece.chart = !chart.measured() ? "none" : chart.rgb() ? "rgb" : "y";
  for (size_t k = 0; k < chart.predictions(); ++k)
    piece.predictions.push_back(
        PieceRecord::Prediction{chart.predictedFrame(k), chart.prediction(k), chart.previous(k)});
  const struct {
    const char* role;
    std::string file;
  } outputs[] = {{rawOutput ? "raw" : "video", o.output},
                 {"log", o.settings.writeLog ? o.settings.logPath : ""},
                 {"vectors-csv", o.vectorsCsv},
                 {"vectors-json", o.vectorsJson},
                 {"stats", o.statsPath}};
  for (const auto& out : outputs) {
    std::error_code ec;
    // Outputs that are unused, go to standard output or are no single regular file, such as a
    // numbered image pattern, are not listed.
    if (out.file.empty() || out.file == "-" || !fs::is_regular_file(out.file, ec)) continue;
    // A piece without frames has no means to compute, so its log is left as it is.
    if (std::string(out.role) == "log" && piece.frames > 0) {
      const FrameStatistics means = meansOver(totals, piece.frames);
      cutLog(out.file, fs::file_size(out.file, ec), means.averageError, means.averageLength);
    }
    // The size is asked for again here, after cutLog has worked on the log, so that the record
    // holds the finished file's size.
    piece.files.push_back(PieceFile{out.role, relativeToRecord(path, out.file),
                                    uint64_t(fs::file_size(out.file, ec))});
  }
  // Set only after every step above has succeeded; an exception before this leaves the record on
  // disk as it was.
  piece.complete = true;
  writePieceRecord(path, piece);
}
