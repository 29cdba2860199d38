/*
 * Joins the outputs of a run that was filtered in pieces into the files one whole run would have
 * given. Control runs one way: the arguments become a JoinOptions, each named record becomes a
 * Piece, and the pieces are sorted and checked for gaps, overlaps and differing settings before
 * their files are checked against the recorded sizes. Only then are outputs built, each under a
 * temporary name, and renamed together at the end. The later steps rely on the sorted order, since
 * texts, raw frames, videos, chart points and statistics are all appended piece by piece. Problems
 * are raised as UsageError or ToolError and leave through runJoin.
 */
#include "join.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "chunk.h"
#include "frame_io.h"
#include "log/motion_log.h"
#include "partial_outputs.h"
#include "shared_files.h"
#include "run_chart.h"

#if defined(TORVANE_HAVE_VIDEO)
#include "video_module.h"
#endif

namespace fs = std::filesystem;

namespace {

// The outputs join writes, by the role of the pieces' files they join.
struct JoinOptions {
  // A map, so outputs are checked and written in the order of their role names, with "video" after
  // the text files.
  std::map<std::string, std::string> outputs;  // role -> path; "video" for OUTPUT
  std::string plotPath;
  std::vector<std::string> pieces;
  CliOptions::Overwrite overwrite = CliOptions::Overwrite::Ask;
  bool quiet = false;
  bool help = false;
};

// Each option is its role with "--" in front. Messages elsewhere rebuild the option as "--" +
// role, so a new entry has to keep to that pattern.
const struct {
  const char* option;
  const char* role;
} kJoinedFiles[] = {{"--log", "log"},
                    {"--vectors-csv", "vectors-csv"},
                    {"--vectors-json", "vectors-json"},
                    {"--stats", "stats"}};

// Reads the arguments in one pass and checks the combination afterwards, so options may come in
// any order. An option given twice keeps its last value, except --from, whose pieces add up, and
// the overwrite pair, which must agree.
JoinOptions parseJoinOptions(const std::vector<std::string>& args) {
  JoinOptions j;
  std::vector<std::string> positional;
  bool from = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // After --from every plain argument is a piece, so OUTPUT has to come before it. Options are
    // still recognised there: in "--from a b --log x", a and b are pieces and x is the log.
    if (from && (a.empty() || a[0] != '-' || a == "-")) {
      j.pieces.push_back(a);
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first '=' only: "--log=a=b.txt" gives the option "--log" and the value
    // "a=b.txt". Single-dash options are left whole.
    if (const size_t eq = a.find('='); a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    // Without an inline value this consumes the next argument, even one starting with a dash, and
    // moves i past it. Call it once per option, or a second argument is swallowed.
    auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
      return args[++i];
    };
    const char* role = nullptr;
    for (const auto& f : kJoinedFiles)
      if (a == f.option) role = f.role;
    if (role != nullptr) {
      j.outputs[role] = takeValue();
      if (j.outputs[role].empty()) throw UsageError(a + " needs a file name");
    } else if (a == "--plot") {
      j.plotPath = takeValue();
      if (!hasExtension(j.plotPath, ".svg"))
        throw UsageError("--plot writes an SVG chart: give it a name ending in .svg, not '" +
                         j.plotPath + "'");
    } else if (a == "--from") {
      from = true;
      // "--from=PIECE" adds that piece, and the plain arguments after it are pieces as well.
      if (value) j.pieces.push_back(*value);
    } else if (a == "-y" || a == "--overwrite" || a == "-n" || a == "--no-overwrite") {
      const auto wanted = a == "-y" || a == "--overwrite" ? CliOptions::Overwrite::Always
                                                          : CliOptions::Overwrite::Never;
      if (j.overwrite != CliOptions::Overwrite::Ask && j.overwrite != wanted)
        throw UsageError("-y (overwrite) and -n (never overwrite) are alternatives: give one");
      j.overwrite = wanted;
    } else if (a == "-q" || a == "--quiet") {
      j.quiet = true;
    } else if (a == "-h" || a == "--help") {
      j.help = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option '" + a +
                       "' for torvane-me join (see torvane-me join --help)");
    } else {
      positional.push_back(a);
    }
  }
  // Help returns before the checks below, so it needs neither an output nor a piece.
  if (j.help) return j;
  if (positional.size() > 1)
    throw UsageError("unexpected argument '" + positional[1] +
                     "': join writes one OUTPUT (the pieces come after --from)");
  if (!positional.empty()) j.outputs["video"] = positional[0];
  if (j.outputs.empty() && j.plotPath.empty())
    throw UsageError(
        "join writes nothing: name an OUTPUT, --log, --vectors-csv, --vectors-json, "
        "--stats or --plot (see torvane-me join --help)");
  // checkPieces and checkFiles take pieces.front() without looking, and this is what guarantees
  // them at least one piece.
  if (j.pieces.empty()) throw UsageError("join needs the pieces' records: --from PIECE...");
  for (const auto& [role, path] : j.outputs)
    if (path == "-") throw UsageError("join writes files: give a file name, not '-'");
  return j;
}

