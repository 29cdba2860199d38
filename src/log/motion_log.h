// The statistics log: a 66-byte summary line, then one line per frame.
#pragma once

#include <cstdint>
#include <string>

#include "search/block_vector.h"

constexpr long kSummarySlotBytes = 66;

struct FrameStatistics {
  double averageError;
  double averageLength;
};

// Per-block averages of error and vector length over `blocks` records.
FrameStatistics measureFrame(const BlockVector* vectors, int blocks);

// The frame line with its CR LF (90 bytes while both numbers have five digits).
std::string formatFrameLine(int frameCount, const FrameStatistics& stats, int sourceFrame);

// The summary line with its CR LF, always exactly 66 bytes: a mean too wide for
// its field is written with fewer decimals, or in scientific notation, so that
// the line never reaches into the first frame line.
std::string formatSummaryLine(double meanError, double meanLength);

// Appends this frame's line to the log file `path` (created afresh, and the
// totals reset, when frameCount is 0) and rewrites the summary. A file that
// cannot be opened, or a frame line that cannot be written in full, leaves the
// file as it was before the call (a short write is cut back off) and the
// totals unchanged.
void writeMotionLog(const char* path, int frameCount, const BlockVector* vectors, int blocks,
                    int sourceFrame);
// The same with the frame's statistics measured already (measureFrame).
void writeMotionLog(const char* path, int frameCount, const FrameStatistics& stats,
                    int sourceFrame);

// Sums of frames' statistics and their means over a number of frames: the
// log's running means and every other running mean of a run's statistics.
struct StatisticsTotals {
  double error;
  double length;
};
StatisticsTotals addFrame(const StatisticsTotals& totals, const FrameStatistics& frame);
// Each sum times 1 / frames.
FrameStatistics meansOver(const StatisticsTotals& totals, int64_t frames);

// The module-wide running totals, shared by every instance.
double totalAverageError();
double totalAverageLength();
void setLogTotals(double error, double length);  // for tests
