// The search kernels at every CPU level.
#include <random>
#include <vector>

#include "bench_support.h"
#include "search/search_kernels.h"

namespace {

// Times single search kernels on pseudo-random data, away from the rest of the filter.
// Initialising kRegistered registers the benchmarks before main runs, and registerPerLevel repeats
// each one, except the boxSums reference, for the CPU levels this machine has. Inputs are built
// ahead of the timed loop, so their cost stays out of the results. The generator restarts from
// seed 1 on each call, so runs are repeatable and buffers of equal length hold equal bytes.
std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& x : v) x = uint8_t(rng());
  return v;
}

const int kRegistered = [] {
  registerPerLevel("sad16x16", [](benchmark::State& state, const KernelTable& k) {
    const auto a = randomBytes(864 * 32), b = randomBytes(864 * 32);
    int i = 0;
    for (auto _ : state) {
      // Both buffers hold the same bytes, so the offsets advance at different rates: i = 5 gives 5
      // and 35. The masks vary the alignment and keep 16 rows inside the 32 allocated.
      benchmark::DoNotOptimize(k.sad16x16(a.data() + (i & 31), b.data() + ((i * 7) & 63), 864));
      ++i;
    }
    state.SetItemsProcessed(state.iterations());
  });
  registerPerLevel("sad8x8", [](benchmark::State& state, const KernelTable& k) {
    const auto a = randomBytes(864 * 32), b = randomBytes(864 * 32);
    int i = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(k.sad8x8(a.data() + (i & 31), b.data() + ((i * 7) & 63), 864));
      ++i;
    }
    state.SetItemsProcessed(state.iterations());
  });
  registerPerLevel("boundMask64", [](benchmark::State& state, const KernelTable& k) {
    std::vector<uint16_t> sums(864 * 20);
    std::mt19937 rng(2);
    // 16320 = 64 * 255 is the largest sum 8x8 bytes can have, hence the modulus 16321.
    for (auto& s : sums) s = uint16_t(rng() % 16321);
    // The four 8x8 quarters of a 16x16 block, as distances in a plane 864 samples wide.
    const intptr_t offsets[4] = {0, 8, 8 * 864, 8 * 864 + 8};
    const uint16_t targets[4] = {8000, 8100, 7900, 8050};
    uint16_t bounds[64];
    int i = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          k.boundMask64(sums.data() + (i & 255), offsets, targets, 900, bounds));
      ++i;
    }
    state.SetItemsProcessed(state.iterations() * 64);  // candidates
  });
  // One block's whole scan with its quarters, on random planes.
  registerPerLevel("denseScan", [](benchmark::State& state, const KernelTable& k) {
    const int32_t stride = 864;
    const auto cur = randomBytes(size_t(stride) * 112);
    const std::vector<uint8_t> planes[4] = {
        randomBytes(size_t(stride) * 112), randomBytes(size_t(stride) * 112),
        randomBytes(size_t(stride) * 112), randomBytes(size_t(stride) * 112)};
    // Row 48 of 112 leaves 48 rows above the 16-row block and 48 below it, so a scan can step to
    // negative offsets and stay inside the plane.
    const intptr_t offset = 48 * stride + 48;
    const uint8_t* refs[4] = {planes[0].data() + offset, planes[1].data() + offset,
                              planes[2].data() + offset, planes[3].data() + offset};
    DenseMinima minima;
    for (auto _ : state) {
      k.denseScan(cur.data() + offset, refs, stride, minima);
      benchmark::DoNotOptimize(minima);
    }
    state.SetItemsProcessed(state.iterations() * 16384);  // candidates
  });
  registerPerLevel("boxSums/1080p-plane", [](benchmark::State& state, const KernelTable& k) {
    // 96 is the 48-sample border on both sides, giving 2016 x 1176 samples.
    const int32_t pw = 1920 + 96, ph = 1080 + 96;
    const auto plane = randomBytes(size_t(pw) * ph);
    std::vector<uint16_t> s4(plane.size()), s8(plane.size());
    for (auto _ : state) {
      k.boxSums(plane.data(), pw, ph, 0, ph, s4.data(), s8.data());
      benchmark::ClobberMemory();
    }
  });
  // Registered directly because the reference takes no kernel table.
  benchmark::RegisterBenchmark("boxSums/1080p-plane/reference", [](benchmark::State& state) {
    const int32_t pw = 1920 + 96, ph = 1080 + 96;
    const auto plane = randomBytes(size_t(pw) * ph);
    std::vector<uint16_t> s4(plane.size()), s8(plane.size());
    for (auto _ : state) {
      boxSumsReference(plane.data(), pw, ph, 0, ph, s4.data(), s8.data());
      benchmark::ClobberMemory();
    }
  })->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