// A piece as join reads it: its record and where its files are.
struct Piece {
  std::string path;
  PieceRecord record;
  // Gives the path of the piece's file for a role, or an empty string when the record lists none.
  // Callers use the empty string as the test for whether the piece has such a file.
  std::string file(const std::string& role) const {
    for (const PieceFile& f : record.files)
      if (f.role == role) return resolvedFromRecord(path, f.path);
    return "";
  }
};

std::string named(const Piece& p) { return displayPath(p.path, false); }

// Both ends are inclusive: first 48 and count 48 give "frames 48 to 95". A count of 0 would put
// the end before the start.
std::string frameRange(int64_t first, int64_t count) {
  return "frames " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// Refuses pieces that do not make one whole run, naming the piece.
void checkPieces(std::vector<Piece>& pieces) {
  // An unfinished piece is refused first, before any of its other fields are compared.
  for (const Piece& p : pieces)
    if (!p.record.complete)
      throw UsageError("piece " + named(p) +
                       " did not finish: its run failed, was stopped or is still going");
  // Pieces may be named in any order. The sort changes the caller's vector, and everything runJoin
  // does afterwards depends on that order.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.record.first < b.record.first; });
  const Piece& first = pieces.front();
  // All pieces are compared with the earliest one, which is enough to show that they agree with
  // each other.
  for (const Piece& p : pieces) {
    const PieceRecord &r = p.record, &f = first.record;
    if (r.version != f.version)
      throw UsageError("piece " + named(p) + " was made by torvane-me " + r.version + ", " +
                       named(first) + " by " + f.version);
    if (r.input != f.input || r.size != f.size)
      throw UsageError("piece " + named(p) + " is of another input than " + named(first));
    if (r.settings != f.settings)
      throw UsageError("piece " + named(p) + " was made with other settings than " + named(first) +
                       " (" + r.settings + ", against " + f.settings + ")");
  }
  if (first.record.first > 0)
    throw UsageError(frameRange(0, first.record.first) + " are in no piece: the first, " +
                     named(first) + ", starts at frame " + std::to_string(first.record.first));
  for (size_t k = 1; k < pieces.size(); ++k) {
    const Piece &a = pieces[k - 1], &b = pieces[k];
    // One past the last frame of a. With a starting at 0 and holding 100 frames, end is 100: a
    // next piece starting at 90 overlaps, one at 110 leaves frames 100 to 109 missing, and only
    // 100 passes.
    const int64_t end = a.record.first + a.record.frames;
    if (b.record.first < end)
      throw UsageError("piece " + named(b) + " (" + frameRange(b.record.first, b.record.frames) +
                       ") overlaps " + named(a) + " (" +
                       frameRange(a.record.first, a.record.frames) + ")");
    if (b.record.first > end)
      throw UsageError(frameRange(end, b.record.first - end) + " are in no piece (between " +
                       named(a) + " and " + named(b) + ")");
    if (a.record.endsRun)
      throw UsageError("piece " + named(b) + " starts after the end of the run, which " + named(a) +
                       " reached");
    // Matching frame numbers do not show that both pieces saw the same pictures, so what b
    // recorded of the frame before its start must equal what a recorded of its last.
    if (b.record.before != a.record.last)
      throw UsageError("piece " + named(b) + " does not follow " + named(a) +
                       ": the frame before its first is not that piece's last (another input, "
                       "or one decoded differently)");
  }
  const Piece& last = pieces.back();
  if (!last.record.endsRun)
    throw UsageError("the frames from " + std::to_string(last.record.first + last.record.frames) +
                     " on are in no piece: the last, " + named(last) +
                     ", ends before the end of the run");
}

// Every file the outputs need, each of the size its record gives.
void checkFiles(const std::vector<Piece>& pieces, const JoinOptions& j) {
  for (const auto& [role, out] : j.outputs) {
    // OUTPUT joins the pieces' videos, or their raw frames, as the first has.
    const std::string wanted =
        role == "video" && pieces.front().file("video").empty() ? "raw" : role;
    // Raw frames are copied byte for byte, so OUTPUT must either have a raw name or share the
    // extension of the first piece's raw file.
    if (wanted == "raw" && !pieces.front().file("raw").empty() && !isRawFramesName(out) &&
        lowerExtension(out) != lowerExtension(pieces.front().file("raw")))
      throw UsageError(
          "the pieces hold raw frames: give OUTPUT a raw name (NAME.bgra, NAME.raw) "
          "or that of their files, not " +
          displayPath(out, true));
    // Every piece is asked, not just the first, because one piece without the file would leave a
    // hole in the joined output.
    for (const Piece& p : pieces) {
      const std::string have = p.file(wanted);
      if (have.empty())
        throw UsageError("piece " + named(p) + " has no " +
                         (wanted == "video" ? std::string("OUTPUT video")
                          : wanted == "raw" ? std::string("OUTPUT raw frames")
                                            : "--" + wanted + " file") +
                         " to join into " + displayPath(out, true));
    }
  }
  // This covers all files the records list, including those of roles that no output of this call
  // asks for.
  for (const Piece& p : pieces)
    for (const PieceFile& f : p.record.files) {
      const std::string path = resolvedFromRecord(p.path, f.path);
      // With an error code, file_size reports failure through ec instead of throwing, and its
      // return value means nothing then, so ec is looked at before the sizes are compared.
      std::error_code ec;
      const uint64_t bytes = fs::file_size(path, ec);
      if (ec)
        throw UsageError("piece " + named(p) + ": its " + f.role + " file " +
                         displayPath(path, false) + " is missing");
      if (bytes != f.bytes)
        throw UsageError("piece " + named(p) + ": its " + f.role + " file " +
                         displayPath(path, false) + " is " + std::to_string(bytes) +
                         " bytes, the record says " + std::to_string(f.bytes) +
                         " (cut short or changed)");
    }
}

// Loads the whole file into memory. A file that cannot be opened leaves the stream failed without
// end-of-file, which is the case that throws; an empty file gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) throw ToolError("cannot read " + displayPath(path, false));
  return bytes;
}

