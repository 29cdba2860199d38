// torvane-me-option-docs MAN_PAGE BASH_COMPLETION: writes torvane-me's manual
// page and its bash completion from the option table that --help prints, so a
// new option appears in both by itself.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Text for a roff line: backslashes escaped, a leading dot or quote kept
// literal, and '-' as the minus sign wherever it starts a word ("-q",
// "--frames"), so that what is typed renders as it is typed; with `allMinus`
// every '-' is one (option names and values).
std::string roff(const std::string& text, bool allMinus = false) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '-' after another '-' counts too, so both dashes of "--frames" become "\-", while the one
    // in "half-pel" follows a letter and stays a plain hyphen.
    const bool startsWord = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' ||
                            text[i - 1] == '-' || text[i - 1] == '"';
    if (c == '\\') out += "\\e";
    else if (c == '-' && (allMinus || startsWord)) out += "\\-";
    else out += c;
  }
  // roff takes a line that begins with a dot or a single quote as a request; the zero-width \& in
  // front makes it text. The test looks at the start of the whole text, not at later lines within
  // it.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The help's lines as one paragraph.
std::string joined(const char* help) {
  std::string text = help;
  // A line of roff input that starts with a space forces a break and one that starts with a dot is
  // a request, so the help goes out as a single input line that the formatter wraps itself.
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// A heading of the table ("\nPicture:\n" or "\nProgress:\n  text...\n"): its
// title without the colon, and the text after it.
void splitHeading(const std::string& heading, std::string& title, std::string& text) {
  // Leading newlines space the sections in --help and carry no text. A heading made of nothing
  // else leaves both title and text empty.
  size_t start = heading.find_first_not_of('\n');
  title.clear();
  text.clear();
  if (start == std::string::npos) return;
  const size_t end = heading.find('\n', start);
  // For "\nProgress:\n  text\n", start is 1 and end is 10, so the nine characters "Progress:" are
  // taken and the colon is dropped next.
  title = heading.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!title.empty() && title.back() == ':') title.pop_back();
  if (end == std::string::npos) return;
  for (size_t i = end + 1; i < heading.size();) {
    const size_t next = heading.find('\n', i);
    std::string line = heading.substr(i, next == std::string::npos ? std::string::npos : next - i);
    // For a line of spaces alone find_first_not_of returns npos, and erase then clears the whole
    // line, so blank lines add nothing to the text.
    line.erase(0, line.find_first_not_of(' '));
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    if (next == std::string::npos) break;
    i = next + 1;
  }
}

std::string optionsSection() {
  std::string page = ".SH OPTIONS\n";
  bool inSection = false;
  for (const OptionDoc& o : optionDocs()) {
    if (o.heading) {
      std::string title, text;
      splitHeading(o.heading, title, text);
      // A heading without a title still ends the section before it; without a title of its own,
      // the options after it would appear to belong to that section. Before the first titled
      // section there is nothing to end, so none is added.
      if (title.empty() && inSection) title = "Other options";
      if (!title.empty()) {
        page += ".SS \"" + title + "\"\n";
        inSection = true;
      }
      if (!text.empty()) page += ".PP\n" + roff(text) + "\n";
    }
    // .TP takes the next input line as the tag and what follows as the indented body, so name,
    // alias and value must stay on one line, and the newline before the help ends the tag.
    page += ".TP\n\\fB" + roff(o.name, true) + "\\fR";
    // aliasShown decides about the manual alone; bashCompletion offers an alias whether it is
    // shown or not.
    if (o.alias && o.aliasShown) page += ", \\fB" + roff(o.alias, true) + "\\fR";
    if (o.value) page += " \\fI" + roff(o.value, true) + "\\fR";
    page += "\n" + roff(joined(o.help)) + "\n";
  }
  return page +
         ".PP\nAn option's value may also follow an equals sign: \\fB\\-\\-frames=10\\fR.\n"
         "An unknown option is refused with the nearest one named.\n";
}

// torvane-me join's help, after its usage line, as it prints it.
std::string joinSection() {
  const std::string help = joinUsageText();
  // Skips past the first blank line, which the help must therefore contain. .nf keeps its line
  // breaks and column layout, and the help has to end in a newline for .fi to start a line of its
  // own and be read as a request.
  return ".SH JOINING PIECES\n.nf\n" + roff(help.substr(help.find("\n\n") + 2)) + ".fi\n";
}

