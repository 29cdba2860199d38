/*
 * Finds files that two arguments of one command line would share, and outputs that already exist.
 * namedFiles turns the options into a list with the input first; sharedFileProblem resolves each
 * entry to paths, a number pattern and device and inode pairs, then compares the entries two by
 * two. existingOutputs and confirmOverwrites work on the same kind of list but look the names up
 * as they are spelled. Both halves read patterns through parseNumberedName and test names with
 * matchesNumberedName, so a sequence stands for the set of names its pattern can print.
 */
#include "shared_files.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "chunk.h"
#include "frame_io.h"
#include "report_page.h"

namespace fs = std::filesystem;

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

// What a named file resolves to: the absolute paths it can be written or read
// under, and the device and inode of every existing file among them.
struct Resolved {
  bool literal = false;   // `path` is a file of its own
  std::string path;       // resolved absolute path of the file itself
  bool sequence = false;  // `numbered` covers the sequence's files
  NumberedName numbered;  // over whole resolved paths
  // Catches what path text cannot show: hard links to one file, and a standard stream redirected
  // to a file whose name is not known.
  std::set<Identity> identities;
};

bool identityOf(const struct stat& st, Identity& id) {
#if defined(_WIN32)
  (void)st;
  (void)id;
  return false;  // no inode numbers: the resolved paths decide
#else
  id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
#endif
}

void addIdentity(const std::string& path, std::set<Identity>& ids) {
  struct stat st;
  Identity id;
  // stat follows symbolic links, so a link adds its target's identity. A file that does not exist
  // yet adds nothing, and only the path comparisons cover it.
  if (stat(path.c_str(), &st) == 0 && identityOf(st, id)) ids.insert(id);
}

// The absolute path with every existing symbolic link resolved, including a
// final link whose target does not exist yet (writing creates the target).
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  // The limit ends the walk when links point at each other in a circle.
  for (int hops = 0; hops < 40; ++hops) {
    // Only a dangling link is followed by hand, because weakly_canonical below resolves links
    // whose targets exist.
    if (!fs::is_symlink(fs::symlink_status(p, ec)) || fs::exists(p, ec)) break;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // A relative target counts from the directory that holds the link, not from the working
    // directory.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : r.string();
}

// Middle lengths printf("%0*d") can give for a non-negative int.
int shortestDigits(const NumberedName& n) { return std::max(n.width, 1); }
// Ten digits are enough for the largest 32-bit int, 2147483647; a greater width pads beyond that.
int longestDigits(const NumberedName& n) { return std::max(n.width, 10); }

// What a position of a name of a given length holds under a pattern.
struct Slot {
  char literal = 0;      // 0: a digit
  bool nonZero = false;  // the digit opens an unpadded number of more than one digit
};

// The length must be at least that of prefix and suffix together, or the digit count wraps around.
// With "f%03d.png" and length 9 there are 4 digits, more than the padding gives, so the first one
// cannot be '0'.
Slot slotAt(const NumberedName& n, size_t length, size_t i) {
  const size_t digits = length - n.prefix.size() - n.suffix.size();
  if (i < n.prefix.size()) return {n.prefix[i], false};
  if (i >= n.prefix.size() + digits) return {n.suffix[i - n.prefix.size() - digits], false};
  return {0, i == n.prefix.size() && int(digits) > shortestDigits(n)};
}

bool slotsAgree(const Slot& a, const Slot& b) {
  if (a.literal != 0 && b.literal != 0) return a.literal == b.literal;
  // Two digit places can always share a character: even if one or both exclude '0', '1' to '9'
  // remain.
  if (a.literal == 0 && b.literal == 0) return true;
  const Slot& digit = a.literal == 0 ? a : b;
  const char c = a.literal == 0 ? b.literal : a.literal;
  return std::isdigit(static_cast<unsigned char>(c)) && !(digit.nonZero && c == '0');
}

