// A run whose writing failed part-way: bringing every output back to the
// frames that all of them hold, and finding out what a cut-off video holds.
#pragma once

#include <cstdint>
#include <string>

// The frames of a video file (or image sequence) that decode, from the first
// up to the first damage or the end, at most atMost; 0 when it does not open.
int64_t framesThatDecode(const std::string& path, int64_t atMost = INT64_MAX);

// Cuts the file at `path` to its first `bytes` bytes; false when it cannot.
bool cutFile(const std::string& path, uint64_t bytes);

// The statistics log cut back to the lines of its first frames (`bytes` with
// its summary line), the summary rewritten with those frames' means, as the
// filter wrote it after the last of them.
bool cutLog(const std::string& path, uint64_t bytes, double meanError, double meanLength);

// Removes path if it is a regular file (never a device, a directory or "-").
void removeRegularFile(const std::string& path);