// The fixed text is already roff, with its escapes written by hand, and does not pass through
// roff(); text from the option table and the join help does. TORVANE_VERSION and
// TORVANE_VIDEO_MODULE_DIR must be string literals, since they are joined to their neighbours at
// compile time.
std::string manPage() {
  std::string page =
      ".\\\" The manual page of torvane-me, written from its option table.\n"
      ".TH TORVANE\\-ME 1 \"\" \"torvane-me " TORVANE_VERSION
      "\" \"User Commands\"\n"
      ".nh\n"
      ".SH NAME\n"
      "torvane-me \\- show how well block motion estimation works on a video\n"
      ".SH SYNOPSIS\n"
      ".B torvane-me\n"
      "[\\fIoptions\\fR] \\fIINPUT\\fR [\\fIOUTPUT\\fR]\n"
      ".br\n"
      ".B torvane-me\n"
      "[\\fIoptions\\fR] \\fB\\-\\-demo\\fR [\\fIOUTPUT\\fR]\n"
      ".br\n"
      ".B torvane-me join\n"
      "[\\fIoptions\\fR] [\\fIOUTPUT\\fR] \\fB\\-\\-from\\fR \\fIPIECE\\fR...\n"
      ".SH DESCRIPTION\n"
      "\\fBtorvane-me\\fR runs the Torvane Motion Estimation filter on every frame of\n"
      "\\fIINPUT\\fR: an exhaustive half-pel block motion search against the previous\n"
      "frame (16\\(mu16 blocks, offsets \\-32 to +31; badly matched blocks split into\n"
      "8\\(mu8 quarters), the motion-compensated prediction, and the chosen picture\n"
      "written to \\fIOUTPUT\\fR. Per-frame statistics go to a CSV log, every\n"
      "block's vector to a vectors CSV and a chart to an SVG file.\n"
      ".PP\n"
      "\\fIINPUT\\fR is any video the FFmpeg libraries decode, an image sequence such as\n"
      "\\fIframes/%05d.png\\fR, or raw frames with \\fB\\-\\-raw\\fR. Without\n"
      "\\fIOUTPUT\\fR only the statistics are written.\n"
      "\\fIOUTPUT\\fR is chosen by its name:\n"
      ".TP\n\\fINAME\\fB.mkv\\fR\nFFV1 in bgr0, lossless.\n"
      ".TP\n\\fINAME\\fB.mp4\\fR, \\fB.mov\\fR, \\fB.ts\\fR\nH.264 (libx264, CRF 18).\n"
      ".TP\n\\fINAME\\fB.avi\\fR, \\fB.nut\\fR\nMPEG-4 part 2 at a fixed quantiser of 2.\n"
      ".TP\n\\fINAME\\fB.y4m\\fR\nuncompressed yuv444p.\n"
      ".TP\n\\fINAME\\fB.webm\\fR\nVP9 (CRF 18).\n"
      ".TP\n\\fIDIR\\fB/%05d.png\\fR\none lossless PNG per frame, numbered from 1.\n"
      ".TP\n\\fINAME\\fB.bgra\\fR, \\fB\\-\\fR, or a name no container claims\n"
      "raw frames in the \\fB\\-\\-raw\\fR layout.\n"
      ".PP\n"
      "No output overwrites the input or another output.\n" +
      optionsSection() + joinSection() +
      ".SH ENVIRONMENT\n"
      ".TP\n\\fBTORVANE_CPU\\fR=\\fBc\\fR|\\fBsse2\\fR|\\fBavx2\\fR\n"
      "caps the kernel level (\\fBtorvane-me \\-\\-version\\fR shows the level a run\n"
      "uses). The output is the same at every level.\n"
      ".TP\n\\fBTORVANE_SEARCH\\fR=\\fBreference\\fR|\\fBexhaustive\\fR|\\fBdense\\fR\n"
      "another form of the search, for comparison; the output is the same.\n"
      ".TP\n\\fBTORVANE_STAGE_TIMES\\fR=\\fB1\\fR\n"
      "prints the time of each stage per frame on stderr at exit.\n"
      ".TP\n\\fBTORVANE_AV_LOG\\fR=\\fB1\\fR\n"
      "lets the FFmpeg libraries' own messages through to stderr.\n"
      ".SH EXIT STATUS\n"
      "0 on success, 1 on an error, 2 on a command line that cannot be run, and 128\n"
      "plus the signal's number when SIGINT, SIGTERM or SIGHUP stopped the run (every\n"
      "output is then finished for the frames done).\n"
      ".SH FILES\n"
      ".TP\n\\fIPREFIX\\fB/" TORVANE_VIDEO_MODULE_DIR
      "/torvane-me-video.so\\fR\n"
      "the part of the tool that uses the FFmpeg libraries, loaded only when a video\n"
      "file or image sequence is read or written.\n"
      ".SH EXAMPLES\n"
      "Run on the built-in clip and write a lossless video:\n"
      ".PP\n.RS\n.EX\ntorvane-me \\-\\-demo \\-\\-vectors demo.mkv\n.EE\n.RE\n"
      ".PP\n"
      "Chart and log a clip without writing pictures:\n"
      ".PP\n.RS\n.EX\n"
      "torvane-me \\-\\-log stats.csv \\-\\-plot chart.svg clip.avi\n"
      ".EE\n.RE\n"
      ".SH COPYRIGHT\n"
      "torvane-me is free software under the GNU General Public License, version 2 or\n"
      "(at your option) any later version; there is NO WARRANTY.\n"
      ".SH SEE ALSO\n"
      ".BR ffmpeg (1),\n"
      ".BR ffprobe (1)\n";
  return page;
}