// The text of a file after its first line.
std::string afterHeader(const std::string& text) {
  // "h\n1\n" gives "1\n". Text without a newline is taken as a header alone and gives nothing.
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

// Writes to path but names what in the error, so that the user sees the output's own name and not
// the temporary one.
void writeAll(const std::string& path, const std::string& what, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool written =
      f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The order matters: fclose runs for any file that was opened, even after a short write, and its
  // result counts because buffered bytes may only fail to reach the disk then.
  if (f == nullptr || std::fclose(f) != 0 || !written)
    throw ToolError("cannot write " + displayPath(what, true));
}

// The whole run's means: its frames' statistics summed in frame order, as the
// filter sums them.
FrameStatistics runMeans(const std::vector<Piece>& pieces) {
  // Sums frames rather than averaging the pieces' means, which would give a short piece too much
  // weight: 10 frames at 1 and 30 at 3 average 2.5, not 2. Floating-point sums depend on order, so
  // the pieces must be sorted already.
  StatisticsTotals totals{0.0, 0.0};
  int64_t frames = 0;
  for (const Piece& p : pieces)
    for (const FrameStatistics& s : p.record.statistics) {
      totals = addFrame(totals, s);
      ++frames;
    }
  // With no frames at all the means are zero, and meansOver is not asked to average over nothing.
  return frames > 0 ? meansOver(totals, frames) : FrameStatistics{0.0, 0.0};
}

// The joined text of one role: the log with the whole run's summary line, a
// CSV with its one header, JSON lines as they are.
std::string joinedText(const std::vector<Piece>& pieces, const std::string& role) {
  std::string text;
  if (role == "log") {
    const FrameStatistics means = runMeans(pieces);
    text = formatSummaryLine(means.averageError, means.averageLength);
    // Each piece's log begins with a summary slot of fixed size for that piece alone. It is cut
    // off, as the line above stands for the whole run. A log shorter than the slot makes substr
    // throw std::out_of_range.
    for (const Piece& p : pieces) text += readAll(p.file(role)).substr(size_t(kSummarySlotBytes));
    return text;
  }
  // The first piece's file name decides for all pieces: anything not ending in .jsonl is treated
  // as having a header line, which is kept from the first piece and dropped from the rest.
  const bool csv = !hasExtension(pieces.front().file(role), ".jsonl");
  for (size_t k = 0; k < pieces.size(); ++k) {
    const std::string bytes = readAll(pieces[k].file(role));
    text += csv && k > 0 ? afterHeader(bytes) : bytes;
  }
  return text;
}

}  // namespace

