#include "output_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "frame_io.h"
#include "options.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

bool isImageExtension(const std::string& ext) {
  static const char* const kImages[] = {"png", "bmp", "tif", "tiff", "jpg", "jpeg",
                                        "ppm", "pnm", "pam", "webp", "jp2"};
  for (const char* e : kImages)
    if (ext == e) return true;
  return false;
}

// True when the name holds exactly one %d-style field (%d, %05d), as image2 expects.
bool hasFrameNumberField(const std::string& path) {
  char buf[4096];
  return path.size() < sizeof(buf) - 32 &&
         av_get_frame_filename2(buf, sizeof(buf), path.c_str(), 1, 0) >= 0;
}

// The extensions a refused name is compared with, the most used first (a tie
// in distance goes to the earlier one): the containers, then the images of a
// sequence, then raw frames.
const char* const kVideoExtensions[] = {"mp4", "mkv", "mov", "avi", "webm", "ts",  "nut",
                                        "y4m", "mpg", "mxf", "flv", "ogv",  "gif", "wmv"};
const char* const kSequenceExtensions[] = {"png", "bmp", "tif", "jpg"};
const char* const kRawExtensions[] = {"bgra", "raw"};

// The file name without its directory.
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The known extension nearest to `typed` (one edit in three letters at most), or "".
std::string nearestExtension(const std::string& typed) {
  if (typed.empty() || typed.size() > 8) return "";
  std::string best;
  size_t bestDistance = std::max<size_t>(1, typed.size() / 3) + 1;
  auto consider = [&](const char* known) {
    const size_t d = editDistance(typed, known);
    if (d < bestDistance) {
      bestDistance = d;
      best = known;
    }
  };
  for (const char* e : kVideoExtensions) consider(e);
  for (const char* e : kSequenceExtensions) consider(e);
  for (const char* e : kRawExtensions) consider(e);
  return best;
}

// For a name without a dot that ends in a known extension after a separator
// ("result_mp4", "clip-mkv"): the name with a dot there instead.
std::string dottedName(const std::string& name) {
  for (const char* e : kVideoExtensions) {
    const std::string ext = e;
    if (name.size() < ext.size() + 2) continue;
    const size_t at = name.size() - ext.size();
    std::string tail = name.substr(at);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    const char separator = name[at - 1];
    if (tail == ext && (separator == '_' || separator == '-' || separator == ' '))
      return name.substr(0, at - 1) + "." + name.substr(at);
  }
  return "";
}

template <size_t N>
std::string joined(const char* const (&extensions)[N]) {
  std::string text;
  for (const char* e : extensions) text += std::string(text.empty() ? "." : " .") + e;
  return text;
}

std::string knownList() {
  return joined(kVideoExtensions) + ", an image sequence such as frames/%05d.png (" +
         joined(kSequenceExtensions) + "), or raw frames: .bgra, .raw or -";
}

}  // namespace

OutputKind classifyOutput(const std::string& path) {
  if (isRawFramesName(path)) return OutputKind::Raw;
  const std::string ext = lowerExtension(path);
  if (isImageExtension(ext)) {
    if (!hasFrameNumberField(path))
      throw ToolError(
          "output " + displayPath(path, true) +
          " names one image; an image sequence needs a %d frame number, e.g. frames/%05d." + ext);
    return OutputKind::ImageSequence;
  }
  if (!ext.empty() && av_guess_format(nullptr, path.c_str(), nullptr) != nullptr)
    return OutputKind::Video;
  return OutputKind::Unknown;
}

std::string unknownOutputMessage(const std::string& path) {
  const std::string name = baseName(path), ext = lowerExtension(path);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    const std::string dir = path.back() == '/' ? path : path + "/";
    return "output " + displayPath(path, true) + " is a directory: name a file in it (" + dir +
           "out.mkv) or an image sequence (" + dir + "%05d.png)";
  }
  std::string problem, hint;
  if (ext.empty()) {
    problem = "has no extension to choose its format by";
    const std::string dotted = dottedName(name);
    if (!dotted.empty()) hint = " (did you mean " + dotted + "?)";
  } else {
    problem = "ends in ." + ext + ", which names no format";
    const std::string nearest = nearestExtension(ext);
    if (!nearest.empty()) hint = " (did you mean ." + nearest + "?)";
  }
  return "output " + displayPath(path, true) + " " + problem + hint + "; known: " + knownList();
}

std::string outputNameProblem(const std::string& path) {
  try {
    if (classifyOutput(path) == OutputKind::Unknown) return unknownOutputMessage(path);
  } catch (const ToolError&) {
    // An image name without %d: opening the output says so.
  }
  return "";
}
