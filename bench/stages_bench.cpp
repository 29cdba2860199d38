// Each per-frame stage on one thread, at 768x576 and 1920x1080: the banded
// stage kernels of every level (c: the scalar loops; sse2, avx2).
#include <string>

#include "bench_support.h"
#include "pipeline/colour_planes.h"
#include "pipeline/stage_kernels.h"
#include "render/output_renderer.h"
#include "search/block_search.h"

namespace {

struct Geometry {
  const char* name;
  int32_t w, h;
};
const Geometry kGeometries[] = {{"576p", 768, 576}, {"1080p", 1920, 1080}};

// Registers body once per size and runnable CPU level. The inner lambda copies g and body, because
// the benchmarks run long after this function has returned.
template <typename Body>
void registerStage(const std::string& stage, Body body) {
  for (const Geometry& g : kGeometries) {
    // registerPerLevel appends the level, giving names such as convert/576p/sse2.
    const std::string name = stage + "/" + g.name;
    registerPerLevel(name.c_str(), [g, body](benchmark::State& state, const KernelTable& k) {
      // Built before the timed loop, so allocating the run and processing its two frames are not
      // measured.
      PreparedRun run(g.w, g.h, k);
      for (auto _ : state) {
        body(run, k);
        // Makes the compiler treat the planes as read here, so it cannot drop the stage's stores.
        benchmark::ClobberMemory();
      }
      // Widened to 64 bits before multiplying; one 768x576 iteration counts 442368 pixels.
      state.SetItemsProcessed(state.iterations() * int64_t(g.w) * g.h);  // pixels
    });
  }
}

// Initialising this constant performs the registration, before main starts.
const int kRegistered = [] {
  registerStage("convert", [](PreparedRun& r, const KernelTable& k) {
    k.stages.convertRows(r.frame(), &r.m(), 0, r.h, 1);
    replicateBorderRows(&r.m());
  });
  registerStage("halfPelPlanes", [](PreparedRun& r, const KernelTable& k) {
    RunState& m = r.m();
    const StageKernels& s = k.stages;
    const int32_t pw = m.paddedWidth, ph = m.paddedHeight;
    uint8_t* const* const ref = previousLuma(m);
    s.halfPel8(ref[FullPel], ref[HalfVertical], pw, ph, 0, ph, 1);
    s.halfPel8(ref[FullPel], ref[HalfHorizontal], pw, ph, 0, ph, 0);
    // Filters the HalfVertical plane written by the first call, so it has to come after that one.
    s.halfPel8(ref[HalfVertical], ref[HalfDiagonal], pw, ph, 0, ph, 0);
  });
  registerStage("boxSums", [](PreparedRun& r, const KernelTable& k) {
    RunState& m = r.m();
    uint8_t* const* const ref = previousLuma(m);
    const SearchPlanes planes{
        m.curLuma,
        {ref[FullPel], ref[HalfVertical], ref[HalfHorizontal], ref[HalfDiagonal]},
        m.width,
        m.height,
        m.paddedWidth};
    // An empty RowRunner has no run function, so runRows loops on the calling thread.
    prepareSearchWorkspace(*m.searchWorkspace, planes, k, RowRunner{});
  });
  registerStage("search", [](PreparedRun& r, const KernelTable& k) {
    RunState& m = r.m();
    uint8_t* const* const ref = previousLuma(m);
    // The search mode comes from runEnvironment() through PreparedRun, so timings compare only
    // between processes with the same setting.
    searchBlockMotion(m.curLuma, ref[FullPel], ref[HalfVertical], ref[HalfHorizontal],
                      ref[HalfDiagonal], m.width, m.height, m.vectors, m.searchWorkspace, k,
                      m.config.searchMode, m.config.tieRule, RowRunner{});
  });
  registerStage("compensate", [](PreparedRun& r, const KernelTable& k) {
    k.stages.compensateRows(&r.m(), 0, r.h);
  });
  registerStage("render", [](PreparedRun& r, const KernelTable& k) {
    k.stages.renderRows(r.frame(), &r.m(), Picture::ResidualAfter, 0, r.h);
  });
  // The body ignores its table; the level can reach this stage only through the config.kernels
  // stored by PreparedRun.
  registerStage("keepPrevious", [](PreparedRun& r, const KernelTable&) {
    keepPreviousFrame(r.frame().source, &r.m());
  });
  return 0;
}();

}  // namespace
