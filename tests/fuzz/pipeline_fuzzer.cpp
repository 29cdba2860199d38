// The whole filter on fuzzer-chosen runs: frames of random geometry and content,
// several frames a run, settings changed between frames as the dialog may,
// restarts with a new size, some frames run on worker threads and some with
// the nearest tie rule (the tool's --ties nearest) in both instances. Every
// frame's output, vectors and log must equal those of a second instance driven
// through the oracle (tests/oracle: the plain whole-frame stages with the plain
// exhaustive search), and no buffer may be read or written outside its bounds
// (AddressSanitizer).
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter_host.h"
#include "log/motion_log.h"
#include "oracle/plain_instance.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"
#include "base/worker_pool.h"

namespace {

// The fuzzer's own working directory; each input runs in a private one (below).
int gStartDir = -1;

[[noreturn]] void mismatch(const std::string& what) {
  std::fprintf(stderr, "pipeline_fuzzer: %s\n", what.c_str());
  if (gStartDir >= 0 && fchdir(gStartDir) != 0) std::perror("pipeline_fuzzer");
  std::abort();
}

// Each frame runs under its own kernel table: the best this CPU has for the
// product instance, the scalar one for the reference.
CpuLevel gBestLevel = CpuLevel::C;
// Worker threads for the product's frames that the input asks to run threaded,
// as torvane-me --threads runs them.
WorkerPool* gPool = nullptr;

// The log's running totals are shared by the module; each instance keeps its own
// pair here so that the two logs can be compared.
struct Totals {
  double error = 0, length = 0;
  void enter() const { setLogTotals(error, length); }
  void leave() {
    error = totalAverageError();
    length = totalAverageLength();
  }
};

std::string readFile(const char* path, bool& exists) {
  FILE* f = std::fopen(path, "rb");
  exists = f != nullptr;
  std::string bytes;
  if (f == nullptr) return bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

// Each input runs in a private directory: random log names land there and are
// removed after the input. (A crash inside the filter leaves libFuzzer in that
// directory, so give -artifact_prefix as an absolute path; run-fuzzers does.)
void clearWorkDirectory() {
  DIR* d = opendir(".");
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlink(e->d_name);
  }
  closedir(d);
}

constexpr char kProductLog[] = "product.csv";
constexpr char kReferenceLog[] = "reference.csv";

int32_t pickDimension(FuzzedDataProvider& in) {
  static const int32_t kEdges[] = {1, 2, 3, 15, 16, 17};
  const uint8_t b = in.ConsumeIntegral<uint8_t>();
  if (b < 128) return kEdges[b % 6];
  if (b < 240) return 1 + b % 40;
  return 1 + in.ConsumeIntegralInRange<int32_t>(0, 79);
}

struct Settings {
  uint8_t showVectors = 0, after = 1, before = 0, compensated = 0, drawNothing = 0, source = 0,
          rgb = 0;
  bool writeLog = false;
  enum class LogTarget { Compared, RandomName, Empty, Directory, MissingDirectory, DiskFull };
  LogTarget target = LogTarget::Compared;
  char randomName[kLogPathSize] = {};
};

// The changes the dialog can make between two frames: the picture (one radio
// group), three check boxes, logging on or off and the file name.
void changeSettings(FuzzedDataProvider& in, Settings& s) {
  const uint8_t what = in.ConsumeIntegral<uint8_t>();
  if (what & 1) {
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    if (mode < 224) {
      s.after = mode % 4 == 0, s.before = mode % 4 == 1, s.compensated = mode % 4 == 2,
      s.source = mode % 4 == 3;
    } else {  // a record whose flags were written some other way: any combination
      s.after = mode & 1, s.before = (mode >> 1) & 1, s.compensated = (mode >> 2) & 1,
      s.source = (mode >> 3) & 1;
    }
  }
  if (what & 2) s.showVectors ^= 1;
  if (what & 4) s.drawNothing ^= 1;
  if (what & 8) s.rgb ^= 1;
  if (what & 16) s.writeLog = !s.writeLog;
  if (what & 32) {
    const uint8_t t = in.ConsumeIntegral<uint8_t>();
    using T = Settings::LogTarget;
    static const T kTargets[] = {T::Compared,   T::Compared,         T::Compared,
                                 T::RandomName, T::RandomName,       T::Empty,
                                 T::Directory,  T::MissingDirectory, T::DiskFull};
    s.target = kTargets[t % (sizeof kTargets / sizeof kTargets[0])];
    if (s.target == T::RandomName) {
      // Up to the whole field, with or without a terminating NUL. A slash would
      // leave the work directory, so it becomes an underscore.
      std::memset(s.randomName, 0, sizeof s.randomName);
      const std::vector<uint8_t> bytes =
          in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kLogPathSize));
      for (size_t i = 0; i < bytes.size(); ++i)
        s.randomName[i] = bytes[i] == '/' ? '_' : char(bytes[i]);
      if (std::strncmp(s.randomName, kProductLog, kLogPathSize) == 0 ||
          std::strncmp(s.randomName, kReferenceLog, kLogPathSize) == 0)
        s.randomName[0] = 'x';
    }
  }
}

