/*
 * Builds the version report as one string from a version line, an FFmpeg line, a CPU line and
 * fixed licence text. A ToolError from the video module becomes part of the text, so the report
 * still comes out.
 */
#include "version_report.h"

#include "frame_io.h"
#include "git_describe.h"
#include "host/run_environment.h"
#include "pipeline/kernel_table.h"
#if defined(TORVANE_HAVE_VIDEO)
#include "video_module.h"
#endif

namespace {

std::string libraryLine() {
#if defined(TORVANE_HAVE_VIDEO)
  try {
    return "FFmpeg libraries: " + videoModule().libraryVersions() + "\n";
  } catch (const ToolError& e) {
    return std::string("FFmpeg libraries: none: ") + e.what() + "\n";
  }
#else
  return "FFmpeg libraries: none (built for raw frames only)\n";
#endif
}

std::string cpuLine() {
  const CpuLevel best = detectCpuLevel();
  // The level comes from the same capped table lookup that yields the kernels, not from detection
  // alone.
  const CpuLevel used = kernelTable(runEnvironment().cpuCap).level;
  std::string line = std::string("CPU level: ") + cpuLevelName(used);
  if (used != best)
    line += std::string(" (TORVANE_CPU caps it; this CPU runs ") + cpuLevelName(best) + ")";
  return line + "\n";
}

}  // namespace

std::string versionReport() {
  std::string first = "torvane-me " TORVANE_VERSION;
  // Both macros must be string literals, since they are joined by adjacency.
  if (*TORVANE_GIT_DESCRIBE != '\0') first += " (git " TORVANE_GIT_DESCRIBE ")";
  return first + "\n" + libraryLine() + cpuLine() +
         "License GPL-2.0-or-later: the GNU General Public License, version 2 or\n"
         "(at your option) any later version. There is NO WARRANTY.\n";
}
