// Small helpers around the FFmpeg libraries.
#pragma once

#include <string>

// FFmpeg's text for an error code, e.g. "Invalid data found when processing input".
std::string avErrorText(int code);

// Keeps the libraries' own log messages off stderr: the tool reports in its own lines.
void silenceAvLog();
