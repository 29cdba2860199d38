// The manual page and the bash completion that the build writes from the
// option table: as man renders the page and as bash runs the completion.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

fs::path workDir() {
  fs::path d = fs::temp_directory_path() /
               ("torvane-option-docs-test-" + std::to_string(::getpid())) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(d);
  return d;
}

struct Shell {
  int status;
  std::string out, err;
};

// The command run by bash in the test's own directory.
Shell shell(const std::string& command) {
  const fs::path dir = workDir();
  std::ofstream(dir / "command.sh") << command << "\n";
  const std::string cmd = "cd '" + dir.string() + "' && bash command.sh >out.txt 2>err.txt";
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out.txt"), slurp(dir / "err.txt")};
}

TEST(ManPage, RendersWithoutWarningsAndListsEveryOption) {
  ASSERT_TRUE(fs::exists(TORVANE_MAN_PAGE));
  // As a terminal shows it, in plain ASCII so that "\-" reads as "-".
  const Shell r =
      shell(std::string("LC_ALL=C MANWIDTH=100 man --warnings=all -l '") + TORVANE_MAN_PAGE + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& label : optionLabels())
    EXPECT_NE(r.out.find(label), std::string::npos) << label << " is not in the manual page";
  // The sections the table's headings open, in the help's order.
  size_t at = r.out.find("OPTIONS");
  for (const char* section : {"Input and output", "Picture", "Statistics", "Speed"}) {
    const size_t next = r.out.find("   " + std::string(section) + "\n", at);
    EXPECT_NE(next, std::string::npos) << section;
    if (next != std::string::npos) at = next;
  }
}

TEST(BashCompletion, OffersOptionsValuesAndFiles) {
  std::string everyName;
  for (const OptionDoc& o : optionDocs())
    everyName += std::string(o.name) + "\n" + (o.alias ? std::string(o.alias) + "\n" : "");
  const struct {
    const char* words;  // COMP_WORDS; the last is the word completed
    std::string expected;
  } cases[] = {
      {"torvane-me --sh", "--show\n"},
      {"torvane-me --vectors-", "--vectors-csv\n--vectors-json\n"},
      {"torvane-me -", everyName},
      {"torvane-me --show ''",
       "residual-after\nresidual-before\ncompensated\nsource\nflow\nerror\nmosaic\n"},
      {"torvane-me --show res", "residual-after\nresidual-before\n"},
      {"torvane-me --ties ''", "first\nnearest\n"},
      {"torvane-me --log cl", "clip.avi\n"},
      {"torvane-me --plot ''", "clip.avi\n"},
      {"torvane-me --report ../rdir/r", "../rdir/reports\n"},  // directories only
      {"torvane-me --frames ''", ""},                          // a number: nothing to offer
      {"torvane-me --demo cl", "clip.avi\n"},
      {"torvane-me jo", "join\n"},  // the subcommand, as the first word
      {"torvane-me -q jo", ""},     // not after an option
      {"torvane-me join --fr", "--from\n"},
      {"torvane-me join --sh", ""},  // join's own options only
      {"torvane-me join --from cl", "clip.avi\n"},
  };
  for (const auto& c : cases) {
    const Shell r = shell(std::string("mkdir -p files rdir/reports && touch rdir/results.csv && cd "
                                      "files && touch clip.avi && source '") +
                          TORVANE_BASH_COMPLETION + "' && COMP_WORDS=(" + c.words +
                          ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _torvane_me && "
                          "{ [ ${#COMPREPLY[@]} = 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"; } "
                          "&& complete -p torvane-me >&2");
    ASSERT_EQ(r.status, 0) << c.words << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.words;
    EXPECT_EQ(r.err, "complete -o filenames -F _torvane_me torvane-me\n") << c.words;
  }
}

}  // namespace
