// torvane-me: runs the motion estimation filter over a clip from the command line.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "filter_host.h"
#include "frame_io.h"
#include "options.h"
#include "tool_pipeline.h"
#include "vectors_csv.h"

namespace {

constexpr const char* kProgram = "torvane-me";

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, printableLine(message).c_str());
}

}  // namespace

int main(int argc, char** argv) {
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
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  try {
    return runPipeline(options);
  } catch (const ToolError& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(e.what());
  }
  return 1;
}
