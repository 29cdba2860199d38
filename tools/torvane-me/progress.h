// The tool's messages on stderr: the status line that is redrawn in place while
// stderr is a terminal, warnings that must not tear it, and the closing summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// "torvane-me: warning: MESSAGE" on its own line; any thread may call it.
void toolWarning(const std::string& message);
// "torvane-me: MESSAGE" on its own line, the same way.
void toolMessage(const std::string& message);

// The width of the terminal on stderr: the terminal's own, else $COLUMNS, else 80.
int terminalColumns();

// "0:07", "1:02:03".
std::string formatDuration(double seconds);

class Progress {
 public:
  // total: frames the run will process if known, else -1; estimated: the
  // total is only the container's guess. Draws nothing when quiet or when
  // stderr is not a terminal.
  Progress(bool quiet, int64_t total, bool estimated = false);
  ~Progress();

  // After each frame: frames done and the running means so far.
  void update(int64_t done, double meanError, double meanLength);
  // With --stats: the running means of the prediction's PSNR (on `plane`,
  // "Y" or "RGB") and of its gain in dB, shown by the status and summary lines.
  void setPrediction(const std::string& plane, double meanPsnr, double meanGain);
  // A remark the summary line ends with ("2 damaged stretches in the input").
  void addNote(const std::string& note);
  // Removes the status line and, unless quiet, prints the summary line.
  void finish(int64_t frames, double meanError, double meanLength);

  double elapsedSeconds() const;
  // The status line in at most columns - 1 characters (0: no limit), so that
  // it never wraps: the least useful fields are left out until it fits, then
  // the frame count is shortened ("75/200", "75"); where even that does not
  // fit the line is empty.
  std::string statusLine(int64_t done, double meanError, double meanLength, double seconds,
                         int columns = 0) const;

 private:
  bool quiet_;
  bool live_;
  int64_t total_;
  bool estimated_;
  std::string notes_;
  std::string predictionPlane_;  // empty: no prediction means to show
  double meanPsnr_ = 0.0, meanGain_ = 0.0;
  std::chrono::steady_clock::time_point start_;
  double lastDraw_ = -1;
};
