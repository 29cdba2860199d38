// What the tool prints on an error stays one line whatever the arguments hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "options.h"

namespace fs = std::filesystem;

TEST(ToolMessages, ControlCharactersAreEscaped) {
  EXPECT_EQ(printableLine("unknown picture 'a\nb\r\t\x01\x7f' for --show"),
            "unknown picture 'a\\nb\\r\\t\\x01\\x7f' for --show");
  // The two bytes 0xC3 0xA9 are é in UTF-8; both lie above 0x7F and must not be taken for control
  // characters.
  EXPECT_EQ(printableLine("caf\xc3\xa9 stays"), "caf\xc3\xa9 stays");
}

TEST(ToolMessages, ANewlineInAFileNameGivesOneLineOnStderr) {
  // The process id keeps test processes that run at once out of each other's directory.
  const fs::path dir =
      fs::temp_directory_path() / ("torvane-messages-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path err = dir / "stderr.txt";
  // The input file "no\nsuch.raw" does not exist.
  const std::string cmd = std::string(TORVANE_ME_BINARY) +
                          " --raw 4x4 \"$(printf 'no\\nsuch.raw')\" 2>" + err.string() +
                          " >/dev/null";
  // The shell's printf makes a real newline, and command substitution strips only trailing ones,
  // so it reaches the tool inside the name.
  const int rc = std::system(cmd.c_str());
  // system() returns a wait status, which holds an exit code only if the shell exited normally.
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_NE(WEXITSTATUS(rc), 0);
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_EQ(text, "torvane-me: cannot open input 'no\\nsuch.raw': No such file or directory\n");
  fs::remove_all(dir);
}
