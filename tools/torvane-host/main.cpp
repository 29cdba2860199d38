// torvane-host: runs torvane-me.vdf on Windows the way the video editor hosts it.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "dialog_script.h"
#include "frame_io.h"
#include "module_host.h"
#include "module_library.h"
#include "options.h"
#include "vectors_csv.h"

namespace {

constexpr const char* kProgram = "torvane-host";

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

struct HostOptions {
  std::string module;        // --module; empty: torvane-me.vdf beside the program
  bool config = false;       // --config
  bool summary = false;      // --summary
  std::string dialogScript;  // --dialog-script FILE
  bool refuseRegistration = false;
  bool time = false;                   // --time
  std::vector<std::string> setFields;  // --set FIELD=VALUE (tests: any record)
  bool help = false;
  bool runFrames = false;  // an INPUT (or --demo) was given
  CliOptions cli;
};

// Leaves out --set and --refuse-registration, which serve the tests.
const char kUsage[] =
    R"(Usage: torvane-host [--module FILE.vdf] [host options] [options] INPUT [OUTPUT]

Loads the filter module (default: torvane-me.vdf beside this program) with
LoadLibrary, registers its filter through VirtualdubFilterModuleInit2 and runs
it like the video editor does. The options and the output are those of
torvane-me: --raw WxH, --show, --vectors, --rgb, --draw-nothing, --log,
--frames, --vectors-csv, --demo (see torvane-me --help). --threads N sets
TORVANE_THREADS for the module, which then runs each frame on N threads
(default: one per processor; 1: this program's thread only).

Host options (INPUT is optional with these; the picture options then only
set up the instance record):
  --module FILE        the module to load
  --config             open the filter's settings dialog (configProc) on the
                       instance record, then print configProc's result and
                       every setting; frames, if any, run with the new settings
  --summary            print the filter's summary text (stringProc)
  --time               print the frames and frames per second of the run on
                       stderr at the end, as torvane-me's summary line does
                       (from the first frame read to the last one written)
  --dialog-script FILE like --config, with the dialog driven by the script
                       (see tools/torvane-host/dialog_script.h); exits 1 if a
                       step of the script fails
  --help               show this help
)";

// Takes out the host's own options and passes the others, in their order, to parseOptions(). If
// that fails and a settings option was given, a second parse reads them as a mere description of
// the instance record.
HostOptions parseHostOptions(const std::vector<std::string>& args) {
  HostOptions h;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves the loop's own index, so a value is not read again as an option: in "--module a.vdf
    // --time" i goes from 0 to 1 here and the loop goes on at 2. The reference a still names the
    // option.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError("option " + a + " needs a value");
      return args[++i];
    };
    if (a == "--module") h.module = value();
    else if (a == "--config") h.config = true;
    else if (a == "--summary") h.summary = true;
    else if (a == "--time") h.time = true;
    else if (a == "--dialog-script") h.dialogScript = value();
    else if (a == "--refuse-registration") h.refuseRegistration = true;  // tests: addFilter fails
    else if (a == "--set") h.setFields.push_back(value());  // tests: write one setting byte
    else if (a == "--help" || a == "-h") h.help = true;
    else rest.push_back(a);
  }
  // Returns before parseOptions() runs, so --help works without an INPUT.
  if (h.help) return h;
  // Options that make sense without frames. --module, --time or --set alone still needs an INPUT
  // or --demo.
  const bool settingsOnly = h.config || h.summary || !h.dialogScript.empty();
  try {
    h.cli = parseOptions(rest);
    h.runFrames = true;
  } catch (const UsageError&) {
    // Without a settings option the first parse's error stands and goes on to main().
    if (!settingsOnly) throw;
    // No frames to run: the options only describe the instance record.
    std::vector<std::string> probe = rest;
    // --demo takes the place of the missing INPUT so that the other options can be parsed; it is
    // switched off again below, and runFrames stays false.
    probe.push_back("--demo");
    CliOptions settings = parseOptions(probe);
    // With --demo added, a lone file name is taken as the OUTPUT. For "--config clip.raw" that
    // shows the user meant an INPUT, so the first parse's error is thrown again instead of the
    // file being silently ignored.
    if (!settings.output.empty()) throw;  // a lone INPUT without --raw
    h.cli = settings;
    h.cli.demo = false;
  }
  return h;
}

std::string defaultModulePath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  const size_t slash = s.find_last_of("\\/");
  // Keeps the separator: in C:\tools\torvane-host.exe the last one is at index 8, so the first 9
  // characters, C:\tools\, go before the module's name.
  return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "torvane-me.vdf";
}

