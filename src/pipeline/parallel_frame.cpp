// A frame's stages in bands of rows, run in parallel through the run's
// block-row runner (one after another with the null one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pipeline/colour_planes.h"
#include "pipeline/frame_stages.h"
#include "pipeline/stage_kernels.h"
#include "render/output_renderer.h"
#include "render/vector_overlay.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"

namespace {

// Calls body(y0, y1) for bands of bandRows rows covering [0, rows), in parallel.
// With a second stage, the bands of both run in one job: they must not depend
// on each other. Their tasks are interleaved in proportion, so that the tasks
// of neighbouring rows of both stages are neighbours in the job (and the runner
// keeps neighbouring tasks on one thread).
struct NoStage {
  void operator()(int32_t, int32_t) const {}
};
template <typename F, typename G = NoStage>
void forBands(const RowRunner& runner, int32_t rows, int32_t bandRows, const F& body,
              int32_t rows2 = 0, int32_t bandRows2 = 1, const G& body2 = G{}) {
  struct Ctx {
    const F* body;
    const G* body2;
    int32_t rows, bandRows, rows2, bandRows2;
    int64_t bands2, tasks;
  } ctx{&body, &body2, rows, bandRows, rows2, bandRows2, (rows2 + bandRows2 - 1) / bandRows2, 0};
  ctx.tasks = (rows + bandRows - 1) / bandRows + ctx.bands2;
  auto task = [](void* p, int32_t i) {
    auto* c = static_cast<Ctx*>(p);
    // Of tasks [0, i), before2 belong to the second stage.
    const int64_t before2 = i * c->bands2 / c->tasks;
    if ((i + 1) * c->bands2 / c->tasks == before2) {
      const int32_t y0 = int32_t(i - before2) * c->bandRows;
      (*c->body)(y0, y0 + c->bandRows < c->rows ? y0 + c->bandRows : c->rows);
    } else {
      const int32_t y0 = int32_t(before2) * c->bandRows2;
      (*c->body2)(y0, y0 + c->bandRows2 < c->rows2 ? y0 + c->bandRows2 : c->rows2);
    }
  };
  runRows(runner, int32_t(ctx.tasks), task, &ctx);
}

constexpr int32_t kBandRows = 16;

// The wall time of each stage of the runs that ask for it (stageTimes, which
// TORVANE_STAGE_TIMES sets), summed over the process, on stderr at exit (for
// profiling; the frames are not affected).
struct StageTimes {
  static constexpr int kStages = 7;
  const char* names[kStages] = {"convert", "halfpel", "search", "compensate+render",
                                "overlay", "log",     "keep"};
  double seconds[kStages] = {};
  long frames = 0;
  ~StageTimes() {
    if (frames == 0) return;
    double total = 0;
    for (double s : seconds) total += s;
    std::fprintf(stderr, "stage times over %ld frames (ms per frame):", frames);
    for (int i = 0; i < kStages; ++i)
      std::fprintf(stderr, " %s %.3f", names[i], 1e3 * seconds[i] / frames);
    std::fprintf(stderr, " | total %.3f, search %.1f%%\n", 1e3 * total / frames,
                 100.0 * seconds[2] / total);
  }
};
StageTimes gTimes;

struct StageClock {
  bool enabled;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  void lap(int stage) {
    if (!enabled) return;
    const auto now = std::chrono::steady_clock::now();
    gTimes.seconds[stage] += std::chrono::duration<double>(now - last).count();
    last = now;
  }
};

// The current planes become the previous frame's by trading buffers: every
// current plane is rewritten in full by the next frame's conversion. The source
// pixels were kept in nextRgb as they were converted; a host that renders into
// the source's own buffer has overwritten them since, and gets its (rendered)
// pixels copied: the previous frame is what the output held.
void tradeCurrentForPrevious(RunState* m) {
  uint8_t* const previous = m->lumaRef[m->current][FullPel];  // both sets' full-pel plane
  m->lumaRef[0][FullPel] = m->lumaRef[1][FullPel] = m->curLuma;
  m->curLuma = previous;
  std::swap(m->prevU, m->curU);
  std::swap(m->prevV, m->curV);
  std::swap(m->prevRgb, m->nextRgb);
}

void keepPreviousBuffers(const FrameViews& frame, RunState* m, const RowRunner& runner) {
  tradeCurrentForPrevious(m);
  if (frame.source.pixels != frame.output.pixels || m->config.analysisOnly || m->config.planesOnly)
    return;
  const size_t w = size_t(m->width);
  forBands(runner, m->height, 4 * kBandRows, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      std::memcpy(m->prevRgb + y * w, pixelRow(frame.source, y), w * sizeof(Pixel32));
  });
}

