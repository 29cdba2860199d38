// The tool's run: input, the filter, outputs, progress and the chart.
#pragma once

#include "options.h"

// Runs the whole job (or --info). Returns the exit status; throws ToolError
// with a one-line message after finishing every output for what was processed.
int runPipeline(const CliOptions& options);
