// Relay benchmark: chat command -> host command, through one simulated host with one
// connection whose user holds the command. In one run: the minimal relay, then the real
// service with each logging setup (ERROR only, its default INFO to standard output, the
// Windows zip's file setup when given, and the --log-config file when given), side by side;
// then the stuck-output scenario (StuckOutput.h).
//
//   bench-relay --service PATH --minimal-relay PATH [--shipped-log-config FILE]
//               [--log-config FILE] [--steady-seconds N] [--burst N] [--stuck-seconds N]

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "Percentile.h"
#include "RelayLoad.h"
#include "RelayProcess.h"
#include "RightsSetups.h"
#include "StuckOutput.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"

namespace {

using std::chrono::nanoseconds;

const insim::Connection SENDER{1, "bencher", "^7Bencher", false};
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// ERROR records only, with the layout the shipped files use: what a command costs beyond
// logging.
const std::string ERROR_ONLY =
    "log4cplus.rootLogger=ERROR, console\n"
    "log4cplus.appender.console=log4cplus::ConsoleAppender\n"
    "log4cplus.appender.console.layout=log4cplus::PatternLayout\n"
    "log4cplus.appender.console.layout.ConversionPattern=%D{%Y-%m-%d %H:%M:%S} %-5p %c - %m%n\n";

// One relay measured: the minimal relay, or the service with a log4cplus.properties (an empty
// text: none, the service's default).
struct Setup {
  std::string name;
  // Also chooses which kind of readiness measure waits for. When false, the two fields below have
  // no effect: startMinimalRelay is not given them.
  bool isService;
  std::string logConfiguration;
  // The rights files for the host's port; none: the bencher's one right alone.
  std::function<rightssetups::Files(std::uint16_t port)> rights;
};

struct Result {
  std::string name;
  RelayLoad::Figures figures;
  std::string ending;
  std::string lastLines;                    // when it failed
  std::optional<long long> droppedRecords;  // by the service's warnings, in every output
};

// What the service's warnings about dropped log records count, in its standard output and
// its log files.
long long droppedRecords(const std::filesystem::path& directory) {
  long long dropped = 0;
  std::vector<std::filesystem::path> files{directory / "stdout.log"};
  std::error_code error;
  // With an error code, opening the directory does not throw: if there is no logs directory the
  // range is empty and stdout.log alone is read.
  for (const auto& entry : std::filesystem::directory_iterator(directory / "logs", error)) {
    files.push_back(entry.path());
  }
  // Matches both forms, such as " - 1 log record was dropped" and " - 12 log records were
  // dropped"; the first group holds the number, and these two would add 13 to the sum.
  const std::regex warning(" - (\\d+) log records? (was|were) dropped");
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      // The plain search comes first, so the slower regular expression is spared for lines of
      // other levels. It also keeps out a record of another level that happens to quote the
      // phrase.
      if (line.find(" WARN ") != std::string::npos && std::regex_search(line, match, warning)) {
        dropped += std::stoll(match[1]);
      }
    }
  }
  return dropped;
}

// Measures one setup with a driver, a host and a relay process of its own, so no connection or CPU
// count carries over to the next. The host has to come first, since the relay is started with its
// port.
Result run(const Setup& setup, const RelayLoad::Plan& plan, const BenchOptions& options) {
  const bool isService = setup.isService;
  Driver driver;
  SimHost::Options hostOptions;
  hostOptions.connections = {SENDER};
  hostOptions.keepAliveInterval = std::chrono::seconds(30);
  hostOptions.firstKeepAlive = std::chrono::seconds(30);
  SimHost& host = driver.addHost(hostOptions);
  const std::vector<std::uint16_t> ports{host.port()};
  RelayProcess::ServiceFiles files;
  files.hostPorts = ports;
  files.logConfiguration = setup.logConfiguration;
  // The rights can depend on the port, which is known only now that the host exists; without a
  // function the three files keep the defaults of ServiceFiles.
  if (setup.rights) {
    const auto rights = setup.rights(host.port());
    files.commands = rights.commands;
    files.admins = rights.admins;
    files.groups = rights.groups;
  }
  auto relay = isService ? RelayProcess::startService(options, files)
                         : RelayProcess::startMinimalRelay(options.program("minimal-relay"), "kick",
                                                           "/kick", ports);
  // The observer holds the address of load, and stopServing is still given the loop below, so load
  // has to outlive that call.
  RelayLoad load(driver, host, SENDER, plan);
  Result result{setup.name, load.measure(*relay, isService), "", "", std::nullopt};
  result.ending = stopServing(driver.loop(), relay->process(), STOP_GRACE);
  // Counted after stopServing, so that warnings written while shutting down are included. For the
  // minimal relay the count stays empty and prints as a dash, whereas a service without warnings
  // shows 0.
  if (isService) {
    result.droppedRecords = droppedRecords(relay->directory());
  }
  if (!result.figures.failure.empty()) {
    result.lastLines = relay->process().lastLines(10);
  }
  return result;
}

