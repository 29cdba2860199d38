// What an OUTPUT name asks for: raw frames, an image sequence, a video file
// by its extension, or nothing known (a mistyped extension), with the message
// that refuses such a name.
#pragma once

#include <string>

enum class OutputKind {
  Raw,            // "-", .bgra or .raw: raw 32-bit frames
  ImageSequence,  // a pattern with %d and an image extension, e.g. frames/%05d.png
  Video,          // a container chosen by extension: .mkv, .mp4, .avi, .mov, .y4m ...
  Unknown,        // a name no container claims ("result.mp5", "result_mp4")
};

// Which kind of output a path asks for. Throws ToolError for an image name
// without a %d frame-number field.
OutputKind classifyOutput(const std::string& path);

// The one line refusing an Unknown output name: the known extensions, and the
// nearest of them when one is close ("did you mean .mp4?").
std::string unknownOutputMessage(const std::string& path);

// The refusal for a name classifyOutput finds Unknown, "" for any other
// (including an image name without %d, which opening the output reports).
std::string outputNameProblem(const std::string& path);
