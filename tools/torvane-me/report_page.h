// The report's page (--report DIR writes DIR/index.html): one self-contained
// HTML file with its style and script inline and no request beyond its own
// pictures beside it, so that it works from file:// without a network. The
// summary and the strip of sampled frames are plain HTML; the charts are
// drawn by the script from the per-frame values embedded in the page as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The pictures of a sampled frame, in this order, as --show names them.
constexpr int kReportViewCount = 4;
extern const char* const kReportViewNames[kReportViewCount];   // "source", "residual-after", ...
extern const char* const kReportViewTitles[kReportViewCount];  // "source", "residual after", ...

struct ReportFrameValues {
  int32_t frame;        // absolute frame number in the input
  bool predicted;       // false for the run's first frame: no prediction values
  double psnr;          // of the prediction, Y (the mean of R, G, B with RGB arithmetic)
  double psnrPrevious;  // of the previous frame taken as it is
  double gain;
  double sad;     // the log's average error of the frame
  double length;  // the log's average vector length of the frame
};

struct ReportSampleFiles {
  int64_t index;  // position in the run (into ReportPage::frames)
  bool lowestGain;
  int32_t width, height;                    // of the full pictures
  std::string full[kReportViewCount];       // file names in the report's directory
  std::string thumbnail[kReportViewCount];  // the same names when the picture is small
};

struct ReportPage {
  std::string title;                                         // the input's name
  std::vector<std::pair<std::string, std::string>> summary;  // label, value
  std::string plane;                                         // "Y" or "RGB": what the PSNR is of
  std::vector<ReportFrameValues> frames;
  std::vector<ReportSampleFiles> samples;  // in run order
};

std::string renderReportPage(const ReportPage& page);

// The page's file: DIR/index.html.
std::string reportPagePath(const std::string& dir);
// A picture's file name in DIR: frame-201-flow.png, frame-201-flow-small.png.
std::string reportPictureName(int32_t frame, int view, bool thumbnail);
// The names of every frame's picture as image patterns (DIR/frame-%d-flow.png, ...).
std::vector<std::string> reportPicturePatterns(const std::string& dir);

// Text for HTML: &, <, >, ", ' and @ escaped.
std::string htmlText(const std::string& text);
