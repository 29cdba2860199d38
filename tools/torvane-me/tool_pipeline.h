// The tool's run: input, the filter, outputs, progress and the chart.
#pragma once

#include "frame_io.h"
#include "options.h"

// The run stopped on a signal after finishing every output; the tool exits
// with 128 + signal, as shells expect of a program a signal stopped.
struct Interrupted : ToolError {
  Interrupted(const std::string& message, int signalNumber)
      : ToolError(message), signal(signalNumber) {}
  int signal;
};

// Runs the whole job (or --info). Returns the exit status; throws ToolError
// with a one-line message after finishing every output for what was processed,
// UsageError for files the command line names twice (before opening any).
int runPipeline(const CliOptions& options);
