#include "log/motion_log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "log/number_format.h"

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // SRW locks: Vista and later
#endif
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

// The log's two running totals belong to the module, not to an instance: every
// instance adds its frames to the same sums, and the first frame of any run
// resets them. Hosts that run several instances at once see one total; that
// is intended.
StatisticsTotals gTotals = {0.0, 0.0};

// Instances run on threads of their own (two hosts' threads, or the worker
// that finishes a frame), so each read, update and write of the totals, with
// the file lines they give, is done under this lock. The platform's own lock,
// statically initialised: the module needs no threading runtime.
#if defined(_WIN32)
SRWLOCK gTotalsLock = SRWLOCK_INIT;
struct TotalsGuard {
  TotalsGuard() { AcquireSRWLockExclusive(&gTotalsLock); }
  ~TotalsGuard() { ReleaseSRWLockExclusive(&gTotalsLock); }
};
#else
pthread_mutex_t gTotalsLock = PTHREAD_MUTEX_INITIALIZER;
struct TotalsGuard {
  TotalsGuard() { pthread_mutex_lock(&gTotalsLock); }
  ~TotalsGuard() { pthread_mutex_unlock(&gTotalsLock); }
};
#endif

bool truncateFile(FILE* f, long length) {
  std::fflush(f);
#if defined(_WIN32)
  return _chsize(_fileno(f), length) == 0;
#else
  return ftruncate(fileno(f), off_t(length)) == 0;
#endif
}

bool writeAll(FILE* f, const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
  return std::fflush(f) == 0;
}

// The log unbuffered: each line goes to the file in one write, and the seeks
// only move the position (a buffered stream open for reading fills its buffer
// from the file on each seek, which cost more than the rest of the call).
FILE* openLog(const char* path, const char* mode) {
  FILE* f = std::fopen(path, mode);
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace

FrameStatistics measureFrame(const BlockVector* vectors, int blocks) {
  double e = 0.0, a = 0.0;
  auto add = [&](const BlockVector& v) {
    e += double(v.error);
    a += std::sqrt(double(v.dx * v.dx + v.dy * v.dy));
  };
  for (int b = 0; b < blocks; ++b) {
    const BlockVector& v = vectors[b];
    if (v.split) {
      for (const BlockVector* sub : v.sub) add(*sub);
    } else {
      add(v);
    }
  }
  const double q = 1.0 / double(blocks);
  return FrameStatistics{e * q, a * q};
}

std::string formatFrameLine(int frameCount, const FrameStatistics& stats, int sourceFrame) {
  return "Frame #," + formatInt(frameCount, 5) + ", average_error," +
         formatFixed(stats.averageError, 2, 11) + ", average_length," +
         formatFixed(stats.averageLength, 2, 7) + ", absolute frame #," +
         formatInt(sourceFrame, 5) + "\r\n";
}

std::string formatSummaryLine(double meanError, double meanLength) {
  return "All frames:,   Average_Error," + formatFitting(meanError, 11) + ", Average_Length," +
         formatFitting(meanLength, 7) + "\r\n";
}

void writeMotionLog(const char* path, int frameCount, const BlockVector* vectors, int blocks,
                    int sourceFrame) {
  writeMotionLog(path, frameCount, measureFrame(vectors, blocks), sourceFrame);
}

void writeMotionLog(const char* path, int frameCount, const FrameStatistics& stats,
                    int sourceFrame) {
  const TotalsGuard guard;
  FILE* f = nullptr;
  long lineAt = kSummarySlotBytes;
  long sizeBefore = 0;
  if (frameCount == 0) {
    gTotals = StatisticsTotals{0.0, 0.0};
    if (path[0] != '\0') f = openLog(path, "wb");
  } else {
    if (path[0] != '\0') f = openLog(path, "r+b");
    if (f != nullptr && std::fseek(f, 0, SEEK_END) == 0) {
      const long end = std::ftell(f);
      sizeBefore = end;
      // A file shorter than its summary slot (cut back after a failed first
      // write) gets its lines after the slot, never inside it.
      if (end > lineAt) lineAt = end;
    }
  }
  if (f == nullptr) return;

  const std::string line = formatFrameLine(frameCount, stats, sourceFrame);
  if (std::fseek(f, lineAt, SEEK_SET) != 0 || !writeAll(f, line)) {
    std::clearerr(f);
    truncateFile(f, sizeBefore);  // leave no partial line behind
    std::fclose(f);
    return;
  }

  const StatisticsTotals totals = addFrame(gTotals, stats);
  const FrameStatistics means = meansOver(totals, int64_t(frameCount) + 1);
  if (std::fseek(f, 0, SEEK_SET) != 0 ||
      !writeAll(f, formatSummaryLine(means.averageError, means.averageLength))) {
    std::clearerr(f);
    truncateFile(f, sizeBefore);  // the frame is not logged at all
    std::fclose(f);
    return;
  }
  gTotals = totals;
  std::fclose(f);
}

StatisticsTotals addFrame(const StatisticsTotals& totals, const FrameStatistics& frame) {
  return StatisticsTotals{totals.error + frame.averageError, totals.length + frame.averageLength};
}

FrameStatistics meansOver(const StatisticsTotals& totals, int64_t frames) {
  const double p = 1.0 / double(frames);
  return FrameStatistics{totals.error * p, totals.length * p};
}

double totalAverageError() {
  const TotalsGuard guard;
  return gTotals.error;
}
double totalAverageLength() {
  const TotalsGuard guard;
  return gTotals.length;
}
void setLogTotals(double error, double length) {
  const TotalsGuard guard;
  gTotals = StatisticsTotals{error, length};
}