// A name with a number field is kept both as a literal file and as a sequence, so either reading
// can reveal an overlap. A standard stream gets an identity alone, and only when it is a regular
// file; a pipe or terminal therefore overlaps nothing.
Resolved resolve(const NamedFile& f) {
  Resolved r;
  if (f.standardStream) {
    // Standard input or output redirected from or to a file is that file.
    struct stat st;
    Identity id;
    if (fstat(f.role == "input" ? 0 : 1, &st) == 0 && S_ISREG(st.st_mode) && identityOf(st, id))
      r.identities.insert(id);
    return r;
  }
  r.literal = true;
  r.path = resolvedPath(f.path);
  addIdentity(r.path, r.identities);
  NumberedName whole, name;
  if (!f.mayBeSequence || !parseNumberedName(f.path, whole)) return r;
  r.sequence = true;
  const size_t slash = f.path.find_last_of("/\\");
  const std::string dirPart = slash == std::string::npos ? "" : f.path.substr(0, slash + 1);
  if (dirPart.find('%') != std::string::npos ||
      !parseNumberedName(f.path.substr(dirPart.size()), name)) {
    // The number is in a directory name: compare the spelled paths.
    std::error_code ec;
    const std::string prefix = fs::absolute(whole.prefix, ec).lexically_normal().string();
    r.numbered = {ec ? whole.prefix : prefix, whole.width, whole.suffix};
    return r;
  }
  // The directory is resolved first so that the pattern's prefix has the same spelling as the
  // paths the directory iterator returns and as the resolved literal paths.
  const std::string dir = resolvedPath(dirPart.empty() ? "." : dirPart);
  // A root directory already ends in a slash; a second one would keep the pattern from matching
  // any resolved path.
  const std::string sep = !dir.empty() && dir.back() == '/' ? "" : "/";
  r.numbered = {dir + sep + name.prefix, name.width, name.suffix};
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().string();
    // The identities of the numbered files already there let another argument be recognised when
    // it is a hard link to one of them. A directory that cannot be read ends the loop and leaves
    // the pattern comparison.
    if (matchesNumberedName(r.numbered, entry)) addIdentity(entry, r.identities);
  }
  return r;
}

// Identities come first because they hold across different spellings. The later tests also work
// for files that do not exist yet: path against path, path against pattern in both directions,
// then pattern against pattern.
bool overlap(const Resolved& a, const Resolved& b) {
  for (const Identity& id : a.identities)
    if (b.identities.count(id) != 0) return true;
  if (a.literal && b.literal && a.path == b.path) return true;
  if (a.sequence && b.literal && matchesNumberedName(a.numbered, b.path)) return true;
  if (b.sequence && a.literal && matchesNumberedName(b.numbered, a.path)) return true;
  return a.sequence && b.sequence && numberedNamesOverlap(a.numbered, b.numbered);
}

std::string describe(const NamedFile& f) {
  return f.role + " " + displayPath(f.path, f.role != "input");
}

}  // namespace

// Copies text into the prefix until the number field is met, then into the suffix. `out` is set
// only on success, so a caller's value survives a failed parse. A second number field, a lone '%'
// at the end or another conversion makes the parse fail.
bool parseNumberedName(const std::string& name, NumberedName& out) {
  NumberedName n;
  std::string* part = &n.prefix;
  bool found = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      *part += name[i];
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    // The bound stops the width from overflowing: it can reach 999999 at most, and a further digit
    // is then left where 'd' is expected, which fails the parse.
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j])) && width < 100000)
      width = width * 10 + (name[j++] - '0');
    // j == i + 1 accepts "%%" only with no digits in between, so "%5%" is refused.
    if (j < name.size() && name[j] == '%' && j == i + 1) {
      *part += '%';
    } else if (j < name.size() && name[j] == 'd' && !found) {
      found = true;
      n.width = width;
      part = &n.suffix;
    } else {
      return false;
    }
    i = j;
  }
  if (!found) return false;
  out = n;
  return true;
}

bool matchesNumberedName(const NumberedName& p, const std::string& name) {
  // Guards the unsigned subtraction below, which would wrap around for a name shorter than the
  // fixed parts.
  if (name.size() < p.prefix.size() + p.suffix.size()) return false;
  const size_t digits = name.size() - p.prefix.size() - p.suffix.size();
  if (int(digits) < shortestDigits(p) || int(digits) > longestDigits(p)) return false;
  if (name.compare(0, p.prefix.size(), p.prefix) != 0 ||
      name.compare(name.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
    return false;
  for (size_t i = 0; i < digits; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[p.prefix.size() + i]))) return false;
  // Leading zeros come only from padding. For "seq/%03d.png", "seq/007.png" has the shortest
  // length and matches, and so does "seq/1234.png", but "seq/0123.png" does not, since 123 prints
  // as three digits.
  return int(digits) == shortestDigits(p) || name[p.prefix.size()] != '0';
}

bool numberedNamesOverlap(const NumberedName& a, const NumberedName& b) {
  // Every name of a pattern has one of a few lengths; for each length both
  // can give, every position must allow a common character.
  const size_t fixedA = a.prefix.size() + a.suffix.size(),
               fixedB = b.prefix.size() + b.suffix.size();
  const size_t lo = std::max(fixedA + shortestDigits(a), fixedB + shortestDigits(b));
  const size_t hi = std::min(fixedA + longestDigits(a), fixedB + longestDigits(b));
  // For "a%d.png" and "a1%d.png" the lengths run from 7 to 15. At 7 the first pattern has two
  // digits and the second has one; the literal '1' fits the first's leading digit, so both can
  // give "a10.png". When lo exceeds hi the loop does not run and the patterns are distinct.
  for (size_t length = lo; length <= hi; ++length) {
    bool agree = true;
    for (size_t i = 0; i < length && agree; ++i)
      agree = slotsAgree(slotAt(a, length, i), slotAt(b, length, i));
    if (agree) return true;
  }
  return false;
}

