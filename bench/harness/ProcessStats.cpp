/*
 * Reads CPU time and status figures of a process from /proc, and the benchmark's own from
 * getrusage. cpuTime() joins two separate readings, the per-thread nanosecond sum and the coarser
 * tick count, and gives a result only when both succeed. A file that cannot be opened or parsed
 * leads to an empty optional, except for a single thread's, which is left out of the sum.
 */
#include "ProcessStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ProcessStats {

namespace {

// Fields 14 and 15 of /proc/<pid>/stat, counted after the command name, which may hold
// spaces and parentheses of its own.
std::optional<std::chrono::nanoseconds> statTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) {
    return std::nullopt;
  }
  // The last ')' ends the command name, so a name such as "a) b" does not shift the count.
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  // Skips the parenthesis and the space after it, so the text starts at field 3; the loop then
  // drops fields 3 to 13.
  std::istringstream fields(line.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) {
    fields >> skipped;
  }
  long long utime = 0;
  long long stime = 0;
  if (!(fields >> utime >> stime)) {
    return std::nullopt;
  }
  const long long perSecond = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second, 250 ticks become 2.5 s.
  return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / perSecond);
}

std::optional<std::chrono::nanoseconds> threadsOnCpu(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) {
    return std::nullopt;
  }
  long long total = 0;
  for (const auto& task : tasks) {
    std::ifstream in(task.path() / "schedstat");
    long long onCpu = 0;
    if (in >> onCpu) {
      total += onCpu;
    }
  }
  return std::chrono::nanoseconds(total);
}

std::chrono::nanoseconds toNanoseconds(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

}  // namespace

std::optional<CpuTime> cpuTime(pid_t pid) {
  const auto threads = threadsOnCpu(pid);
  const auto ticks = statTicks(pid);
  if (!threads || !ticks) {
    return std::nullopt;
  }
  return CpuTime{*threads, *ticks};
}

std::optional<long> statusValue(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string wanted = name + ":";
  for (std::string line; std::getline(in, line);) {
    // The colon in wanted keeps a name from matching a longer one that begins with it.
    if (line.starts_with(wanted)) {
      std::istringstream value(line.substr(wanted.size()));
      long number = 0;
      if (value >> number) {
        return number;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::chrono::nanoseconds ownCpuTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return toNanoseconds(usage.ru_utime) + toNanoseconds(usage.ru_stime);
}

}  // namespace ProcessStats
