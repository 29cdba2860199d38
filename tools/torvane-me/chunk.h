// One piece of a run (--chunk A:B): the frames it reads, the one it only
// primes the filter with, and the record it leaves beside its outputs, from
// which `torvane-me join` checks the pieces and rebuilds the whole run's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_io.h"
#include "log/motion_log.h"
#include "options.h"
#include "run_chart.h"

// What the reader and the filter do for a run: a whole run steps over --start
// frames and reads up to --frames; a piece steps over the frames before its
// first, and reads the one before it to prime the filter with (or, with
// a lead-in, the one before that).
struct ChunkPlan {
  bool active = false;
  int64_t first = 0;       // the piece's first frame, counted in the run (A)
  int64_t firstIndex = 0;  // its number in the input (--start, for a whole run)
  // Frames before it that are filtered for the video output alone (its
  // sink's leadIn), without a log line, vectors or statistics.
  int64_t leadIn = 0;
  int64_t skip = 0;          // frames the reader steps over before the first it reads
  int64_t reads = -1;        // frames it reads at most, the primed one included; -1: to the end
  bool primes = false;       // the first frame read only becomes the previous frame
  int64_t lastIndex = -1;    // the input's number of the piece's last frame, when it has an end
  bool endIsRunEnd = false;  // that end is the run's own (--frames)
};

// The plan for the options, with leadIn frames before the piece's first (at
// most A); a UsageError for a piece that lies past the run.
ChunkPlan planChunk(const CliOptions& o, int64_t leadIn = 0);

// Creates the empty log of a piece whose first frame is not the run's: the
// filter appends that frame's line after the summary's place, as to a run's
// log. Throws ToolError naming the file.
void startPieceLog(const std::string& path);

// The piece's record: --piece, else OUTPUT's name, else the first of --log,
// --vectors-csv, --vectors-json and --stats, with ".piece" added ("" when none
// is a file name).
std::string piecePathOf(const CliOptions& o);

// A 64-bit FNV-1a hash of a frame's pixels, as 16 hex digits.
std::string frameHash(const Pixel32* pixels, int32_t width, int32_t height);

// One output file of a piece: its role ("video", "raw", "log", "vectors-csv",
// "vectors-json", "stats"), path and size when the piece finished.
struct PieceFile {
  std::string role;
  std::string path;  // as written: relative to the record's directory
  uint64_t bytes = 0;
};

struct PieceRecord {
  std::string version;   // of the torvane-me that ran it
  std::string input;     // the input's identity: its size and a hash of its ends, or "demo"
  std::string size;      // "WxH"
  std::string settings;  // every option that shapes the outputs, in one canonical line
  std::string title;     // the input's name as the chart's title gives it
  int64_t first = 0;     // the first frame, counted in the run
  int64_t frames = 0;    // frames processed
  bool endsRun = false;  // the last one is the run's last
  std::string before;    // frameHash of frame first-1 ("" for a piece at 0)
  std::string last;      // frameHash of the last frame ("" when it ends the run)
  std::vector<PieceFile> files;
  // Each frame's absolute number and exact statistics, for the log's summary line.
  std::vector<int32_t> sourceFrames;
  std::vector<FrameStatistics> statistics;
  // What the chart draws besides: the PSNR series ("none", "y" or "rgb": the
  // mean of R, G, B), each predicted frame's two values, the damaged frames.
  struct Prediction {
    int32_t frame;
    double prediction, previous;
  };
  std::string chart = "none";
  std::vector<Prediction> predictions;
  std::vector<int32_t> damagedFrames;
  bool complete = false;  // the run finished with every output whole
};

// Writes the record (a text file; the statistics as hexadecimal floating
// point); throws ToolError naming the file.
void writePieceRecord(const std::string& path, const PieceRecord& record);
// Reads one; throws UsageError naming the file when it is no complete record.
PieceRecord readPieceRecord(const std::string& path);

// The record's fields that a run's options and input give (everything but the
// frames, the hashes and the files).
PieceRecord pieceRecordOf(const CliOptions& o, int32_t width, int32_t height,
                          const std::string& title);

// The path of `file` relative to the directory of `record` (as a piece records
// it), and back (as join reads it).
std::string relativeToRecord(const std::string& record, const std::string& file);
std::string resolvedFromRecord(const std::string& record, const std::string& file);

// Completes the record of a piece that finished with every output whole: its
// frames (the chart's values, which are the log's), its files and whether it
// ends the run (rawOutput: OUTPUT is raw frames); the piece's log gets the means of its own frames
// as its summary.
void finishPiece(const std::string& path, PieceRecord& piece, const CliOptions& o,
                 const RunChart& chart, bool endsRun, bool rawOutput);