// Rows [y0, y1) of a frame's reference: the luma half-pel planes of
// planes.ref[0] (vertical and horizontal copies from the full-pel plane, the
// diagonal one horizontally from the band's vertical rows) and, with a
// workspace, the box sums of the bands whose plane rows are all there. (The
// compensation computes the U, V and RGB half-pel samples it needs itself.)
// The search's box sums of a band of rows read that band's half-pel rows and
// the next band's first ones: whichever band task finishes the second of the
// two computes them, while the planes' rows are still in its cache.
struct ReferenceRows {
  const StageKernels* k;
  const KernelTable* table;  // its box sums
  SearchPlanes planes;       // ref: full-pel, vertical, horizontal, diagonal
  SearchWorkspace* ws;       // nullptr: the search computes the sums itself
  int32_t paddedHeight;

  // Before the first band: every sum band waits for its own and the next band.
  void start() const {
    if (ws == nullptr) return;
    const int32_t sumBands = (paddedHeight + kSumBandRows - 1) / kSumBandRows;
    for (int32_t b = 0; b < sumBands; ++b) ws->sumBandsLeft[b] = b + 1 < sumBands ? 2 : 1;
  }
  // The half-pel rows [y0, y1) alone.
  void halfPelRows(int32_t y0, int32_t y1) const {
    const int32_t pw = planes.stride, ph = paddedHeight;
    uint8_t* v = const_cast<uint8_t*>(planes.ref[1]);
    uint8_t* h = const_cast<uint8_t*>(planes.ref[2]);
    uint8_t* d = const_cast<uint8_t*>(planes.ref[3]);
    k->halfPel8(planes.ref[0], v, pw, ph, y0, y1, 1);
    k->halfPel8(planes.ref[0], h, pw, ph, y0, y1, 0);
    k->halfPel8(v, d, pw, ph, y0, y1, 0);
  }
  void operator()(int32_t y0, int32_t y1) const {
    const int32_t ph = paddedHeight;
    halfPelRows(y0, y1);
    if (ws == nullptr) return;
    const int32_t band = y0 / kSumBandRows;
    for (int32_t b = band; b >= 0 && b >= band - 1; --b) {
      if (__atomic_sub_fetch(&ws->sumBandsLeft[b], 1, __ATOMIC_ACQ_REL) != 0) continue;
      const int32_t s0 = b * kSumBandRows;
      const int32_t s1 = s0 + kSumBandRows < ph ? s0 + kSumBandRows : ph;
      prepareSearchRows(*ws, planes, s0, s1, *table);
    }
  }
  int32_t bands() const { return (paddedHeight + kSumBandRows - 1) / kSumBandRows; }
};

// Rows [y0, y1) of the current frame into its planes: all of them, or the
// luma alone for a run whose picture nobody reads (see analysisOnly).
struct Conversion {
  const FrameViews* frame;
  RunState* m;
  const StageKernels* k;
  int copyToOutput;
  bool pictureWanted;
  void operator()(int32_t y0, int32_t y1) const {
    if (pictureWanted) k->convertRows(*frame, m, y0, y1, copyToOutput);
    else k->convertLumaRows(*frame, m, y0, y1);
  }
};

// The current frame's conversion band by band as the search's job needs it:
// the first task that needs a band of kBandRows rows converts it (the first
// band also fills the luma plane's top border, the last one the bottom
// border); one that needs it while another task converts it waits.
struct ConvertOnDemand {
  Conversion convert;
  RunState* m;
  int32_t* state;  // per band: kWaiting, kConverting or kConverted
  void (*waitForValue)(const int32_t* word, int32_t value);  // the runner's

