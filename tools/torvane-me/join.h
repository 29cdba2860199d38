// torvane-me join: the pieces of one run (--chunk) joined into the whole run's files.
#pragma once

#include <string>
#include <vector>

// Runs `torvane-me join ARGS...`; returns the exit status. Throws UsageError
// (exit status 2) for a command line or pieces it refuses, before anything is
// written, and ToolError when an output cannot be written (none is left).
int runJoin(const std::vector<std::string>& args);
