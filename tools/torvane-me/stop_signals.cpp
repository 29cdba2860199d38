/*
 * Turns a first stopping signal into a flag, read through stopSignal(), and a second one into a
 * byte on a pipe that wakes a watcher thread. A signal handler may do only async-signal-safe work,
 * while judging and removing outputs needs locks, memory and file access, so that part runs in the
 * thread. The constructor prepares pipe and thread before it installs the handlers, and the
 * destructor restores the handlers before it ends the thread. The run and the watcher share the
 * output list under one mutex.
 */
#include "stop_signals.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "frame_io.h"
#include "partial_outputs.h"
#include "progress.h"

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
// Written by the handler on the second signal (its number), read by the
// thread that abandons the outputs; -1 while no run catches signals.
volatile std::sig_atomic_t gAbandonPipe = -1;

extern "C" void onStopSignal(int signal) {
  if (gStopSignal == 0) {
    gStopSignal = signal;
    return;
  }
#if !defined(_WIN32)
  // write is async-signal-safe. If there is no pipe or the write fails, the default action is
  // restored and the signal raised again, which ends the process.
  if (gAbandonPipe >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (write(gAbandonPipe, &byte, 1) == 1) return;
  }
#endif
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#if defined(SIGHUP)
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM};
#endif
constexpr size_t kCount = sizeof(kSignals) / sizeof(kSignals[0]);

uint64_t fileSize(const std::string& path) {
  struct stat st;
  // A missing file or a device counts as empty, so a raw output there is judged unreadable.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

struct Output {
  std::string path;
  AbandonedAs kind;
  uint64_t frameBytes;
  bool finished = false;
};

// Whether an output cut off part-way still holds something a reader can use.
bool readable(const Output& o) {
  switch (o.kind) {
    case AbandonedAs::Video: return framesThatDecode(o.path, 1) > 0;
    case AbandonedAs::Raw: return o.frameBytes > 0 && fileSize(o.path) >= o.frameBytes;
    case AbandonedAs::Text: {
      std::ifstream in(o.path, std::ios::binary);
      std::string line;
      // The first getline takes the header and the second must find a line that is not empty.
      return std::getline(in, line) && std::getline(in, line) && !line.empty();
    }
    case AbandonedAs::Chart: return false;
  }
  return false;
}

}  // namespace

struct StopSignals::State {
  mutable std::mutex mutex;
  std::vector<Output> outputs;
#if defined(_WIN32)
  void (*previous[kCount])(int) = {};
#else
  struct sigaction previous[kCount] = {};
  int pipe[2] = {-1, -1};
  std::thread watcher;

  // Waits for the second signal (or the end of the run: a 0 byte).
  void watch() {
    unsigned char signal = 0;
    ssize_t n;
    // A read interrupted by a signal is tried again, so it is not mistaken for the end of the run.
    while ((n = read(pipe[0], &signal, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || signal == 0) return;
    abandon(signal);
  }

  // Names the unfinished outputs, removes those left unreadable, and ends the
  // process: the run itself may be stuck in an encoder's flush.
  [[noreturn]] void abandon(int signal) {
    // The lock is held until the process ends, so the run cannot add an output or mark one
    // finished during the judging.
    std::lock_guard<std::mutex> lock(mutex);
    std::string kept, removed;
    for (const Output& o : outputs) {
      if (o.finished || o.path == "-") continue;
      if (readable(o)) {
        kept += (kept.empty() ? "" : ", ") + displayPath(o.path, true);
      } else {
        std::error_code ec;
        // remove gives false for a file that was not there, so only files really deleted are
        // reported as removed.
        if (std::filesystem::remove(o.path, ec))
          removed += (removed.empty() ? "" : ", ") + displayPath(o.path, true);
      }
    }
    std::string line = "interrupted again by " + signalName(signal) + ": abandoned ";
    if (kept.empty() && removed.empty()) line += "no output";
    if (!kept.empty()) line += kept + " (cut short, kept)";
    if (!removed.empty())
      line += std::string(kept.empty() ? "" : "; ") + removed + " (left unreadable, removed)";
    const std::string text = "torvane-me: " + line + "\n";
    if (write(2, text.data(), text.size()) < 0) {
      // nothing more can be said
    }
    // _exit skips destructors and exit handlers, which could wait for the stuck run. SIGINT,
    // number 2, gives status 130.
    _exit(128 + signal);
  }
#endif
};

int stopSignal() { return int(gStopSignal); }

std::string signalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
#if defined(SIGHUP)
  if (signal == SIGHUP) return "SIGHUP";
#endif
  return "signal " + std::to_string(signal);
}

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  // Clears a signal left from an earlier instance, and has to come before the handlers are
  // installed.
  gStopSignal = 0;
#if !defined(_WIN32)
  if (pipe2(state_->pipe, O_CLOEXEC) == 0) {
    try {
      state_->watcher = std::thread([s = state_.get()] { s->watch(); });
      // Published only once the thread runs: if its creation throws, the handler still sees -1 and
      // falls back to the default action.
      gAbandonPipe = state_->pipe[1];
    } catch (...) {
      // no thread: a second signal ends the process at once, as the default does
    }
  }
#endif
  for (size_t i = 0; i < kCount; ++i) {
#if defined(_WIN32)
    state_->previous[i] = std::signal(kSignals[i], onStopSignal);
    if (state_->previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
#else
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;  // reads and writes carry on; the reader checks the flag
    sigemptyset(&action.sa_mask);
    // The old action is read first and kept for an ignored signal too, so the destructor can
    // restore each entry in the same way.
    sigaction(kSignals[i], nullptr, &state_->previous[i]);
    if (state_->previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
#endif
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kCount; ++i) {
#if defined(_WIN32)
    std::signal(kSignals[i], state_->previous[i] == SIG_ERR ? SIG_DFL : state_->previous[i]);
#else
    sigaction(kSignals[i], &state_->previous[i], nullptr);
#endif
  }
#if !defined(_WIN32)
  gAbandonPipe = -1;
  if (state_->watcher.joinable()) {
    const unsigned char end = 0;
    // The 0 byte ends watch(), and the join keeps the pipe and State alive until the thread has
    // left them. If a second signal's byte is ahead of it, the watcher ends the process during the
    // join.
    if (write(state_->pipe[1], &end, 1) == 1) state_->watcher.join();
    else state_->watcher.detach();
  }
  for (int fd : state_->pipe)
    if (fd >= 0) close(fd);
#endif
}

void StopSignals::add(const std::string& path, AbandonedAs kind, uint64_t frameBytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->outputs.push_back(Output{path, kind, frameBytes});
}

void StopSignals::finished(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Marks each entry with this path, so a path added twice is finished by one call; an unknown
  // path changes nothing.
  for (Output& o : state_->outputs)
    if (o.path == path) o.finished = true;
}

int StopSignals::unfinished() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  int n = 0;
  for (const Output& o : state_->outputs) n += o.finished ? 0 : 1;
  return n;
}