// A quantile of the measured steady commands in nanoseconds, 0.99 for the p99. Commands that never
// came back have no latency and are left out, so read it together with steadyLost.
std::optional<double> latency(const Result& result, double q) {
  if (result.figures.latencies.empty()) {
    return std::nullopt;
  }
  return static_cast<double>(percentile(result.figures.latencies, q).count());
}

// CPU time per burst command in nanoseconds, measured one way or the other.
std::optional<double> cpuPerCommand(const Result& result, nanoseconds ProcessStats::CpuTime::*way) {
  const auto& cpu = result.figures.burstCpu;
  // A plan without a burst, a burst that failed or a CPU time that could not be read leaves
  // nothing to divide, and the cell becomes a dash.
  if (!cpu || result.figures.burstArrived == 0) {
    return std::nullopt;
  }
  // The member pointer picks threads or ticks: 3 s over 100,000 commands is 30,000 ns each.
  return static_cast<double>(((*cpu).*way).count()) /
         static_cast<double>(result.figures.burstArrived);
}

// Reads in binary, so the text keeps its line endings. An empty file gives an empty text, which
// Setup takes as no configuration.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::invalid_argument("cannot read " + file.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
std::optional<double> asNumber(const std::optional<T>& value) {
  // Brings long, std::size_t and long long to the one type that Figure::value returns; an empty
  // value stays empty instead of becoming 0.
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

// How each relay ended, and what a relay measured only in part last wrote.
void printEndings(const std::vector<Result>& results) {
  for (const auto& result : results) {
    std::cout << "  " << result.name << ": " << result.ending << "\n";
    if (!result.figures.failure.empty()) {
      std::cout << "  " << result.name << " measured only in part: " << result.figures.failure
                << "\n"
                << result.lastLines;
    }
  }
}

// One row of the comparison: how to read the figure from a result and how to show it.
struct Figure {
  std::string label;
  std::function<std::optional<double>(const Result&)> value;
  std::function<std::string(double)> show;
};

std::string showMicros(double ns) {
  return Units::micros(nanoseconds(static_cast<long long>(ns)));
}

// The rows of the main table, in printing order. The labels say 1,000 commands/s because main
// leaves the plan's spacing at its default of 1 ms; another spacing would need other labels here,
// in the ratios and in printRights.
std::vector<Figure> figures() {
  return {
      {"latency p50 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.50); },
       showMicros},
      {"latency p99 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.99); },
       showMicros},
      {"burst throughput", [](const Result& r) { return r.figures.burstRate; }, Units::perSecond},
      {"CPU per command (threads' on-CPU time)",
       [](const Result& r) { return cpuPerCommand(r, &ProcessStats::CpuTime::threads); },
       showMicros},
      {"CPU per command (utime+stime, in ticks)",
       [](const Result& r) { return cpuPerCommand(r, &ProcessStats::CpuTime::ticks); }, showMicros},
      {"peak RSS (VmHWM)", [](const Result& r) { return asNumber(r.figures.peakRssKb); },
       [](double kb) { return Units::megabytes(static_cast<long>(kb)); }},
      {"steady commands that never came back",
       [](const Result& r) { return asNumber(r.figures.steadyLost); },
       [](double n) { return std::to_string(static_cast<long>(n)); }},
      {"log records dropped (the service's warnings)",
       [](const Result& r) { return asNumber(r.droppedRecords); },
       [](double n) { return std::to_string(static_cast<long long>(n)); }},
      {"driver's CPU during the burst, of one core",
       [](const Result& r) { return r.figures.driverShare; }, Units::percent},
  };
}

// The figures of every setup side by side, then their ratios to the minimal relay's and to
// the ERROR-only service's (the first two results).
void printResults(const std::vector<Result>& results) {
  std::vector<std::string> headings{""};
  for (const auto& result : results) {
    headings.push_back(result.name);
  }
  Table table(headings);
  for (const auto& figure : figures()) {
    std::vector<std::string> cells{figure.label};
    for (const auto& result : results) {
      const auto value = figure.value(result);
      cells.push_back(value ? figure.show(*value) : "-");
    }
    table.row(cells);
  }
  table.print(std::cout);

  // Found by position: main has to keep the minimal relay and the ERROR-only service first in its
  // list. The targets below compare addresses with these two, so they must stay references into
  // results.
  const auto& minimal = results.at(0);
  const auto& errorOnly = results.at(1);
  const auto cpu = [](const Result& r) {
    return cpuPerCommand(r, &ProcessStats::CpuTime::threads);
  };
  const auto p99 = [](const Result& r) { return latency(r, 0.99); };
  const auto rate = [](const Result& r) { return r.figures.burstRate; };
  struct Ratio {
    std::string label;
    std::function<std::optional<double>(const Result&)> value;
    const Result& base;
    std::function<std::string(const Result&)> target;
  };
  // Some targets depend on the column: CPU against the minimal relay has one for the ERROR-only
  // service alone, CPU against the ERROR-only service one for the others. An empty text means no
  // target, and nothing here checks a ratio against its target.
  const std::vector<Ratio> ratios{
      {"latency p99 at 1,000 commands/s ÷ minimal relay's", p99, minimal,
       [](const Result&) { return "≤ 2×"; }},
      {"burst throughput ÷ minimal relay's", rate, minimal, [](const Result&) { return "≥ 0.3×"; }},
      {"CPU per command ÷ minimal relay's", cpu, minimal,
       [&](const Result& r) { return &r == &errorOnly ? "≤ 4×" : ""; }},
      {"CPU per command ÷ ERROR-only service's", cpu, errorOnly,
       [&](const Result& r) { return &r == &errorOnly ? "" : "≤ 1.5×"; }},
  };
  std::vector<std::string> ratioHeadings{"ratios (targets: the service's columns)"};
  // Starts at 1 because the minimal relay is the base of the first three rows; the cells below
  // start at the same index, or they would slide under the wrong heading.
  for (std::size_t i = 1; i < results.size(); ++i) {
    ratioHeadings.push_back(results[i].name);
  }
  Table ratioTable(ratioHeadings);
  for (const auto& ratio : ratios) {
    std::vector<std::string> cells{ratio.label};
    for (std::size_t i = 1; i < results.size(); ++i) {
      const auto& result = results[i];
      // Happens in the last row, where the ERROR-only service would be divided by itself.
      if (&result == &ratio.base) {
        cells.push_back("-");
        continue;
      }
      const std::string target = ratio.target(result);
      // The column's figure over the base's: a p99 of 300 µs against 200 µs is 1.5, within the
      // target of 2. For throughput more is better, so 40,000 against 100,000 per second is 0.4,
      // above the 0.3 asked for.
      cells.push_back(Units::ratio(ratio.value(result), ratio.value(ratio.base)) +
                      (target.empty() ? "" : " (" + target + ")"));
    }
    ratioTable.row(cells);
  }
  std::cout << "\n";
  ratioTable.print(std::cout);
  std::cout << "\n";
  printEndings(results);
}

// The same relay with 1,000 admins holding their rights directly, then through groups nested
// three deep with half the rights limited to the host: a right is resolved at load, so a
// command costs the same either way.
void printRights(const std::vector<Result>& results) {
  std::cout << "rights: the service with ERROR records only, " << rightssetups::ADMINS
            << " admins and " << rightssetups::COMMANDS << " commands; the sender holds kick "
            << "directly, or through " << rightssetups::GROUPS
            << " groups nested three deep with half the rights limited to the host\n";
  Table table({"", results.at(0).name, results.at(1).name, "ratio (target)"});
  const auto cpu = [](const Result& r) {
    return cpuPerCommand(r, &ProcessStats::CpuTime::threads);
  };
  const struct {
    std::string label;
    std::function<std::optional<double>(const Result&)> value;
    std::function<std::string(double)> show;
    const char* target;
  } rows[] = {
      {"CPU per command (threads' on-CPU time)", cpu, showMicros, " (≤ 1.1×)"},
      {"latency p50 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.50); },
       showMicros, ""},
      {"latency p99 at 1,000 commands/s", [](const Result& r) { return latency(r, 0.99); },
       showMicros, ""},
      {"burst throughput", [](const Result& r) { return r.figures.burstRate; }, Units::perSecond,
       ""},
      {"peak RSS (VmHWM)", [](const Result& r) { return asNumber(r.figures.peakRssKb); },
       [](double kb) { return Units::megabytes(static_cast<long>(kb)); }, ""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> cells{row.label};
    for (const auto& result : results) {
      const auto value = row.value(result);
      cells.push_back(value ? row.show(*value) : "-");
    }
    // Second result over first: 33 µs of CPU against 30 µs is 1.1, just at the target. A slower
    // second result gives a ratio above 1 in the CPU and latency rows, but below 1 in the
    // throughput row.
    cells.push_back(Units::ratio(row.value(results.at(1)), row.value(results.at(0))) + row.target);
    table.row(cells);
  }
  table.print(std::cout);
  printEndings(results);
}

}  // namespace

// Runs the setups, the rights comparison and the stuck-output scenario one after another. A load
// measurement cut short is printed with its reason and does not change the exit code; an exception
// ends the program with 1.
int main(int argc, char** argv) {
  try {
    const BenchOptions options(argc, argv,
                               {"service", "minimal-relay", "shipped-log-config", "log-config",
                                "steady-seconds", "burst", "stuck-seconds"});
    RelayLoad::Plan plan;
    // One command per millisecond makes 1,000 a second, so the default 15 s gives 15,000 measured
    // commands on top of the 1,000 of warm-up.
    plan.steady = static_cast<std::size_t>(options.number("steady-seconds", 15)) * 1000;
    plan.burst = static_cast<std::size_t>(options.number("burst", 100000));
    StuckOutput::Plan stuckPlan;
    stuckPlan.phase = std::chrono::seconds(options.number("stuck-seconds", 10));

    std::vector<Setup> setups{{"minimal relay", false, "", {}},
                              {"ERROR only", true, ERROR_ONLY, {}},
                              {"default", true, "", {}}};
    std::string described = "  minimal relay: " + options.program("minimal-relay").string() +
                            "\n  ERROR only: a log4cplus.properties with ERROR records to a "
                            "console appender\n  default: no log4cplus.properties, INFO records "
                            "to standard output\n";
    // The zip's file setup, and the one asked for.
    for (const auto& [option, name] :
         {std::pair{"shipped-log-config", "zip file"}, std::pair{"log-config", "--log-config"}}) {
      if (const auto file = options.text(option)) {
        // Made absolute for the printed description, and read at once, so a path that cannot be
        // read ends the program before any measuring.
        const auto path = std::filesystem::absolute(*file);
        setups.push_back({name, true, readFile(path), {}});
        described += "  " + setups.back().name + ": " + path.string() + "\n";
      }
    }
    // Flushed before the long runs, so the reader sees the setup while they go on.
    // raiseDescriptorLimit is called inside this statement, ahead of the first host and relay.
    std::cout << "relay: chat command -> host command, one simulated host, one connection whose "
                 "user holds the command\n"
              << "  service: " << options.program("service").string() << "\n"
              << described << "  standard output and error of every relay go to files\n"
              << "  steady load: 1,000 commands/s for " << plan.steady / 1000 << " s after "
              << plan.warmUp / 1000 << " s of warm-up; then a burst of " << plan.burst
              << " commands sent at once (CPU time counted until the relay's stops growing)\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    std::vector<Result> results;
    for (const auto& setup : setups) {
      // One setup after the other: relays running at the same time would compete for the processor
      // and spoil each other's figures.
      results.push_back(run(setup, plan, options));
    }
    printResults(results);

    std::cout << "\n" << std::flush;
    // The braces evaluate from left to right, so the direct rights are measured first and land at
    // index 0, where printRights looks for the base. Both runs use ERROR_ONLY, so the logging
    // setup is the same and the rights files make the difference.
    printRights({run({"plain rights", true, ERROR_ONLY,
                      [](std::uint16_t) { return rightssetups::plain(); }},
                     plan, options),
                 run({"groups and reaches", true, ERROR_ONLY,
                      [](std::uint16_t port) {
                        return rightssetups::tiered("127.0.0.1:" + std::to_string(port));
                      }},
                     plan, options)});

    std::cout << "\n" << std::flush;
    StuckOutput stuck(options, stuckPlan);
    StuckOutput::print(stuckPlan, stuck.run());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-relay: " << e.what() << '\n';
    return 1;
  }
}