// FIELD=N writes N into one flag byte as it is, 0..255; logPath=TEXT writes the
// text and zero-fills the rest, logPath:50=C fills all 50 bytes with C and no NUL.
void setField(MotionFilterData& m, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos)
    throw UsageError("--set needs FIELD=VALUE, not '" + assignment + "'");
  const std::string field = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  if (field == "logPath") {
    std::memset(m.logPath, 0, sizeof m.logPath);
    // Copies at most one byte less than the field holds, so the zero fill above leaves a NUL at
    // the end: of a 60-character text, 49 characters stay in the 50 bytes.
    std::memcpy(m.logPath, value.data(), std::min(value.size(), sizeof m.logPath - 1));
    return;
  }
  // Makes a path without a terminator, which the plain logPath form cannot produce. An empty value
  // fills with 'x'.
  if (field == "logPath:50") {
    std::memset(m.logPath, value.empty() ? 'x' : value[0], sizeof m.logPath);
    return;
  }
  uint8_t* byte = nullptr;
  if (field == "showVectors") byte = &m.showVectors;
  else if (field == "showResidualAfter") byte = &m.showResidualAfter;
  else if (field == "showResidualBefore") byte = &m.showResidualBefore;
  else if (field == "showCompensated") byte = &m.showCompensated;
  else if (field == "drawNothing") byte = &m.drawNothing;
  else if (field == "showSource") byte = &m.showSource;
  else if (field == "writeLog") byte = &m.writeLog;
  else if (field == "rgbArithmetic") byte = &m.rgbArithmetic;
  // An unknown name leaves the pointer null and must be stopped before the write below.
  if (byte == nullptr) throw UsageError("--set: no setting '" + field + "'");
  *byte = uint8_t(std::stoi(value));
}

// The nine settings, one "name: value" line each.
std::string describeSettings(const MotionFilterData& m) {
  // One byte longer than the field and zeroed, so a logPath that fills all its bytes without a NUL
  // still prints as a terminated string.
  char name[kLogPathSize + 1] = {};
  std::memcpy(name, m.logPath, kLogPathSize);
  std::string s;
  auto flag = [&](const char* field, uint8_t v) {
    s += std::string(field) + ": " + std::to_string(int(v)) + "\n";
  };
  flag("showVectors", m.showVectors);
  flag("showResidualAfter", m.showResidualAfter);
  flag("showResidualBefore", m.showResidualBefore);
  flag("showCompensated", m.showCompensated);
  flag("drawNothing", m.drawNothing);
  flag("showSource", m.showSource);
  flag("writeLog", m.writeLog);
  s += std::string("logPath: ") + name + "\n";
  flag("rgbArithmetic", m.rgbArithmetic);
  return s;
}

void printConfig(int result, const MotionFilterData& record, bool unchanged) {
  std::printf("configProc: %d\n%srecord: %s\n", result, describeSettings(record).c_str(),
              unchanged ? "unchanged" : "changed");
  // Flushed so that these lines come out before anything report() or runFrames() later writes to
  // stderr.
  std::fflush(stdout);
}