void setLogPath(MotionFilterData& m, const char* name) {
  std::memset(m.logPath, 0, sizeof m.logPath);
  std::strncpy(m.logPath, name, sizeof m.logPath - 1);
}

// Both instances log to the same kind of place, so that their writes succeed or
// fail alike and their running totals stay equal; only the comparable log has a
// file of its own for each.
void applySettings(const Settings& s, MotionFilterData& product, MotionFilterData& reference) {
  using T = Settings::LogTarget;
  for (MotionFilterData* m : {&product, &reference}) {
    m->showVectors = s.showVectors;
    m->showResidualAfter = s.after;
    m->showResidualBefore = s.before;
    m->showCompensated = s.compensated;
    m->drawNothing = s.drawNothing;
    m->showSource = s.source;
    m->rgbArithmetic = s.rgb;
    m->writeLog = s.writeLog;
    switch (s.target) {
      case T::Compared: setLogPath(*m, m == &product ? kProductLog : kReferenceLog); break;
      case T::RandomName: std::memcpy(m->logPath, s.randomName, kLogPathSize); break;
      case T::Empty: setLogPath(*m, ""); break;
      case T::Directory: setLogPath(*m, "."); break;
      case T::MissingDirectory: setLogPath(*m, "missing/log.csv"); break;
      case T::DiskFull: setLogPath(*m, "/dev/full"); break;
    }
  }
}

// The next source frame: random words, a moved copy of the previous frame, a
// flat colour, the input's own bytes, a smooth picture, or the previous frame
// with every 8x8 cell moved its own way (blocks whose quarters split).
std::vector<Pixel32> makeFrame(FuzzedDataProvider& in, int32_t w, int32_t h,
                               const std::vector<Pixel32>& previous) {
  const size_t n = size_t(w) * size_t(h);
  std::vector<Pixel32> f(n);
  const uint8_t kind = in.ConsumeIntegral<uint8_t>() % 6;
  std::mt19937 rng(in.ConsumeIntegral<uint32_t>());
  if (kind == 1 && previous.size() == n) {
    const int dx = in.ConsumeIntegralInRange<int>(-9, 9),
              dy = in.ConsumeIntegralInRange<int>(-9, 9);
    const uint32_t noiseMask = in.ConsumeIntegral<uint8_t>() & 0x07;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = std::min(std::max(x - dx, 0), w - 1);
        const int32_t sy = std::min(std::max(y - dy, 0), h - 1);
        f[size_t(y) * w + x] = previous[size_t(sy) * w + sx] ^ (rng() & (noiseMask * 0x010101u));
      }
  } else if (kind == 5 && previous.size() == n) {
    const int32_t cellsX = (w + 7) / 8, cellsY = (h + 7) / 8;
    std::vector<int> moves(size_t(cellsX) * cellsY * 2);
    for (auto& m : moves) m = int(rng() % 13) - 6;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t cell = size_t(y / 8) * cellsX + size_t(x / 8);
        const int32_t sx = std::min(std::max(x - moves[2 * cell], 0), w - 1);
        const int32_t sy = std::min(std::max(y - moves[2 * cell + 1], 0), h - 1);
        f[size_t(y) * w + x] = previous[size_t(sy) * w + sx];
      }
  } else if (kind == 2) {
    const Pixel32 c = in.ConsumeIntegral<uint32_t>();
    for (auto& p : f) p = c;
  } else if (kind == 3) {
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n * 4);
    if (!bytes.empty()) std::memcpy(f.data(), bytes.data(), bytes.size());
  } else if (kind == 4) {  // a smooth picture with a square in it
    const int32_t sx = int32_t(rng() % 64), sy = int32_t(rng() % 64);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inSquare = x >= sx && x < sx + 12 && y >= sy && y < sy + 12;
        const uint32_t v = inSquare ? 230 : uint32_t(3 * x + 2 * y) & 0xFF;
        f[size_t(y) * w + x] = v << 16 | (255 - v) << 8 | (v / 2);
      }
  } else {
    for (auto& p : f) p = rng();
  }
  return f;
}