// Single-quoted for bash.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The values an option takes, where they are a fixed set the completion offers.
std::string choices(const std::string& name) {
  // The words are separated by spaces because compgen -W splits its list there. An empty result
  // tells bashCompletion that the option has no fixed set.
  if (name == "--show")
    return "residual-after residual-before compensated source flow error mosaic";
  if (name == "--ties") return std::string(kTieRuleNames[0]) + " " + kTieRuleNames[1];
  return "";
}

// The options of torvane-me join (join.cpp).
constexpr char kJoinWords[] =
    "--log --vectors-csv --vectors-json --stats --plot --from -y --overwrite -n --no-overwrite "
    "-q --quiet -h --help";

// Sorts the options by what may follow them, then writes a bash function that looks at the
// previous word first. If that is an option taking a value, its case arm completes the value and
// returns; otherwise the current word is completed as an option or a file name.
std::string bashCompletion() {
  std::string words, fileOptions, dirOptions, valueOptions, choiceCases;
  for (const OptionDoc& o : optionDocs()) {
    words += std::string(words.empty() ? "" : " ") + o.name;
    if (o.alias) words += std::string(" ") + o.alias;
    // An option without a value needs no case arm: the word after it is completed like any other.
    if (!o.value) continue;
    const std::string value = o.value;
    const std::string choice = choices(o.name);
    // A fixed set goes before the kind of value. After that, a placeholder that merely begins with
    // FILE gets file names, DIR must match exactly, and whatever remains, such as a number, goes
    // to valueOptions.
    if (!choice.empty())
      choiceCases += "    " + std::string(o.name) + ") COMPREPLY=($(compgen -W " + quoted(choice) +
                     " -- \"$cur\")); return ;;\n";
    else if (value.compare(0, 4, "FILE") == 0)
      fileOptions += std::string(fileOptions.empty() ? "" : "|") + o.name;
    else if (value == "DIR") dirOptions += std::string(dirOptions.empty() ? "" : "|") + o.name;
    else valueOptions += std::string(valueOptions.empty() ? "" : "|") + o.name;
  }
  std::string script =
      "# bash completion for torvane-me, written from its option table.\n"
      "_torvane_me()\n"
      "{\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      // torvane-me join takes options of its own, and files (the pieces').
      "  if [[ ${COMP_WORDS[1]} == join ]] && (( COMP_CWORD > 1 )); then\n"
      "    if [[ $cur == -* ]]; then\n"
      "      COMPREPLY=($(compgen -W " +
      quoted(kJoinWords) +
      " -- \"$cur\"; true))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -f -- \"$cur\"; true))\n"
      "    fi\n"
      "    return\n"
      "  fi\n"
      "  case $prev in\n" +
      choiceCases;
  // Each group is a list of names joined by '|' that forms one case pattern. An empty group is
  // left out, as a pattern with nothing before its ')' would be a syntax error in the script.
  if (!fileOptions.empty())
    script += "    " + fileOptions + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  if (!dirOptions.empty())
    script += "    " + dirOptions + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  // This arm returns with COMPREPLY still empty, so nothing is suggested where a free value is
  // expected, rather than file names that would not fit.
  if (!valueOptions.empty()) script += "    " + valueOptions + ") return ;;\n";
  // compgen fails when nothing matches; the closing true gives the substitution a status of 0 all
  // the same. The word join is offered at position 1 alone, where torvane-me recognises it.
  script +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W " +
      quoted(words) +
      " -- \"$cur\"; true))\n"
      "  elif (( COMP_CWORD == 1 )); then\n"
      "    COMPREPLY=($(compgen -W join -- \"$cur\"; compgen -f -- \"$cur\"; true))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"; true))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _torvane_me torvane-me\n";
  return script;
}

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered text, so a full disk may show up only here; the stream is tested
  // afterwards to catch a failed open, write or flush alike.
  out.close();
  if (!out) std::fprintf(stderr, "torvane-me-option-docs: cannot write %s\n", path);
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torvane-me-option-docs MAN_PAGE BASH_COMPLETION\n");
    return 2;
  }
  // The && stops at the first failure: if the manual page cannot be written, the completion file
  // is not touched, and the status is 1.
  return writeFile(argv[1], manPage()) && writeFile(argv[2], bashCompletion()) ? 0 : 1;
}
