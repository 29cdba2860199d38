// The raw-frame reader, read and mapped: the same frames, the same ends, and a
// mapped file cut short while it is read is an error, not a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "frame_io.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

fs::path scratchFile(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("torvane-raw-test-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d / name;
}

void appendBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string frameBytes(uint32_t seed) {
  const auto f = randomFrame(16, 8, seed);
  return std::string(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(Pixel32));
}

std::string bytesOf(const Frame& f) {
  return std::string(reinterpret_cast<const char*>(f.data()),
                     size_t(f.width) * size_t(f.height) * 4);
}

// Every frame the source gives, and its error at the end ("" when it ended cleanly).
std::vector<std::string> readAll(RawFrameSource& source, std::string& error) {
  std::vector<std::string> frames;
  Frame f;
  while (source.read(f)) frames.push_back(bytesOf(f));
  try {
    source.finish();
  } catch (const ToolError& e) {
    error = e.what();
  }
  return frames;
}

}  // namespace

TEST(RawFrames, MappedGivesWhatReadingGives) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"whole", frameBytes(1) + frameBytes(2) + frameBytes(3)},
      {"ragged", frameBytes(4) + frameBytes(5) + "tail!"},
      {"one", frameBytes(6)},
  };
  for (const Case& c : cases) {
    const fs::path p = scratchFile(std::string(c.name) + ".bgra");
    fs::remove(p);
    appendBytes(p, c.bytes);
    std::string readError, mappedError;
    RawFrameSource read(p.string(), 16, 8);
    const auto expected = readAll(read, readError);
    RawFrameSource mapped(p.string(), 16, 8, true);
    EXPECT_EQ(readAll(mapped, mappedError), expected) << c.name;
    EXPECT_EQ(mappedError, readError) << c.name;
    EXPECT_EQ(expected.size(), c.bytes.size() / 512) << c.name;
  }
}

TEST(RawFrames, MappedReadsFramesWrittenAfterItsStart) {
  const fs::path p = scratchFile("growing.bgra");
  fs::remove(p);
  appendBytes(p, frameBytes(7) + frameBytes(8));
  RawFrameSource source(p.string(), 16, 8, true);
  EXPECT_TRUE(source.framesMapped());
  Frame f;
  ASSERT_TRUE(source.read(f));
  EXPECT_NE(f.mapped, nullptr);  // this system maps the file
  EXPECT_EQ(bytesOf(f), frameBytes(7));
  appendBytes(p, frameBytes(9));
  ASSERT_TRUE(source.read(f));
  EXPECT_EQ(bytesOf(f), frameBytes(8));
  ASSERT_TRUE(source.read(f));
  EXPECT_EQ(bytesOf(f), frameBytes(9));
  // Past the mapped frames the source reads into the frame's own pixels.
  EXPECT_EQ(f.mapped, nullptr);
  EXPECT_FALSE(source.framesMapped());
  EXPECT_FALSE(RawFrameSource(p.string(), 16, 8).framesMapped());
  EXPECT_FALSE(source.read(f));
  EXPECT_NO_THROW(source.finish());
}

TEST(RawFrames, MappedFileCutShortIsAnError) {
  const fs::path p = scratchFile("cut.bgra");
  fs::remove(p);
  std::string bytes;
  for (uint32_t s = 0; s < 12; ++s) bytes += frameBytes(10 + s);  // more than a page
  appendBytes(p, bytes);
  RawFrameSource source(p.string(), 16, 8, true);
  Frame f;
  ASSERT_TRUE(source.read(f));
  Frame last;
  for (int i = 1; i < 12; ++i) ASSERT_TRUE(source.read(last));
  fs::resize_file(p, 0);
  // A frame handed out before the cut reads as zeros where its pages went.
  const std::string cut = bytesOf(last);
  EXPECT_EQ(cut, std::string(cut.size(), '\0'));
  try {
    source.read(f);
    FAIL() << "no error";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("was cut short while it was read"), std::string::npos)
        << e.what();
  }
}
