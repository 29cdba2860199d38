#include "av_util.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

std::string avErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

void silenceAvLog() { av_log_set_level(AV_LOG_QUIET); }