  static constexpr int32_t kWaiting = 0, kConverting = 1, kConverted = 2;

  void start() const {
    for (int32_t b = 0; b < m->blockRows; ++b) state[b] = kWaiting;
  }
  void need(int32_t band) const {
    int32_t s = __atomic_load_n(&state[band], __ATOMIC_ACQUIRE);
    if (s == kConverted) return;
    if (s == kWaiting && __atomic_compare_exchange_n(&state[band], &s, kConverting, false,
                                                     __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
      const int32_t y0 = band * kBandRows;
      convert(y0, y0 + kBandRows < m->height ? y0 + kBandRows : m->height);
      if (band == 0) replicateTopBorderRows(m);
      if (band == m->blockRows - 1) replicateBottomBorderRows(m);
      __atomic_store_n(&state[band], kConverted, __ATOMIC_RELEASE);
      return;
    }
    waitForValue(&state[band], kConverted);  // another thread converts it
  }
  // Every band that rows [p0, p1] of the padded luma plane come from.
  void needPaddedRows(int32_t p0, int32_t p1) const {
    auto bandOf = [&](int32_t p) {
      const int32_t y = p - kBorder;
      return y < 0 ? 0 : y >= m->height ? m->blockRows - 1 : y / kBandRows;
    };
    for (int32_t b = bandOf(p0); b <= bandOf(p1); ++b) need(b);
  }
  static void row(void* ctx, int32_t blockRow) {
    static_cast<const ConvertOnDemand*>(ctx)->need(blockRow);
  }
};

// The next frame's reference, from this frame's luma plane, as the side tasks
// of the search's job: for each band of kSumBandRows rows its half-pel rows
// (with the conversion on demand, once the rows they read are converted: the
// four-tap vertical filter reads a row above the band and two below), then the
// box sums of the band above, one task per plane. The sums of a band read its
// own plane rows and the next band's: a sums task finds those bands built,
// builds them itself, or waits for the thread that builds them. The job's last
// tasks are thus a fifth of a band's work or less (the whole band's sums at
// once left some threads waiting for others' last bands at the end of every
// frame).
struct NextReference {
  ReferenceRows rows;               // its ws: the next frame's sums
  const ConvertOnDemand* onDemand;  // nullptr: the frame is converted already
  void (*waitForValue)(const int32_t* word, int32_t value);  // the runner's

  // Per band, in rows.ws->sumBandsLeft: whether its half-pel rows are there.
  static constexpr int32_t kWaiting = 0, kBuilding = 1, kBuilt = 2;
  static constexpr int32_t kTasksPerBand = 1 + 4;  // the half-pel rows, the sums of each plane

