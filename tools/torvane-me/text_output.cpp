/*
 * Wraps a C stdio file so that a failed open, write or explicit close throws a ToolError with the
 * errno text, while the destructor closes silently.
 */
#include "text_output.h"

#include <cerrno>
#include <cstring>

#include "frame_io.h"

TextOutput::TextOutput(const std::string& path, const std::string& what)
    : path_(path), what_(what) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr)
    throw ToolError("cannot create " + what_ + " " + displayPath(path_, true) + ": " +
                    std::strerror(errno));
}

TextOutput::~TextOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

void TextOutput::fail() const {
  throw ToolError("cannot write " + what_ + " " + displayPath(path_, true) + ": " +
                  std::strerror(errno));
}

void TextOutput::write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    fail();
  // Reached only after a successful flush, so a partly written text is never counted.
  bytes_ += text.size();
}

void TextOutput::close() {
  if (file_ == nullptr) return;
  const bool failed = std::fclose(file_) != 0;
  // Cleared before fail() can throw, so the destructor never closes the stream twice.
  file_ = nullptr;
  if (failed) fail();
}
