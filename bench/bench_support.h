// Shared set-up of the benchmarks: CPU levels and a filter run with real planes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "host/run_environment.h"
#include "pipeline/kernel_table.h"

// Registers fn once per CPU level this machine has, as name/c, name/sse2, ...
template <typename Fn>
void registerPerLevel(const char* name, Fn fn) {
  for (CpuLevel l : runnableCpuLevels()) {
    const std::string full = std::string(name) + "/" + cpuLevelName(l);
    benchmark::RegisterBenchmark(full.c_str(),
                                 [fn, l](benchmark::State& state) { fn(state, kernelTable(l)); });
  }
}

// A smooth moving texture with a little noise: frame n of a w x h clip.
inline std::vector<Pixel32> syntheticFrame(int32_t w, int32_t h, int n) {
  std::vector<Pixel32> p(size_t(w) * h);
  std::mt19937 rng{uint32_t(n)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = x + 2 * n, sy = y + n;
      const uint32_t base = uint32_t((sx * 7 + sy * 3) / 5 + ((sx / 23 + sy / 17) % 2) * 90) & 0xFF;
      const uint32_t v = (base + rng() % 6) & 0xFF;
      p[size_t(y) * w + x] = (v << 16) | (((v * 3) & 0xFF) << 8) | ((255 - v) & 0xFF);
    }
  return p;
}

// An engine run at one level that has processed two frames, so every plane
// holds data (the search mode TORVANE_SEARCH names, the default picture).
struct PreparedRun {
  int32_t w, h;
  RunState run{};
  std::vector<Pixel32> src, dst;

  PreparedRun(int32_t width, int32_t height, const KernelTable& kernels) : w(width), h(height) {
    RunConfig config{};
    config.picture = Picture::ResidualAfter;
    config.kernels = &kernels;
    config.searchMode = runEnvironment().search;
    startRun(&run, w, h, config);
    dst.resize(size_t(w) * h);
    for (int n = 0; n < 2; ++n) {
      src = syntheticFrame(w, h, n);
      processFrame(&run, frame(), n);
    }
  }
  ~PreparedRun() { endRun(&run); }
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;
  FrameViews frame() {
    return FrameViews{ConstPixelView{src.data(), ptrdiff_t(w) * 4, w, h},
                      PixelView{dst.data(), ptrdiff_t(w) * 4, w, h}};
  }
  RunState& m() { return run; }
};
