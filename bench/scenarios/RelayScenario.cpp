// Relay benchmark: chat command -> host command, the real service beside the minimal relay
// in one run, through one simulated host with one connection whose user holds the command.
//
//   bench-relay --service PATH --minimal-relay PATH [--log-config FILE]
//               [--steady-seconds N] [--burst N]

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "Percentile.h"
#include "RelayLoad.h"
#include "RelayProcess.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"

namespace {

using std::chrono::nanoseconds;

const insim::Connection SENDER{1, "bencher", "^7Bencher", false};
constexpr auto STOP_GRACE = std::chrono::seconds(5);

struct Result {
  std::string name;
  RelayLoad::Figures figures;
  std::string ending;
  std::string lastLines;  // when it failed
};

Result run(const std::string& name, const RelayLoad::Plan& plan, bool isService,
           const BenchOptions& options) {
  Driver driver;
  SimHost::Options hostOptions;
  hostOptions.connections = {SENDER};
  hostOptions.keepAliveInterval = std::chrono::seconds(30);
  hostOptions.firstKeepAlive = std::chrono::seconds(30);
  SimHost& host = driver.addHost(hostOptions);
  const std::vector<std::uint16_t> ports{host.port()};
  RelayProcess::ServiceFiles files;
  files.hostPorts = ports;
  auto relay = isService ? RelayProcess::startService(options, files)
                         : RelayProcess::startMinimalRelay(options.program("minimal-relay"), "kick",
                                                           "/kick", ports);
  RelayLoad load(driver, host, SENDER, plan);
  Result result{name, load.measure(*relay, isService), "", ""};
  result.ending = stopServing(driver.loop(), relay->process(), STOP_GRACE);
  if (!result.figures.failure.empty()) {
    result.lastLines = relay->process().lastLines(10);
  }
  return result;
}

std::optional<double> latency(const Result& result, double q) {
  if (result.figures.latencies.empty()) {
    return std::nullopt;
  }
  return static_cast<double>(percentile(result.figures.latencies, q).count());
}

// CPU time per burst command in nanoseconds, measured one way or the other.
std::optional<double> cpuPerCommand(const Result& result, nanoseconds ProcessStats::CpuTime::*way) {
  const auto& cpu = result.figures.burstCpu;
  if (!cpu || result.figures.burstArrived == 0) {
    return std::nullopt;
  }
  return static_cast<double>(((*cpu).*way).count()) /
         static_cast<double>(result.figures.burstArrived);
}

template <typename T>
std::optional<double> asNumber(const std::optional<T>& value) {
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// One row of the comparison: how to read the figure from a result and how to show it.
struct Figure {
  std::string label;
  std::function<std::optional<double>(const Result&)> value;
  std::function<std::string(double)> show;
  std::string target;
  bool compared = true;  // whether service/minimal means something
};

std::string showMicros(double ns) {
  return Units::micros(nanoseconds(static_cast<long long>(ns)));
}

std::vector<Figure> figures() {
  return {
      {"latency p50 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.50); },
       showMicros, ""},
      {"latency p99 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.99); },
       showMicros, "≤ 2×"},
      {"burst throughput", [](const Result& r) { return r.figures.burstRate; }, Units::perSecond,
       "≥ 0.3×"},
      {"CPU per command (threads' on-CPU time)",
       [](const Result& r) { return cpuPerCommand(r, &ProcessStats::CpuTime::threads); },
       showMicros, "≤ 3×"},
      {"CPU per command (utime+stime, in ticks)",
       [](const Result& r) { return cpuPerCommand(r, &ProcessStats::CpuTime::ticks); }, showMicros,
       ""},
      {"peak RSS (VmHWM)", [](const Result& r) { return asNumber(r.figures.peakRssKb); },
       [](double kb) { return Units::megabytes(static_cast<long>(kb)); }, ""},
      {"steady commands that never came back",
       [](const Result& r) { return asNumber(r.figures.steadyLost); },
       [](double n) { return std::to_string(static_cast<long>(n)); }, "", false},
      {"driver's CPU during the burst, of one core",
       [](const Result& r) { return r.figures.driverShare; }, Units::percent, "", false},
  };
}

void printResults(const Result& service, const Result& minimal) {
  Table table({"", "service", "minimal relay", "service/minimal", "target"});
  for (const auto& figure : figures()) {
    const auto a = figure.value(service);
    const auto b = figure.value(minimal);
    const auto cell = [&](const std::optional<double>& v) { return v ? figure.show(*v) : "-"; };
    table.row(
        {figure.label, cell(a), cell(b), figure.compared ? Units::ratio(a, b) : "", figure.target});
  }
  table.print(std::cout);
  for (const auto* result : {&service, &minimal}) {
    std::cout << "  " << result->name << ": " << result->ending << "\n";
    if (!result->figures.failure.empty()) {
      std::cout << "  " << result->name << " measured only in part: " << result->figures.failure
                << "\n"
                << result->lastLines;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const BenchOptions options(
        argc, argv, {"service", "minimal-relay", "log-config", "steady-seconds", "burst"});
    RelayLoad::Plan plan;
    plan.steady = static_cast<std::size_t>(options.number("steady-seconds", 15)) * 1000;
    plan.burst = static_cast<std::size_t>(options.number("burst", 100000));
    std::cout << "relay: chat command -> host command, one simulated host, one connection whose "
                 "user holds the command\n"
              << "  service: " << options.program("service").string() << "\n"
              << "  " << options.describeLogging() << "\n"
              << "  minimal relay: " << options.program("minimal-relay").string() << "\n"
              << "  steady load: 1,000 commands/s for " << plan.steady / 1000 << " s after "
              << plan.warmUp / 1000 << " s of warm-up; then a burst of " << plan.burst
              << " commands sent at once\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    const Result service = run("service", plan, true, options);
    const Result minimal = run("minimal relay", plan, false, options);
    printResults(service, minimal);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-relay: " << e.what() << '\n';
    return 1;
  }
}