  int32_t tasks() const { return kTasksPerBand * rows.bands(); }
  void start() const {
    for (int32_t b = 0; b < rows.bands(); ++b) rows.ws->sumBandsLeft[b] = kWaiting;
  }
  void build(int32_t band) const {
    int32_t* state = &rows.ws->sumBandsLeft[band];
    int32_t s = __atomic_load_n(state, __ATOMIC_ACQUIRE);
    if (s == kBuilt) return;
    if (s == kWaiting && __atomic_compare_exchange_n(state, &s, kBuilding, false, __ATOMIC_ACQUIRE,
                                                     __ATOMIC_ACQUIRE)) {
      const int32_t y0 = band * kSumBandRows, y1 = y0 + kSumBandRows;
      if (onDemand != nullptr) onDemand->needPaddedRows(y0 - 1, y1 + 1);
      rows.halfPelRows(y0, y1 < rows.paddedHeight ? y1 : rows.paddedHeight);
      __atomic_store_n(state, kBuilt, __ATOMIC_RELEASE);
      return;
    }
    waitForValue(state, kBuilt);  // another thread builds it
  }
  void sums(int32_t band, int kind) const {
    build(band);
    if (band + 1 < rows.bands()) build(band + 1);
    const int32_t y0 = band * kSumBandRows, y1 = y0 + kSumBandRows;
    prepareSearchRowsOf(*rows.ws, rows.planes, kind, y0,
                        y1 < rows.paddedHeight ? y1 : rows.paddedHeight, *rows.table);
  }
  // Task i: band 0's half-pel rows, then for each later band g its half-pel
  // rows and the four sums of band g - 1, and last the four sums of the last band.
  static void task(void* ctx, int32_t i) {
    const auto* n = static_cast<const NextReference*>(ctx);
    if (i == 0) return n->build(0);
    const int32_t g = 1 + (i - 1) / kTasksPerBand, r = (i - 1) % kTasksPerBand;
    if (g == n->rows.bands()) n->sums(g - 1, r);
    else if (r == 0) n->build(g);
    else n->sums(g - 1, r - 1);
  }
};

// What follows the search of a block row: the count of rows searched, with
// the vectors-only observers in the job once every row is searched, then (when
// the picture is wanted) the compensation and picture of its band of kBandRows
// = 16 rows. The thread that finishes the last row calls them at once (the
// plug-in writes the log line there), while the others still build the next
// frame's reference: the log file's calls take longer than the job's last
// tasks, which would otherwise wait for them.
struct BandFollowUp {
  const FrameViews* frame;
  RunState* m;
  const StageKernels* k;
  bool compensate;
  bool render;
  Picture picture;
  int32_t* rowsSearched;
  bool doneInJob;
  bool measuredInJob;
  int32_t sourceFrame;
  const FrameResult* bandResult;  // nullptr: no observer takes the frame's bands
};

void measureStatistics(RunState* m) {
  m->statistics = measureFrame(m->vectors, m->blockRows * m->blockCols);
}

bool hasVectorsOnlyObserver(const RunState* m) {
  for (int32_t i = 0; i < m->observerCount; ++i)
    if (m->observers[i].vectorsOnly) return true;
  return false;
}

// The frame's result without its planes.
FrameResult vectorsResult(const RunState* m, int32_t sourceFrame) {
  FrameResult r{};
  r.frameCount = m->frameCount;
  r.sourceFrame = sourceFrame;
  r.width = m->width;
  r.height = m->height;
  r.blockRows = m->blockRows;
  r.blockCols = m->blockCols;
  r.vectors = m->vectors;
  r.statistics = m->statistics;
  return r;
}

// The planes of a frame whose stages are done, before they become the
// previous ones (an analysis-only run has its lumas alone).
void addPlanes(const RunState* m, FrameResult& r) {
  const bool colour = !m->config.analysisOnly;
  const int32_t origin = kBorder * m->paddedWidth + kBorder;
  r.current = FramePlanes{m->curLuma + origin, m->paddedWidth, colour ? m->curU : nullptr,
                          colour ? m->curV : nullptr, colour ? m->nextRgb : nullptr};
  r.previous =
      FramePlanes{previousLuma(*m)[FullPel] + origin, m->paddedWidth, colour ? m->prevU : nullptr,
                  colour ? m->prevV : nullptr, colour ? m->prevRgb : nullptr};
  if (colour) r.compensated = FramePlanes{m->compLuma, m->width, m->compU, m->compV, m->compRgb};
}

bool hasBandObserver(const RunState* m) {
  for (int32_t i = 0; i < m->observerCount; ++i)
    if (!m->observers[i].vectorsOnly && m->observers[i].band != nullptr) return true;
  return false;
}

// The observers of one kind, in the order they were registered.
void notifyObservers(const RunState* m, const FrameResult& r, bool vectorsOnly) {
  for (int32_t i = 0; i < m->observerCount; ++i)
    if (m->observers[i].vectorsOnly == vectorsOnly) m->observers[i].fn(m->observers[i].ctx, r);
}
static_assert(kBandRows == kBlockSize);

void compensateAndRender(void* ctx, int32_t blockRow) {
  const auto* f = static_cast<const BandFollowUp*>(ctx);
  // Acquire-release: the last row's thread sees every row's vectors.
  if (__atomic_add_fetch(f->rowsSearched, 1, __ATOMIC_ACQ_REL) == f->m->blockRows) {
    if (f->measuredInJob) measureStatistics(f->m);
    if (f->doneInJob) notifyObservers(f->m, vectorsResult(f->m, f->sourceFrame), true);
  }
  if (!f->compensate) return;
  const int32_t y0 = blockRow * kBandRows;
  const int32_t y1 = y0 + kBandRows < f->m->height ? y0 + kBandRows : f->m->height;
  f->k->compensateRows(f->m, y0, y1);
  if (f->render) f->k->renderRows(*f->frame, f->m, f->picture, y0, y1);
  // The band's observers read its rows while they are in this core's cache.
  if (f->bandResult != nullptr)
    for (int32_t i = 0; i < f->m->observerCount; ++i) {
      const FrameObserver& o = f->m->observers[i];
      if (!o.vectorsOnly && o.band != nullptr) o.band(o.ctx, *f->bandResult, y0, y1);
    }
}

// Whether the frame's tasks run on more than one thread, with a way for one
// task to wait for another (a host's own runner, or the run's pool).
bool runsInParallel(const RowRunner& runner) {
  return runner.run != nullptr && runner.threads > 1 && runner.waitForValue != nullptr;
}

}  // namespace