std::string sharedFileProblem(const std::vector<NamedFile>& files) {
  std::vector<Resolved> resolved;
  // Each entry is resolved once, ahead of the pairs, so a sequence's directory is scanned once and
  // not for each comparison.
  for (const NamedFile& f : files) resolved.push_back(resolve(f));
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (!overlap(resolved[i], resolved[j])) continue;
      // Only the earlier file of a pair is tested for the input role, which is why the input has
      // to come first in the list.
      if (files[i].role == "input")
        return describe(files[j]) + " would overwrite the input " +
               displayPath(files[i].path, false);
      return describe(files[i]) + " and " + describe(files[j]) +
             " are the same file: each output needs a name of its own";
    }
  }
  return "";
}

std::vector<NamedFile> namedFiles(const CliOptions& o) {
  std::vector<NamedFile> files;
  // An input with a raw size is one plain file, so a '%' in its name is not read as a number
  // field.
  if (!o.demo && !o.input.empty()) files.push_back({"input", o.input, o.input == "-", !o.rawSize});
  if (!o.output.empty()) files.push_back({"output", o.output, o.output == "-", true});
  if (o.settings.writeLog) files.push_back({"--log file", o.settings.logPath});
  if (!o.vectorsCsv.empty()) files.push_back({"--vectors-csv file", o.vectorsCsv});
  if (!o.plotPath.empty()) files.push_back({"--plot file", o.plotPath});
  if (!o.vectorsJson.empty()) files.push_back({"--vectors-json file", o.vectorsJson});
  if (!o.statsPath.empty()) files.push_back({"--stats file", o.statsPath});
  if (!o.reportDir.empty()) files.push_back({"--report page", reportPagePath(o.reportDir)});
  if (o.chunk && !piecePathOf(o).empty()) files.push_back({"--piece file", piecePathOf(o)});
  return files;
}

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first existing regular file of an image sequence, in name order, or "".
std::string firstExistingFileOf(const NumberedName& pattern) {
  const size_t slash = pattern.prefix.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : pattern.prefix.substr(0, slash + 1);
  std::error_code ec;
  std::vector<std::string> found;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = dir + it->path().filename().string();
    if (matchesNumberedName(pattern, name) && isRegularFile(name)) found.push_back(name);
  }
  // The order is that of the text, not of the numbers: with "f%d.png", "f10.png" comes before
  // "f2.png".
  return found.empty() ? "" : *std::min_element(found.begin(), found.end());
}

bool stdinIsTerminal() {
#if defined(_WIN32)
  return false;
#else
  return isatty(0) != 0;
#endif
}

}  // namespace

std::vector<std::string> existingOutputs(const std::vector<NamedFile>& files) {
  std::vector<std::string> existing;
  for (const NamedFile& f : files) {
    if (f.role == "input" || f.standardStream) continue;
    NumberedName pattern;
    // A file whose literal name contains the number field wins over the sequence reading, and each
    // entry adds one name at most.
    if (isRegularFile(f.path)) existing.push_back(f.path);
    else if (f.mayBeSequence && parseNumberedName(f.path, pattern))
      if (const std::string first = firstExistingFileOf(pattern); !first.empty())
        existing.push_back(first);
  }
  return existing;
}

// Goes through the existing outputs one at a time and returns only if each may be overwritten. A
// refusal for a later file stops the run even when earlier ones were accepted.
void confirmOverwrites(const std::vector<NamedFile>& files, CliOptions::Overwrite overwrite,
                       bool stdinIsInput) {
  if (overwrite == CliOptions::Overwrite::Always) return;
  for (const std::string& path : existingOutputs(files)) {
    const std::string name = displayPath(path, true);
    if (overwrite == CliOptions::Overwrite::Never)
      throw UsageError("output " + name + " already exists and -n never overwrites: not written");
    // As FFmpeg's tools do: ask only where an answer can come from the user.
    if (stdinIsInput || !stdinIsTerminal())
      throw UsageError("output " + name + " already exists: give -y to overwrite it");
    std::fprintf(stderr, "File %s already exists. Overwrite? [y/N] ", name.c_str());
    std::fflush(stderr);
    char answer[64] = {};
    // Only the first character counts, so an empty line, end of file or a read error means no.
    const bool yes = std::fgets(answer, sizeof answer, stdin) != nullptr &&
                     (answer[0] == 'y' || answer[0] == 'Y');
    if (!yes) throw UsageError("not overwriting " + name + ": stopped before writing anything");
  }
}
