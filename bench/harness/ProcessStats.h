#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

// What /proc tells about a running process. Every reading is empty once the process has
// gone.
namespace ProcessStats {

// CPU time used so far, two ways: the sum of every live thread's on-CPU time from
// /proc/<pid>/task/*/schedstat (nanoseconds), and utime + stime from /proc/<pid>/stat,
// which the kernel reports in clock ticks (10 ms here), too coarse alone for a fraction
// of a microsecond per command or an idle process.
struct CpuTime {
  std::chrono::nanoseconds threads{};
  std::chrono::nanoseconds ticks{};
};
std::optional<CpuTime> cpuTime(pid_t pid);

// A "Name: value" line of /proc/<pid>/status, as a number (kB for the Vm fields).
std::optional<long> statusValue(pid_t pid, const std::string& name);

// The benchmark's own CPU time (user + system), for showing that the driver kept up.
std::chrono::nanoseconds ownCpuTime();

}  // namespace ProcessStats