// Returns 0 on success or after help; every failure leaves as an exception. All checks and the
// overwrite question come before the first byte is written.
int runJoin(const std::vector<std::string>& args) {
  const JoinOptions j = parseJoinOptions(args);
  if (j.help) {
    std::fputs(joinUsageText().c_str(), stdout);
    return 0;
  }
  std::vector<Piece> pieces;
  for (const std::string& path : j.pieces) pieces.push_back(Piece{path, readPieceRecord(path)});
  // Must come before checkFiles, which takes the first piece as the model for whether OUTPUT is
  // video or raw frames.
  checkPieces(pieces);
  checkFiles(pieces, j);

  // The outputs: never one of the pieces' files, and overwritten only when asked.
  std::vector<NamedFile> files;
  for (const Piece& p : pieces) {
    files.push_back({"piece", p.path});
    for (const PieceFile& f : p.record.files)
      files.push_back({"piece's " + f.role + " file", resolvedFromRecord(p.path, f.path)});
  }
  std::vector<NamedFile> outputs;
  for (const auto& [role, path] : j.outputs)
    outputs.push_back({role == "video" ? "output" : "--" + role + " file", path});
  if (!j.plotPath.empty()) outputs.push_back({"--plot file", j.plotPath});
  // Each output is added to the inputs, tested and taken off again, so it is compared with the
  // pieces' files alone. Clashes between two outputs are looked for separately below.
  for (const NamedFile& out : outputs) {
    files.push_back(out);
    const std::string shared = sharedFileProblem(files);
    if (!shared.empty()) throw UsageError(shared);
    files.pop_back();
  }
  std::vector<NamedFile> together = outputs;
  if (const std::string shared = sharedFileProblem(together); !shared.empty())
    throw UsageError(shared);
  confirmOverwrites(outputs, j.overwrite, false);

  // Each output is written beside its name and renamed once all of them are
  // whole: a refusal or failure part-way leaves nothing.
  std::vector<std::pair<std::string, std::string>> written;  // temporary, final
  // The temporary file sits in the output's directory, so the rename stays on one file system:
  // out.csv in process 1234 becomes out.csv.joining-1234. The name is recorded before anything is
  // written, so the catch block also finds a half-written file. Call it once per output, as each
  // call adds a rename.
  auto temporaryFor = [&](const std::string& path) {
    const std::string t = path + ".joining-" + std::to_string(getpid());
    written.push_back({t, path});
    return t;
  };
  try {
    for (const auto& [role, path] : j.outputs) {
      if (role != "video") {
        writeAll(temporaryFor(path), path, joinedText(pieces, role));
        continue;
      }
      if (!pieces.front().file("raw").empty()) {
        std::string bytes;
        // Raw frames carry no header, so appending the bytes in piece order gives the whole run.
        // The joined data is held in memory until it is written.
        for (const Piece& p : pieces) bytes += readAll(p.file("raw"));
        writeAll(temporaryFor(path), path, bytes);
        continue;
      }
      std::vector<std::string> videos;
      for (const Piece& p : pieces) {
        videos.push_back(p.file("video"));
        // Checked for every piece, before a temporary name for the video is made. Text outputs may
        // already be written by now, and the catch block removes them.
        if (lowerExtension(videos.back()) != lowerExtension(path))
          throw UsageError("join copies the pieces' video in their container: give " +
                           displayPath(path, true) + " the extension ." +
                           lowerExtension(videos.back()) + " of " +
                           displayPath(videos.back(), false));
      }
#if defined(TORVANE_HAVE_VIDEO)
      // joinVideo reports a problem as text, and an empty string means success. It gets the final
      // path too, since the temporary name no longer ends in the container's extension.
      const std::string problem = videoModule().joinVideo(videos, path, temporaryFor(path));
      if (!problem.empty()) throw UsageError(problem);
#else
      throw ToolError("joining video files needs a build with the FFmpeg libraries");
#endif
    }
    if (!j.plotPath.empty()) {
      const PieceRecord& first = pieces.front().record;
      // The title and chart kind come from the first piece. The two flags are false and false for
      // "none", true and true for "rgb", and true and false for any other kind.
      RunChart chart(first.title, first.chart != "none", first.chart == "rgb");
      for (const Piece& p : pieces) {
        const std::vector<int32_t>& damaged = p.record.damagedFrames;
        for (size_t k = 0; k < p.record.statistics.size(); ++k) {
          // sourceFrames and statistics are parallel lists, so a record must hold one source frame
          // number for each statistics entry.
          const int32_t frame = p.record.sourceFrames[k];
          chart.addFrame(frame, p.record.statistics[k],
                         std::find(damaged.begin(), damaged.end(), frame) != damaged.end());
        }
        for (const PieceRecord::Prediction& q : p.record.predictions)
          chart.addPrediction(q.frame, q.prediction, q.previous);
      }
      writeSvgChart(temporaryFor(j.plotPath), chart.data());
    }
    // Renaming starts only when every output is complete. An existing file of that name is
    // replaced, which confirmOverwrites has settled beforehand.
    for (const auto& [temporary, path] : written) {
      std::error_code ec;
      fs::rename(temporary, path, ec);
      if (ec) throw ToolError("cannot write " + displayPath(path, true) + ": " + ec.message());
    }
  } catch (...) {
    // The list can hold names whose file was never created or has already been renamed, so the
    // removal has to cope with a missing file. The bare throw keeps the exception's type for the
    // caller.
    for (const auto& [temporary, path] : written) removeRegularFile(temporary);
    throw;
  }
  if (!j.quiet) {
    // This count comes from the records' frame totals, while runMeans counts the statistics
    // entries themselves. The summary goes to stderr, and the means are the same ones a joined log
    // begins with.
    int64_t frames = 0;
    for (const Piece& p : pieces) frames += p.record.frames;
    const FrameStatistics means = runMeans(pieces);
    std::fprintf(stderr,
                 "torvane-me: joined %zu piece%s, %lld frames, mean average error %.2f, mean "
                 "average length %.2f\n",
                 pieces.size(), pieces.size() == 1 ? "" : "s", static_cast<long long>(frames),
                 means.averageError, means.averageLength);
  }
  return 0;
}
