// A text file the tool writes line by line (the statistics, the JSON vectors):
// each write is flushed whole, and a failure names the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class TextOutput {
 public:
  // what: the file as messages name it ("statistics file").
  TextOutput(const std::string& path, const std::string& what);  // throws ToolError
  ~TextOutput();
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  void write(const std::string& text);       // throws ToolError
  void close();                              // throws ToolError
  uint64_t bytes() const { return bytes_; }  // written whole so far

 private:
  [[noreturn]] void fail() const;
  std::string path_;
  std::string what_;
  FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
};
