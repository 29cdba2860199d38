// The command line's parser on arbitrary arguments: the input is split into
// arguments at every NUL byte. Every command line either parses into options
// that can be run or is refused with a UsageError; nothing else may escape, and
// what is accepted must hold the limits the tool relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/motion_filter_data.h"
#include "options.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "options_fuzzer: %s\n", what.c_str());
  std::abort();
}

void checkFrameSize(const std::string& text, std::pair<int32_t, int32_t> size) {
  const auto [w, h] = size;
  if (w <= 0 || h <= 0) broken("non-positive frame size accepted from '" + text + "'");
  if ((int64_t(w) + 96) * (int64_t(h) + 96) > INT32_MAX || int64_t(w) * h * 4 > INT32_MAX)
    broken("oversized frame accepted from '" + text + "'");
  // Only digits, one separator, digits: the numbers read back the same.
  const size_t x = text.find_first_of("xX");
  auto stripped = [](std::string digits) {
    const size_t nz = digits.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : digits.substr(nz);
  };
  if (x == std::string::npos || stripped(text.substr(0, x)) != std::to_string(w) ||
      stripped(text.substr(x + 1)) != std::to_string(h))
    broken("frame size '" + text + "' read as " + std::to_string(w) + "x" + std::to_string(h));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t from = 0;
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == '\0') {
      args.push_back(all.substr(from, i - from));
      from = i + 1;
    }
  }

  try {
    const CliOptions o = parseOptions(args);
    if (!o.help && !o.version) {
      if (o.demo && !o.input.empty()) broken("an INPUT together with --demo");
#if !defined(TORVANE_HAVE_VIDEO)
      if (!o.demo && !o.rawSize) broken("a raw INPUT without its size");
#endif
      if (o.streamIndex >= 0 && (o.demo || o.rawSize)) broken("--stream with --demo or --raw");
      if (o.settings.writeLog &&
          (o.settings.logPath.empty() || o.settings.logPath.size() > size_t(kLogPathSize - 1)))
        broken("log name of " + std::to_string(o.settings.logPath.size()) + " characters accepted");
      if (o.maxFrames < -1 || o.startFrame < 0) broken("negative frame count accepted");
      if (o.threads < 0 || o.threads > 1024) broken("thread count out of range");
      if (o.fps && (o.fps->first <= 0 || o.fps->second <= 0)) broken("non-positive frame rate");
      // The tool's pictures: what it draws is drawn, and --draw-nothing draws none of it.
      if (o.arrows && !o.settings.showVectors) broken("--arrows without the vectors");
      if (o.settings.drawNothing && (o.arrows || o.view != ToolView::Filter))
        broken("--draw-nothing with a picture of the tool's");
      if (o.gain < 1 || o.gain > 16) broken("gain out of range");
    }
    if (o.rawSize) {
      if (o.rawSize->first <= 0 || o.rawSize->second <= 0) broken("non-positive --raw size");
    }
  } catch (const UsageError& e) {
    // The message itself adds no line break; what the tool prints of it is one
    // line whatever the arguments hold.
    const std::string message = e.what();
    bool controlInArgs = false;
    for (const char c : all)
      controlInArgs = controlInArgs || (c != '\0' && static_cast<unsigned char>(c) < 0x20);
    if (message.empty() || (!controlInArgs && message.find('\n') != std::string::npos))
      broken("usage message is not one line: '" + message + "'");
    for (const char c : printableLine(message))
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) broken("control character printed");
  }

  try {
    checkFrameSize(all, parseFrameSize(all));
  } catch (const UsageError&) {
  }
  return 0;
}