void compareVectors(const MotionFilterData& a, const MotionFilterData& b, const std::string& at) {
  const int32_t count = a.run.blockRows * a.run.blockCols;
  auto same = [](const BlockVector& x, const BlockVector& y) {
    return x.dx == y.dx && x.dy == y.dy && x.kind == y.kind && x.error == y.error &&
           x.split == y.split;
  };
  for (int32_t i = 0; i < count; ++i) {
    const BlockVector &x = a.run.vectors[i], &y = b.run.vectors[i];
    bool ok = same(x, y);
    if (ok && x.split)
      for (int k = 0; k < 4; ++k) ok = ok && same(*x.sub[k], *y.sub[k]);
    if (!ok) mismatch("block " + std::to_string(i) + " differs from the reference " + at);
  }
}

}  // namespace

static char gWorkDir[] = "/tmp/torvane-pipeline-fuzz.XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gStartDir = open(".", O_RDONLY | O_DIRECTORY);
  if (gStartDir < 0 || mkdtemp(gWorkDir) == nullptr) {
    std::perror("pipeline_fuzzer: work directory");
    std::abort();
  }
  std::atexit([] { rmdir(gWorkDir); });
  gBestLevel = detectCpuLevel();
  gPool = new WorkerPool(3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (chdir(gWorkDir) != 0) mismatch("cannot enter the work directory");
  FuzzedDataProvider in(data, size);
  constexpr int kMaxFrames = 6;
  {
    FilterHost product;
    PlainInstance reference(PlainInstance::Search::Reference);
    Totals productTotals, referenceTotals;
    Settings settings;
    int32_t w = pickDimension(in), h = pickDimension(in);
    product.start(w, h);
    reference.start(w, h);
    std::vector<Pixel32> previous;
    for (int frame = 0; frame < kMaxFrames && in.remaining_bytes() > 0; ++frame) {
      const uint8_t op = in.ConsumeIntegral<uint8_t>();
      if (op % 8 == 7) {  // the host ends the run and starts another, maybe of a new size
        if (op & 8) w = pickDimension(in), h = pickDimension(in);
        product.end();
        reference.end();
        product.start(w, h);
        reference.start(w, h);
      }
      if (op & 16) changeSettings(in, settings);
      applySettings(settings, product.record(), reference.record());

      const std::vector<Pixel32> src = makeFrame(in, w, h, previous);
      // Different leftovers in the two outputs: a pixel left unwritten shows.
      std::vector<Pixel32> outProduct(src.size(), 0xA5A5A5A5u),
          outReference(src.size(), 0x5A5A5A5Au);
      const int32_t sourceFrame = in.ConsumeIntegralInRange<int32_t>(0, 1 << 20);

      product.record().run.config.kernels = &kernelTable(gBestLevel);
      product.record().run.config.runner = op & 32 ? gPool->rowRunner() : RowRunner{};
      const TieRule ties = op & 64 ? TieRule::Nearest : TieRule::First;
      product.record().run.config.tieRule = ties;
      reference.record().run.config.tieRule = ties;
      productTotals.enter();
      product.run(src.data(), outProduct.data(), sourceFrame);
      productTotals.leave();
      referenceTotals.enter();
      if (!hasRunBuffers(&reference.record())) mismatch("the reference instance has no buffers");
      reference.run(src.data(), outReference.data(), sourceFrame);
      referenceTotals.leave();

      const std::string at = "in frame " + std::to_string(frame) + " of " + std::to_string(w) +
                             "x" + std::to_string(h);
      if (!product.hasRunBuffers()) mismatch("the product instance lost its buffers " + at);
      if (product.record().run.frameCount != reference.record().run.frameCount)
        mismatch("frame counts differ " + at);
      compareVectors(product.record(), reference.record(), at);
      for (size_t i = 0; i < src.size(); ++i)
        if (outProduct[i] != outReference[i])
          mismatch("output pixel " + std::to_string(i) + " differs from the reference " + at);
      bool productExists = false, referenceExists = false;
      const std::string productLog = readFile(kProductLog, productExists);
      const std::string referenceLog = readFile(kReferenceLog, referenceExists);
      if (productExists != referenceExists || productLog != referenceLog)
        mismatch("the log differs from the reference's " + at);
      if (product.summaryText().size() > size_t(kLogPathSize - 1 + 10))
        mismatch("the summary text is too long " + at);
      previous = src;
    }
  }
  clearWorkDirectory();
  if (fchdir(gStartDir) != 0) mismatch("cannot return to the starting directory");
  return 0;
}
