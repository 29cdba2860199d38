// How many processors this process may use: the default thread count of a run.
#pragma once

#include <string>

// The processors this process may run on (at least 1). On Linux: the CPUs of
// its affinity mask, capped by the CPU time its cgroup grants (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us), rounded up; on Windows:
// the process's affinity mask.
int processorCount();

// The CPUs a cgroup's quota grants, rounded up: quota / period, or 0 for no
// limit (quota <= 0, as v1 writes -1, or period <= 0).
int cpusOfQuota(long long quota, long long period);

// The CPUs granted by a cgroup v2 cpu.max text ("max 100000", "150000 100000"),
// or 0 for no limit or text it does not understand.
int cpusOfCpuMax(const std::string& text);