// Runs the clip through the started filter one frame at a time. Everything the module or host must
// know, such as threads, search mode and observer, is set before start().
void runFrames(ModuleHost& host, const CliOptions& o, bool time) {
  std::unique_ptr<FrameSource> source;
  // Without --demo, rawSize is dereferenced unchecked: parseOptions() must have refused an INPUT
  // that has no --raw size.
  if (o.demo) source = std::make_unique<DemoClipSource>();
  else source = std::make_unique<RawFrameSource>(o.input, o.rawSize->first, o.rawSize->second);
  std::unique_ptr<FrameSink> sink;
  if (!o.output.empty()) sink = std::make_unique<RawFrameSink>(o.output);
  std::unique_ptr<VectorsCsv> csv;
  if (!o.vectorsCsv.empty()) csv = std::make_unique<VectorsCsv>(o.vectorsCsv);

  const int32_t w = source->width(), h = source->height();
  // The module reads its thread count from the environment when a run starts.
  if (o.threads > 0) SetEnvironmentVariableA("TORVANE_THREADS", std::to_string(o.threads).c_str());
  if (o.cpu) host.setCpuLevel(*o.cpu);
  if (o.search) host.setSearchMode(*o.search);
  host.setTieRule(o.ties);
  // The observer refers to this function's own csv, so the host must not run frames after
  // runFrames() has returned.
  if (csv) host.addFrameObserver([&](const FrameResult& r) { csv->writeFrame(r); });
  if (!host.start(w, h))
    throw ToolError("cannot allocate the filter's buffers for " + std::to_string(w) + "x" +
                    std::to_string(h) + " frames");
  // Both frames are reused for the whole run; out gets its full size once, as the filter writes
  // straight into its pixels.
  Frame in, out;
  out.width = w;
  out.height = h;
  out.pixels.resize(size_t(w) * size_t(h));
  int64_t frames = 0;
  LARGE_INTEGER frequency, begin, finish;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  // The limit is tested before read(), so no frame beyond it is taken from the source: a limit of
  // 3 reads three frames, 0 reads none, and a negative one runs to the end of the clip.
  while ((o.maxFrames < 0 || frames < o.maxFrames) && source->read(in)) {
    host.run(in.data(), out.pixels.data(), int32_t(in.index));
    out.index = in.index;
    if (sink) sink->write(out);
    ++frames;
  }
  // Taken before end() and the closing of the files, so their time does not lower the rate: 300
  // frames in 2.5 s print as 120.00 fps.
  QueryPerformanceCounter(&finish);
  host.end();
  if (time) {
    const double seconds = double(finish.QuadPart - begin.QuadPart) / double(frequency.QuadPart);
    std::fprintf(stderr, "%s: %lld frames in %.2f s (%.2f fps)\n", kProgram, (long long)frames,
                 seconds, seconds > 0 ? double(frames) / seconds : 0.0);
  }
  if (sink) sink->close();
  // Closed by hand because the destructor ignores a failing fclose(), while close() throws.
  if (csv) csv->close();
  source->finish();
}

// Works in a fixed order: load and register, fill the record, open the dialogs, print the summary,
// run the frames. Each step therefore sees the settings the earlier ones left.
int runHost(const HostOptions& h) {
  // Declared first so that it is destroyed last: the module's code must stay loaded until the host
  // and the registration are gone.
  const ModuleLibrary library(h.module.empty() ? defaultModulePath() : h.module);
  RegisteredModule module(library.entry(), h.refuseRegistration);
  ModuleHost host(module);
  // Without frames or a changed setting, the record keeps the defaults that initProc gave it, so
  // --config alone opens on those.
  if (h.runFrames || h.cli.settings.writeLog || h.cli.settings.showVectors ||
      h.cli.settings.rgbArithmetic || h.cli.settings.drawNothing ||
      h.cli.settings.picture != Picture::ResidualAfter)
    host.applySettings(h.cli.settings);
  // Comes after applySettings(), which would otherwise overwrite the bytes a test sets.
  for (const std::string& f : h.setFields) setField(host.record(), f);
  int status = 0;
  // Copies the record up to and including rgbArithmetic; a change in whatever follows that field
  // does not count as a changed setting.
  auto settingsBytes = [&]() {
    const MotionFilterData& m = host.record();
    const auto* p = reinterpret_cast<const unsigned char*>(&m);
    return std::vector<unsigned char>(p, p + offsetof(MotionFilterData, rgbArithmetic) + 1);
  };
  if (h.config) {
    const auto before = settingsBytes();
    const int result = host.config(nullptr);
    printConfig(result, host.record(), before == settingsBytes());
  }
  if (!h.dialogScript.empty()) {
    // Read before the dialog opens, so an unreadable script throws without leaving a dialog
    // waiting.
    const std::vector<std::string> script = readDialogScript(h.dialogScript);
    const auto before = settingsBytes();
    const DialogScriptOutcome outcome =
        runDialogScript(script, [&] { return host.config(nullptr); });
    printConfig(outcome.result, host.record(), before == settingsBytes());
    for (const std::string& f : outcome.failures) report("dialog script: " + f);
    // A failed step sets the exit code but does not stop the summary or the frames.
    if (!outcome.failures.empty()) status = 1;
  }
  if (h.summary) {
    std::printf("%s\n", host.summaryText().c_str());
    std::fflush(stdout);
  }
  if (h.runFrames) runFrames(host, h.cli, h.time);
  return status;
}

}  // namespace

// Exit codes: 0 for success or --help, 2 for a command line that parseHostOptions() refuses, 1 for
// a failed run or a failed dialog script step.
int main(int argc, char** argv) {
  HostOptions options;
  try {
    options = parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    report(e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    return runHost(options);
  } catch (const ToolError& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(e.what());
  }
  return 1;
}
