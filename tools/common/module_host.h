// Hosts the filter module the way the video editor does: registers its filter
// through the module's entry point with this program's own service table,
// allocates an instance record of inst_data_size bytes, and calls the
// registered callbacks in the host's order. Both tools use it: torvane-me with
// the module linked in, torvane-host with the entry points of a loaded DLL.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "filter_settings.h"
#include "host/filter_interface.h"
#include "host/motion_filter_data.h"
#include "search/cpu_dispatch.h"

// The module's two exported functions, however the host got them.
using ModuleInitProc = int(TORVANE_CDECL*)(FilterModule*, const FilterFunctions*, int*, int*);
using ModuleDeinitProc = void(TORVANE_CDECL*)(FilterModule*, const FilterFunctions*);

struct ModuleEntry {
  std::string name;  // names the module in messages (its path)
  ModuleInitProc init = nullptr;
  ModuleDeinitProc deinit = nullptr;
  void* instanceHandle = nullptr;  // FilterModule::hInstModule (locates the dialog resource)
};

// The module's filter, registered once per process as an editor loads a
// plug-in once and then creates any number of filter instances from it;
// deregistered (the module's deinit) when this ends. One at a time: the
// service table's addFilter has no context of its own.
class RegisteredModule {
 public:
  // With refuseRegistration, addFilter returns no handle. Throws ToolError
  // when the module does not register its filter or reports another version.
  explicit RegisteredModule(const ModuleEntry& entry, bool refuseRegistration = false);
  ~RegisteredModule();
  RegisteredModule(const RegisteredModule&) = delete;
  RegisteredModule& operator=(const RegisteredModule&) = delete;

  FilterDefinition& definition() { return definition_; }
  const FilterFunctions& functions() const { return functions_; }

 private:
  static FilterDefinition* TORVANE_CDECL addFilter(FilterModule* fm, FilterDefinition* fd,
                                                   int fdLen);
  static void TORVANE_CDECL removeFilter(FilterDefinition* fd);

  ModuleEntry entry_;
  bool refuse_ = false;
  FilterModule module_{};
  FilterFunctions functions_{};
  FilterDefinition definition_{};  // our copy of the registered record
  bool registered_ = false;
};

// One filter instance of a registered module (which must outlive it).
class ModuleHost {
 public:
  explicit ModuleHost(RegisteredModule& module);  // initProc gives the record its defaults
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Writes the settings into the record as the dialog's OK would.
  void applySettings(const FilterSettings& settings);

  // What later runs get from the host rather than from the module's own
  // choices (see HostRequests). The block-row runner replaces the threads the
  // module would start itself (the null runner: the module's own choice).
  void setRowRunner(const RowRunner& runner) { record().requests.runner = runner; }
  // The threads the module starts for a run (0: its own choice).
  void setThreads(int threads) { record().requests.threads = threads; }
  void setCpuLevel(CpuLevel cap) { record().requests.cpuLevel = int8_t(int(cap) + 1); }
  void setSearchMode(SearchMode mode) { record().requests.searchMode = int8_t(int(mode) + 1); }
  void setTieRule(TieRule ties) { record().requests.tieRule = int8_t(ties); }
  // false: nobody reads the output pictures of later runs, only their results
  // and log, so the filter may leave the output unwritten (analysisOnly).
  void setPictureWanted(bool wanted) { record().requests.analysisOnly = wanted ? 0 : 1; }
  // true (with the picture wanted): nobody reads the output pictures, only
  // the results and their planes, so the filter builds the compensated planes
  // but renders nothing (planesOnly).
  void setPlanesOnly(bool planesOnly) { record().requests.planesOnly = planesOnly ? 1 : 0; }
  // Every later frame's result goes to the observers, in the order they were
  // added, after the log's line. What one throws, run() throws once the frame
  // is done; the observers after it do not see the frame.
  using Observer = std::function<void(const FrameResult&)>;
  void addFrameObserver(Observer observer);
  // Every later frame's bands of rows as their compensated planes are built
  // (FrameObserver::band), on the run's threads, several bands at once; before
  // the frame's observers see it. What one throws, run() throws after the frame.
  using BandObserver = std::function<void(const FrameResult&, int32_t y0, int32_t y1)>;
  void addBandObserver(BandObserver observer);

  // startProc for frames of width x height; false if the run got no buffers.
  bool start(int32_t width, int32_t height);
  // runProc on one frame: src and dst are width x height pixels, rows packed.
  void run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame);
  // runProc on a frame that only becomes the previous frame of the next run()
  // call, which is then searched as frame framesBefore (at least 1) of the run:
  // nothing is written to an output, the log or the observers.
  void prime(const Pixel32* src, int32_t framesBefore);
  void end();
  bool hasRunBuffers();

  int config(void* parentWindow);  // configProc
  std::string summaryText();       // stringProc

  MotionFilterData& record() { return *reinterpret_cast<MotionFilterData*>(instance_.data()); }

 private:
  const FilterFunctions* functions_ = nullptr;
  FilterDefinition* definition_ = nullptr;
  std::vector<unsigned char> instance_;
  FilterActivation activation_{};
  FilterStateInfo state_{};
  bool running_ = false;
  static void observe(void* self, const FrameResult& result);
  static void observeBand(void* self, const FrameResult& result, int32_t y0, int32_t y1);
  void registerObservers();
  std::vector<Observer> observers_;
  std::vector<BandObserver> bandObservers_;
  std::exception_ptr observerError_;
  std::mutex bandErrorLock_;
  std::exception_ptr bandError_;
};