void runFrameStages(const FrameViews& frame, RunState* m, const KernelTable& table,
                    const RowRunner& runner, int32_t sourceFrame) {
  const RunConfig& config = m->config;
  const StageKernels& k = table.stages;
  const bool timed = config.stageTimes != 0;
  StageClock clock{timed};
  // A run whose picture nobody reads needs the luma alone (see analysisOnly);
  // one whose planes alone are read renders nothing (see planesOnly).
  const bool pictureWanted = !config.analysisOnly;
  const bool rendered = pictureWanted && !config.planesOnly;
  // The renderer rewrites every output pixel unless it shows the source.
  const int copyToOutput =
      rendered && (config.drawNothing || config.picture == Picture::Source) ? 1 : 0;
  const Conversion convert{&frame, m, &k, copyToOutput, pictureWanted};
  // (With TORVANE_STAGE_TIMES the search computes the sums itself, to be timed with it.)
  SearchWorkspace* ws = m->searchWorkspace;
  SearchHooks hooks;
  hooks.sumsReady = !timed && ws != nullptr && ws->width == m->width && ws->height == m->height;
  uint8_t* const* const ref = previousLuma(*m);
  const ReferenceRows reference{
      &k,
      &table,
      {m->curLuma,
       {ref[FullPel], ref[HalfVertical], ref[HalfHorizontal], ref[HalfDiagonal]},
       m->width,
       m->height,
       m->paddedWidth},
      hooks.sumsReady ? ws : nullptr,
      m->paddedHeight};
  static_assert(kBandRows == kSumBandRows);
  // The next frame's reference is this frame's luma: with a second set of
  // planes and sums it is built while this frame is searched, and this frame's
  // was built during the last one. (On one thread there is nothing to overlap:
  // built at the start of the frame, the reference is still in the cache when
  // the search reads it.)
  const bool buildNext = hooks.sumsReady && runsInParallel(runner) && m->nextSums != nullptr &&
                         m->nextSums->width == m->width && m->nextSums->height == m->height;
  const bool referenceReady = buildNext && m->referenceReady != 0 && m->frameCount > 0;
  const ConvertOnDemand onDemand{convert, m, m->bandStates, runner.waitForValue};
  m->referenceReady = 0;
  reference.start();
  if (m->frameCount == 0 || timed) {
    forBands(runner, m->height, kBandRows, convert);
    replicateBorderRows(m);
    if (m->frameCount == 0 && pictureWanted)
      keepPreviousFrame(frame.source, m);  // the reference planes come from this frame
    else if (m->frameCount == 0) std::memcpy(ref[FullPel], m->curLuma, size_t(m->paddedSize));
    clock.lap(0);
    forBands(runner, m->paddedHeight, kBandRows, reference);
  } else if (referenceReady) {  // the conversion runs in the search's job
    onDemand.start();
    hooks.rowNeeded = ConvertOnDemand::row;
    hooks.rowNeededCtx = const_cast<ConvertOnDemand*>(&onDemand);
  } else {  // the half-pel planes come from the previous frame: both stages at once
    forBands(runner, m->height, kBandRows, convert, m->paddedHeight, kBandRows, reference);
    replicateBorderRows(m);
  }
  clock.lap(1);
  // A band of 16 rows needs only its block row's vectors: its compensation and
  // picture follow the search of that row at once, on the thread that finished
  // it, while the other rows are still searched (with TORVANE_STAGE_TIMES the
  // stages stay apart, to be timed). Rendering a band right after its
  // compensated rows are built finds them still in the cache.
  const Picture picture = config.picture;
  int32_t rowsSearched = 0;
  const bool observed = m->observerCount > 0;
  const bool doneInJob = buildNext && hasVectorsOnlyObserver(m);
  const bool measuredInJob = buildNext && observed;
  // The bands' observers see the planes as the frame's observers will.
  FrameResult bandResult = vectorsResult(m, sourceFrame);
  bandResult.statistics = FrameStatistics{0.0, 0.0};
  addPlanes(m, bandResult);
  BandFollowUp follow{&frame,
                      m,
                      &k,
                      pictureWanted,
                      rendered && !config.drawNothing && picture != Picture::Source,
                      picture,
                      &rowsSearched,
                      doneInJob,
                      measuredInJob,
                      sourceFrame,
                      pictureWanted && hasBandObserver(m) ? &bandResult : nullptr};
  if (!timed) {
    hooks.rowDone = compensateAndRender;
    hooks.rowDoneCtx = &follow;
  }
  // The next frame's half-pel planes go to the other set (its full-pel plane
  // is this frame's luma).
  uint8_t* const* const nextRef = m->lumaRef[m->current ^ 1];
  const NextReference next{
      {&k,
       &table,
       {m->curLuma,
        {m->curLuma, nextRef[HalfVertical], nextRef[HalfHorizontal], nextRef[HalfDiagonal]},
        m->width,
        m->height,
        m->paddedWidth},
       m->nextSums,
       m->paddedHeight},
      referenceReady ? &onDemand : nullptr,
      runner.waitForValue};
  if (buildNext) {
    next.start();
    hooks.sideTask = NextReference::task;
    hooks.sideTaskCtx = const_cast<NextReference*>(&next);
    hooks.sideTasks = next.tasks();
  }
  searchBlockMotion(m->curLuma, ref[FullPel], ref[HalfVertical], ref[HalfHorizontal],
                    ref[HalfDiagonal], m->width, m->height, m->vectors, m->searchWorkspace, table,
                    config.searchMode, config.tieRule, runner, &hooks);
  clock.lap(2);
  if (timed && pictureWanted) runRows(runner, m->blockRows, compensateAndRender, &follow);
  clock.lap(3);
  if (!config.drawNothing && config.showVectors && rendered)
    drawMotionVectors(frame.output, m->vectors, m->blockRows, m->blockCols);
  clock.lap(4);
  if (observed) {
    if (!measuredInJob) measureStatistics(m);
    FrameResult result = vectorsResult(m, sourceFrame);
    if (!doneInJob) notifyObservers(m, result, true);
    addPlanes(m, result);
    notifyObservers(m, result, false);
  }
  clock.lap(5);
  keepPreviousBuffers(frame, m, runner);
  if (buildNext) {
    m->current ^= 1;  // the set built during this frame is the next frame's reference
    // Only the sum planes trade places: the blocks' records of how their
    // scans went stay with the run's workspace.
    std::swap(ws->sum8, m->nextSums->sum8);
    m->referenceReady = 1;
  }
  clock.lap(6);
  if (timed) ++gTimes.frames;
  ++m->frameCount;
}

void primeFrameStages(const ConstPixelView& source, RunState* m, const KernelTable& table,
                      const RowRunner& runner, int32_t framesBefore) {
  // The output is the source itself, never written: the conversion copies
  // nothing to it.
  const FrameViews frame{source, PixelView{const_cast<Pixel32*>(source.pixels), source.pitch,
                                           source.width, source.height}};
  const Conversion convert{&frame, m, &table.stages, 0, !m->config.analysisOnly};
  forBands(runner, m->height, kBandRows, convert);
  replicateBorderRows(m);
  tradeCurrentForPrevious(m);  // nextRgb kept the source's pixels as they were converted
  // The next frame builds its reference itself, from the full-pel plane.
  m->referenceReady = 0;
  m->frameCount = framesBefore;
}
