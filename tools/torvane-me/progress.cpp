/*
 * Writes the tool's messages, a status line redrawn in place and a closing summary to stderr. They
 * share one mutex and one count of the characters now shown, so a message from another thread
 * first wipes the status line, and the next drawn update brings it back. An update builds its text
 * from ranked fields, dropping the lowest until the line fits the terminal. Finishing wipes the
 * line for good and prints the summary with the prediction means and notes set before.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define TORVANE_ISATTY(fd) _isatty(fd)
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define TORVANE_ISATTY(fd) isatty(fd)
#endif

namespace {

std::mutex gConsole;
size_t gShownLength = 0;  // characters of the status line now on the terminal

// The caller must hold gConsole. Overwrites the line with as many blanks as it had characters and
// leaves the cursor at the first column, ready for other text.
void clearStatusLocked() {
  if (gShownLength == 0) return;
  std::fprintf(stderr, "\r%*s\r", int(gShownLength), "");
  gShownLength = 0;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

// "+3.10", "-0.42".
std::string signedFixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%+.2f", v);
  return buf;
}

}  // namespace

void toolMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(gConsole);
  clearStatusLocked();
  std::fprintf(stderr, "torvane-me: %s\n", message.c_str());
  std::fflush(stderr);
}

void toolWarning(const std::string& message) { toolMessage("warning: " + message); }

int terminalColumns() {
#if !defined(_WIN32)
  struct winsize size {};
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // Without a width from the terminal itself, $COLUMNS decides; atoi gives 0 for text that is no
  // number, which ends at 80 like an unset variable.
  const char* env = std::getenv("COLUMNS");
  const int columns = env != nullptr ? std::atoi(env) : 0;
  return columns > 0 ? columns : 80;
}

std::string formatDuration(double seconds) {
  // The negated test refuses NaN along with negatives; statusLine passes -1 when it has no rate to
  // go by. 359999 seconds is 99:59:59, the longest time shown.
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  // Rounded before it is split, so that 59.7 carries over to "1:00" and the seconds never read 60.
  const auto s = int64_t(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof(buf), "%d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  else std::snprintf(buf, sizeof(buf), "%d:%02d", int(s / 60), int(s % 60));
  return buf;
}

Progress::Progress(bool quiet, int64_t total, bool estimated)
    : quiet_(quiet),
      live_(!quiet && TORVANE_ISATTY(2)),
      total_(total),
      estimated_(estimated),
      start_(std::chrono::steady_clock::now()) {}

// Wipes a status line still standing when the run ends without finish, for example by an
// exception.
Progress::~Progress() {
  std::lock_guard<std::mutex> lock(gConsole);
  if (live_) clearStatusLocked();
}

double Progress::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::statusLine(int64_t done, double meanError, double meanLength, double seconds,
                                 int columns) const {
  const double fps = seconds > 0 ? double(done) / seconds : 0.0;
  // Once a run passes its expected total, as it may when that was a guess, the total and the time
  // left are no longer shown.
  const bool totalKnown = total_ > 0 && done <= total_;
  struct Field {
    std::string text;
    int keep;  // fields with the lowest value go first when the line is too wide
  };
  std::vector<Field> fields;
  const std::string about = estimated_ ? "~" : "";  // the container's guess
  fields.push_back({"frame " + std::to_string(done) +
                        (totalKnown ? " of " + about + std::to_string(total_) : ""),
                    6});
  fields.push_back({fixed(fps, fps < 10 ? 2 : 1) + " fps", 3});
  fields.push_back({"elapsed " + formatDuration(seconds), 0});
  if (totalKnown)
    fields.push_back(
        {"left " + about + formatDuration(fps > 0 ? double(total_ - done) / fps : -1), 4});
  fields.push_back({"mean error " + fixed(meanError, 2), 2});
  fields.push_back({"mean length " + fixed(meanLength, 2), 1});
  if (!predictionPlane_.empty()) {
    fields.push_back({"PSNR-" + predictionPlane_ + " " + fixed(meanPsnr_, 2) + " dB", 2});
    fields.push_back({"gain " + signedFixed(meanGain_) + " dB", 2});
  }
  auto join = [&](int dropBelow) {
    std::string line;
    for (const Field& f : fields)
      if (f.keep >= dropBelow) line += (line.empty() ? "" : "  ") + f.text;
    return line;
  };
  const size_t room = columns > 0 ? size_t(columns - 1) : std::string::npos;
  std::string line;
  // Each pass drops one more rank: elapsed first, then mean length, then mean error together with
  // PSNR and gain, then fps, then the time left; at 6 only the frame count stays.
  for (int dropBelow = 0; dropBelow <= 6; ++dropBelow)
    if ((line = join(dropBelow)).size() <= room) return line;
  // The frame count alone, shorter: "75/200", then "75"; a count is never cut.
  line = std::to_string(done) + (totalKnown ? "/" + about + std::to_string(total_) : "");
  if (line.size() > room) line = std::to_string(done);
  return line.size() <= room ? line : "";
}

void Progress::update(int64_t done, double meanError, double meanLength) {
  if (!live_) return;
  const double now = elapsedSeconds();
  // At most about five redraws a second, but the first update and the one that reaches the total
  // are drawn however soon they come.
  if (lastDraw_ >= 0 && now - lastDraw_ < 0.2 && done != total_) return;
  lastDraw_ = now;
  const int columns = terminalColumns();
  const std::string line = statusLine(done, meanError, meanLength, now, columns);
  std::lock_guard<std::mutex> lock(gConsole);
  std::fprintf(stderr, "\r%s", line.c_str());
  // Blank the rest of a longer line drawn before, within the width (the
  // terminal may have been narrowed since).
  gShownLength = std::min(gShownLength, size_t(columns - 1));
  // With 70 characters shown before and 62 now, 8 blanks cover the old tail.
  if (line.size() < gShownLength) std::fprintf(stderr, "%*s", int(gShownLength - line.size()), "");
  // The larger length is kept, so a later wipe also covers the stretch just blanked.
  gShownLength = std::max(line.size(), gShownLength);
  std::fflush(stderr);
}

void Progress::setPrediction(const std::string& plane, double meanPsnr, double meanGain) {
  predictionPlane_ = plane;
  meanPsnr_ = meanPsnr;
  meanGain_ = meanGain;
}

// Each note brings its own separator, so finish can append them all straight after the means.
void Progress::addNote(const std::string& note) { notes_ += "; " + note; }

void Progress::finish(int64_t frames, double meanError, double meanLength) {
  const double seconds = elapsedSeconds();
  std::lock_guard<std::mutex> lock(gConsole);
  if (live_) clearStatusLocked();
  // A later update then draws nothing, and the destructor has no line to wipe.
  live_ = false;
  if (quiet_) return;
  const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
  const std::string prediction = predictionPlane_.empty()
                                     ? ""
                                     : ", mean prediction PSNR-" + predictionPlane_ + " " +
                                           fixed(meanPsnr_, 2) + " dB, mean gain " +
                                           signedFixed(meanGain_) + " dB";
  std::fprintf(stderr,
               "torvane-me: %lld frame%s in %.2f s (%.2f fps), mean average error %.2f, "
               "mean average length %.2f%s%s\n",
               static_cast<long long>(frames), frames == 1 ? "" : "s", seconds, fps, meanError,
               meanLength, prediction.c_str(), notes_.c_str());
  std::fflush(stderr);
}
