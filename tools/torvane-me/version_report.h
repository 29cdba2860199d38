// What torvane-me --version prints.
#pragma once

#include <string>

// The version (with the checkout's `git describe` when built from one), the
// FFmpeg libraries the video module runs with, the kernel level a run would
// use and the licence.
std::string versionReport();
