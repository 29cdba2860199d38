// Refusing a command line whose files overlap: an output written over the
// input, or two outputs written into one file, before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "options.h"

// One file (or image sequence) named on the command line.
struct NamedFile {
  std::string role;  // "input", "output", "--log file", ...
  std::string path;
  bool standardStream = false;  // "-" as INPUT (standard input) or OUTPUT (standard output)
  bool mayBeSequence = false;   // a name with one %d field may stand for numbered files
};

// An image-sequence name split around its one frame-number field: "seq/%03d.png"
// is prefix "seq/", width 3, suffix ".png"; "%%" stands for "%".
struct NumberedName {
  std::string prefix;
  int width = 0;
  std::string suffix;
};

// The name's frame-number field, if it has exactly one and nothing else after a '%'.
bool parseNumberedName(const std::string& name, NumberedName& out);

// True when printf("%0*d", width, n) for some n >= 0 between prefix and suffix gives name.
bool matchesNumberedName(const NumberedName& pattern, const std::string& name);

// True when one name can be written by both patterns.
bool numberedNamesOverlap(const NumberedName& a, const NumberedName& b);

// The one-line message for the first two files that are the same file (same
// resolved path, same device and inode, or a name inside an image sequence),
// or "" when every file is distinct. The first entry is the input, if any.
std::string sharedFileProblem(const std::vector<NamedFile>& files);

// The files of a run: INPUT, OUTPUT, --log, --vectors-csv, --plot, --vectors-json,
// --stats and the --report page.
std::vector<NamedFile> namedFiles(const CliOptions& options);

// The outputs among `files` that exist already as regular files, each as the
// name of one file it would overwrite (for an image sequence, the first of
// its files found). Devices such as /dev/null and standard output lose
// nothing and are left out.
std::vector<std::string> existingOutputs(const std::vector<NamedFile>& files);

// Lets the run overwrite the outputs that exist, as `overwrite` says: -y
// does, -n refuses; otherwise the user is asked on a terminal ("File 'x'
// already exists. Overwrite? [y/N]") and elsewhere the run is refused. A
// refusal is a UsageError naming the file.
void confirmOverwrites(const std::vector<NamedFile>& files, CliOptions::Overwrite overwrite,
                       bool stdinIsInput);
