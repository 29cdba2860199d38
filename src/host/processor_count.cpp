/*
 * Works out a usable processor count from the affinity mask and, outside Windows, lowers it to the
 * tightest cgroup CPU quota. The quota text and numbers are reduced to whole CPUs by cpusOfCpuMax
 * and cpusOfQuota, where 0 means no limit. Failed lookups fall back to another source and finally
 * to 1.
 */
#include "host/processor_count.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#endif

int cpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so a partial CPU counts as one: 150000 over 100000 gives 249999 / 100000 = 2.
  const long long n = (quota + period - 1) / period;
  // The cap keeps a huge quota within int range.
  return n > 1 << 20 ? 1 << 20 : int(n);
}

int cpusOfCpuMax(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  const long long quota = std::strtoll(s, &end, 10);
  if (end == s) return 0;  // "max": no limit
  const char* p = end;
  const long long period = std::strtoll(p, &end, 10);
  if (end == p) return 0;
  return cpusOfQuota(quota, period);
}

#if defined(_WIN32)

int processorCount() {
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  // Each round clears the lowest set bit, so a mask of binary 1011 counts 3.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++n;
  if (n == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    n = int(info.dwNumberOfProcessors);
  }
  return n > 0 ? n : 1;
}

#else

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long long fileNumber(const std::string& path) {
  const std::string text = fileText(path);
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  // A file that cannot be read yields empty text and so 0, which cpusOfQuota takes as no limit.
  return end == text.c_str() ? 0 : n;
}

// The tightest CPU limit of the cgroups this process is in, or 0 for none.
// Each level of the hierarchy may set one; inside a container the process's
// own cgroup is often the mount's root, which is looked at too.
int cgroupCpuLimit() {
  int limit = 0;
  auto take = [&](int n) {
    // Zero means no limit at this level, so it must not replace a real one.
    if (n > 0 && (limit == 0 || n < limit)) limit = n;
  };
  std::istringstream lines(fileText("/proc/self/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    // "0::/user.slice/..." (v2) or "4:cpu,cpuacct:/docker/..." (v1).
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      for (;;) {
        take(cpusOfCpuMax(fileText("/sys/fs/cgroup" + path + "/cpu.max")));
        if (path.empty() || path == "/") break;
        // Drops the last component to reach the parent: "/a/b" is followed by "/a" and then the
        // empty path, which reads the mount's root and ends the loop.
        path.resize(path.find_last_of('/'));
      }
      continue;
    }
    // The added commas make the match cover whole names, so "cpuset" is not taken for "cpu".
    std::string listed = "," + controllers + ",";
    if (listed.find(",cpu,") == std::string::npos) continue;
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      for (std::string p = path;;) {
        const std::string dir = std::string(mount) + (p == "/" ? "" : p);
        take(cpusOfQuota(fileNumber(dir + "/cpu.cfs_quota_us"),
                         fileNumber(dir + "/cpu.cfs_period_us")));
        if (p.empty() || p == "/") break;
        p.resize(p.find_last_of('/'));
      }
    }
  }
  return limit;
}

}  // namespace

int processorCount() {
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  // Used when the affinity call fails, and it may itself return 0 when the count is unknown.
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  if (const int quota = cgroupCpuLimit(); quota > 0) n = std::min(n, quota);
  return n > 0 ? n : 1;
}

#endif
