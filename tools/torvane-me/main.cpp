// torvane-me: runs the motion estimation filter over a clip from the command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "filter_host.h"
#include "host/run_environment.h"
#include "join.h"
#include "frame_io.h"
#include "options.h"
#include "progress.h"
#include "tool_pipeline.h"
#include "vectors_csv.h"
#include "version_report.h"

namespace {

// Turns a command line into an exit status. A first argument of join hands the rest to runJoin;
// otherwise parseOptions fills a CliOptions, which is answered on stdout for help or version, or
// passed to runPipeline. Failures travel as exceptions and end here as one line on stderr through
// report, with status 2 for UsageError, 128 plus the signal for Interrupted and 1 for the rest.
constexpr const char* kProgram = "torvane-me";

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, printableLine(message).c_str());
}

// The filter reads these itself at the start of each run
// (src/host/run_environment.cpp) and quietly ignores a value it does not know;
// a misspelt one would otherwise go unnoticed.
void warnAboutUnknownEnvironment() {
  const struct {
    const char* name;
    std::vector<std::string> values;
    const char* otherwise;
  } variables[] = {
      {"TORVANE_CPU",
       {kCpuLevelNames, kCpuLevelNames + kCpuLevelCount},
       "the CPU's best kernels are used"},
      {"TORVANE_SEARCH",
       {kSearchModeNames, kSearchModeNames + kSearchModeCount},
       "the fast search is used"},
  };
  for (const auto& v : variables) {
    const char* set = std::getenv(v.name);
    // An empty value counts as unset, so TORVANE_CPU= gives no warning.
    if (set == nullptr || *set == '\0') continue;
    if (std::find(v.values.begin(), v.values.end(), set) != v.values.end()) continue;
    std::string known;
    for (const std::string& k : v.values) known += (known.empty() ? "" : ", ") + k;
    toolWarning(printableLine(std::string(v.name) + "='" + set + "' is not one of " + known +
                              ": ignored, " + v.otherwise));
  }
  const char* times = std::getenv("TORVANE_STAGE_TIMES");
  bool on = false;
  // The message appends times to a std::string, which must not be null, so this relies on
  // switchFromText returning true for an unset variable. The parsed value itself is not used here.
  if (!switchFromText(times, &on))
    toolWarning(printableLine(std::string("TORVANE_STAGE_TIMES='") + times +
                              "' is not one of 1, yes, on, true, 0, no, off, false: ignored, "
                              "the stages are not timed"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "join") {
    try {
      return runJoin(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const UsageError& e) {
      report(e.what());
      return 2;
    } catch (const std::exception& e) {
      report(e.what());
      return 1;
    }
  }
  CliOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    report(e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(versionReport().c_str(), stdout);
    return 0;
  }
  // Comes after help and version, so their output is not accompanied by warnings.
  warnAboutUnknownEnvironment();
  try {
    // Handlers are tried in order: UsageError is a std::runtime_error, so behind std::exception it
    // would end in status 1 instead of 2.
    return runPipeline(options);
  } catch (const UsageError& e) {
    report(e.what());
    return 2;
  } catch (const Interrupted& e) {
    report(e.what());
    // The shell's convention for a run ended by a signal: SIGINT, number 2, gives 130.
    return 128 + e.signal;
  } catch (const ToolError& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(e.what());
  }
  return 1;
}
