// The tool's own checks of the statistics log. The filter skips a log step it
// cannot do without a word; the tool finds out before the first frame whether
// the log can be written at all (and after each frame whether its line arrived).
#pragma once

#include <cstdint>
#include <string>

// Throws ToolError when the log cannot be created or opened for writing: a
// missing directory, a directory, a device, a file or directory without write
// permission. Changes no byte of an existing log and leaves no new file behind.
void checkLogCanBeWritten(const std::string& path);
