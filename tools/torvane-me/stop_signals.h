// Stopping a run on a signal. The first Ctrl-C, SIGTERM or SIGHUP asks the run
// to stop reading and finish every output for the frames done; a second one
// abandons the outputs still being finished: it names them, removes those left
// unreadable, and ends the process with 128 + the signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The signal that asked the run to stop, or 0.
int stopSignal();

// "SIGINT", "SIGTERM", "SIGHUP".
std::string signalName(int signal);

// How an output that is abandoned part-way is judged.
enum class AbandonedAs {
  Video,  // readable while the video module decodes a frame of it
  Raw,    // raw frames: readable while it holds one whole frame (frameBytes)
  Text,   // a CSV written line by line: readable while it holds a line past its header
  Chart,  // written in one go when the run ends: unreadable until then
};

// Catches the stopping signals for as long as it lives. A signal the tool was
// started with ignored (nohup, a background job) stays ignored.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // An output the run writes, until finished(path) says it is complete.
  void add(const std::string& path, AbandonedAs kind, uint64_t frameBytes = 0);
  void finished(const std::string& path);
  // The outputs not yet finished.
  int unfinished() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};
