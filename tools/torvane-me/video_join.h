// Joining the video outputs of a run's pieces by stream copy.
#pragma once

#include <string>
#include <vector>

// Copies the packets of the pieces' video files, in order, into one file
// written at writePath in the container that `name` asks for, with the
// pieces' own timestamps (a piece's are the whole run's). Returns why the
// pieces cannot be joined ("" when written): a piece that does not open, a
// container, codec or stream header that differs from the first piece's, a
// piece that does not follow the one before it in time. Throws ToolError when
// the output cannot be written.
std::string joinVideo(const std::vector<std::string>& pieces, const std::string& name,
                      const std::string& writePath);
