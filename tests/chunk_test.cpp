// The pieces of a run (--chunk): which frames a piece reads, primes and runs,
// and its record, read back exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "chunk.h"
#include "options.h"

namespace fs = std::filesystem;

// Frame numbers in --chunk count from --start, and --frames cuts the piece's end. In the row
// "10:40", start 3, 15 frames, the end drops from 40 to 15, so the piece holds frames 10 to 14.
// One frame before it is read to prime: skip is 3 + 10 - 1 = 12, reads is 5 + 1 = 6 and lastIndex
// is 3 + 14 = 17.
TEST(Chunk, APieceReadsTheFrameBeforeItsFirstWithinStartAndFrames) {
  const struct {
    std::vector<std::string> args;
    // A reads of -1 means no upper bound: the plan runs to the end of the input.
    int64_t skip, reads;
    bool primes;
    // Counted from the start of the input, priming frame excluded. It is -1 without --chunk, even
    // when --frames bounds the run, and for a piece with an open end.
    int64_t lastIndex;
    bool endIsRunEnd;
  } cases[] = {
      {{"in"}, 0, -1, false, -1, false},  // a whole run
      {{"--start", "7", "--frames", "5", "in"}, 7, 5, false, -1, false},
      {{"--chunk", "0:10", "in"}, 0, 10, false, 9, false},   // from the first frame
      {{"--chunk", "10:20", "in"}, 9, 11, true, 19, false},  // frame 9 primes
      {{"--chunk", "1:", "in"}, 0, -1, true, -1, false},     // frame 0 primes
      {{"--chunk", "10:20", "--start", "100", "in"}, 109, 11, true, 119, false},
      {{"--chunk", "10:", "--frames", "15", "in"}, 9, 6, true, 14, true},
      {{"--chunk", "10:40", "--start", "3", "--frames", "15", "in"}, 12, 6, true, 17, true},
      {{"--chunk", "0:15", "--frames", "15", "in"}, 0, 15, false, 14, true},
  };
  for (const auto& c : cases) {
    const ChunkPlan p = planChunk(parseOptions(c.args));
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    EXPECT_EQ(p.skip, c.skip) << name;
    EXPECT_EQ(p.reads, c.reads) << name;
    EXPECT_EQ(p.primes, c.primes) << name;
    EXPECT_EQ(p.lastIndex, c.lastIndex) << name;
    EXPECT_EQ(p.endIsRunEnd, c.endIsRunEnd) << name;
  }
  // Refused in turn: no colon, an empty range, no first frame, letters for numbers, and --piece
  // without --chunk.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--chunk", "5", "in"},
                                              {"--chunk", "5:5", "in"},
                                              {"--chunk", ":5", "in"},
                                              {"--chunk", "a:b", "in"},
                                              {"--piece", "p.piece", "in"}})
    EXPECT_THROW(parseOptions(bad), UsageError) << bad[0] << " " << bad[1];
  // The range is well formed, but a run of 15 frames ends at frame 14, so nothing is left from 15
  // on.
  EXPECT_THROW(planChunk(parseOptions({"--chunk", "15:", "--frames", "15", "in"})), UsageError);
}

TEST(Chunk, ARecordReadsBackEveryValueExactly) {
  const fs::path dir = fs::temp_directory_path() / ("torvane-chunk-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "p.piece").string();
  PieceRecord r;
  r.version = "1.2.3";
  r.input = "file 12 0123456789abcdef";
  r.size = "64x48";
  r.settings = "--start 0 --show residual-after --gain 3";
  // Spaces here, and in the log's path below, would break a reader that splits fields at blanks.
  r.title = "a clip with spaces.mkv";
  r.first = 36;
  r.frames = 3;
  r.before = "00000000000000ff";
  r.last = "ffffffffffffffff";
  r.files = {{"log", "sub dir/p.csv", 336}, {"video", "p.mkv", 1}};
  r.sourceFrames = {36, 37, 38};
  // Values the printed log rounds: only their exact bits give the same sums.
  r.statistics = {{1.0 / 3.0, std::nextafter(2.0, 3.0)}, {65280.0, 0.0}, {1e-300, 0.1 + 0.2}};
  r.complete = true;
  writePieceRecord(path, r);
  const PieceRecord back = readPieceRecord(path);
  EXPECT_EQ(back.version, r.version);
  EXPECT_EQ(back.input, r.input);
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.settings, r.settings);
  EXPECT_EQ(back.title, r.title);
  EXPECT_EQ(back.first, 36);
  EXPECT_EQ(back.frames, 3);
  EXPECT_FALSE(back.endsRun);
  EXPECT_EQ(back.before, r.before);
  EXPECT_EQ(back.last, r.last);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].path, "sub dir/p.csv");
  EXPECT_EQ(back.files[0].bytes, 336u);
  EXPECT_EQ(back.sourceFrames, r.sourceFrames);
  ASSERT_EQ(back.statistics.size(), 3u);
  // Compared with EXPECT_EQ, not a tolerance: a value one bit off, such as 0.3 for 0.1 + 0.2, must
  // fail.
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(back.statistics[k].averageError, r.statistics[k].averageError);
    EXPECT_EQ(back.statistics[k].averageLength, r.statistics[k].averageLength);
  }
  EXPECT_TRUE(back.complete);

  // A record written at a piece's start says so; one cut short is refused.
  r.complete = false;
  writePieceRecord(path, r);
  EXPECT_FALSE(readPieceRecord(path).complete);
  // Half a record must raise UsageError, not come back as a record with complete false.
  fs::resize_file(path, fs::file_size(path) / 2);
  EXPECT_THROW(readPieceRecord(path), UsageError);
  fs::remove_all(dir);
}
