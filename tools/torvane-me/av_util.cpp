/*
 * Turns FFmpeg's log into something the tool can report. Once installAvLog() has set the callback,
 * each error line is trimmed and kept twice over: as the thread's first message, for
 * firstAvMessage(), and in the AvErrorWatch its context points at, if there is one. Call
 * clearAvMessage() before an operation, or an older error is returned as its reason.
 */
#include "av_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

bool gKeepLog = false;
thread_local std::string gFirstError;  // the first error line the libraries logged on this thread

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
  std::string text;
  if (level <= AV_LOG_ERROR) {
    char line[512];
    // Zero leaves out the bracketed context prefix.
    int prefix = 0;
    va_list copy;
    // Formatting uses up a va_list, and args is needed again by the default callback below.
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof(line), &prefix);
    va_end(copy);
    text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    if (!text.empty() && gFirstError.empty()) gFirstError = text;
  }
  if (level <= AV_LOG_ERROR && avcl != nullptr) {
    // Contexts passed to av_log start with a pointer to their AVClass; its name tells which struct
    // holds opaque.
    const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
    void* opaque = nullptr;
    if (cls != nullptr && cls->class_name != nullptr) {
      if (std::strcmp(cls->class_name, "AVCodecContext") == 0)
        opaque = static_cast<AVCodecContext*>(avcl)->opaque;
      else if (std::strcmp(cls->class_name, "AVFormatContext") == 0)
        opaque = static_cast<AVFormatContext*>(avcl)->opaque;
    }
    auto* watch = static_cast<AvErrorWatch*>(opaque);
    // opaque may hold other data, so the magic number is checked before counting.
    if (watch != nullptr && watch->magic == AvErrorWatch::kMagic) {
      ++watch->errors;
      std::lock_guard<std::mutex> hold(watch->lock);
      if (watch->first.empty()) watch->first = text;
    }
  }
  if (gKeepLog) av_log_default_callback(avcl, level, fmt, args);
}

}  // namespace

std::string avErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

void installAvLog() {
  const char* keep = std::getenv("TORVANE_AV_LOG");
  // Unset, empty or starting with 0 means off; "1" or "yes" means on.
  gKeepLog = keep != nullptr && *keep != '\0' && *keep != '0';
  av_log_set_callback(logCallback);
}

bool avLogShown() { return gKeepLog; }

void clearAvMessage() { gFirstError.clear(); }

std::string firstAvMessage() { return gFirstError; }
