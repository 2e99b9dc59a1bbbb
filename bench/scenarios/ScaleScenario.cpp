// Scale benchmark: the real service against N simulated hosts with 47 connections each (the
// first one logged in as host admin), for each N given: time until every host is in
// session, threads, memory and idle CPU, then the time until every host's admin window is
// on the wire when all admins open it at once.
//
//   bench-scale --service PATH [--log-config FILE] [--hosts N] [--hosts-large N]

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "ProcessStats.h"
#include "RelayProcess.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"
#include "WindowWatch.h"

namespace {

using Clock = EventLoop::Clock;
using std::chrono::nanoseconds;

constexpr std::size_t CONNECTIONS_PER_HOST = 47;
constexpr std::uint8_t ADMIN_UCID = 1;
constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(30);
constexpr auto START_LIMIT = std::chrono::seconds(120);
constexpr auto SETTLE = std::chrono::seconds(1);
constexpr auto IDLE_SPAN = std::chrono::seconds(20);
constexpr auto WINDOW_LIMIT = std::chrono::seconds(60);
constexpr auto STOP_GRACE = std::chrono::seconds(5);

// Filled in the order startUp, idle, openAllWindows and the end of measure. A step that fails
// leaves the figures after it empty, and show prints those as "-".
struct Figures {
  std::size_t hosts = 0;
  std::optional<nanoseconds> allInSession;
  std::optional<long> threads;
  std::optional<long> rssKb;
  std::optional<double> idleShare;
  std::optional<nanoseconds> allWindows;
  std::optional<nanoseconds> medianWindow;
  std::optional<long> threadsAtEnd;
  std::optional<long> peakRssKb;
  std::string failure;
  std::string ending;
};

// The admin comes first because openAllWindows takes the front of this list as the speaker.
std::vector<insim::Connection> connections() {
  std::vector<insim::Connection> list{{ADMIN_UCID, "hostadmin", "^3Admin", true}};
  // The counter is a std::uint8_t, so CONNECTIONS_PER_HOST must stay below 255; at 255 the
  // increment would wrap to 0 and the loop would never end. With 47, the racers take 2 to 47.
  for (std::uint8_t ucid = 2; ucid <= CONNECTIONS_PER_HOST; ++ucid) {
    const std::string number = std::to_string(ucid);
    list.push_back({ucid, "racer" + number, "^7Racer " + number, false});
  }
  return list;
}

// LFS sends a keep-alive every 30 s; the hosts' ones are spread over that interval.
SimHost::Options hostOptions(std::size_t index, std::size_t count) {
  SimHost::Options options;
  options.connections = connections();
  options.keepAliveInterval = KEEP_ALIVE_INTERVAL;
  // The product comes before the division because the interval counts whole seconds: index 99 of
  // 200 gives 30 * 100 / 200 = 15 s, while 30 / 200 first would give 0 for every host. The last
  // host gets the full 30 s.
  options.firstKeepAlive =
      KEEP_ALIVE_INTERVAL * static_cast<long>(index + 1) / static_cast<long>(count);
  return options;
}

bool startUp(Driver& driver, RelayProcess& service, Figures& figures) {
  const auto outcome = waitFor(driver.loop(), service.process(), START_LIMIT,
                               [&] { return driver.everyAnsweringHostInSession(); });
  if (outcome != WaitOutcome::Reached) {
    figures.failure = unreached(outcome, START_LIMIT, driver.describeSessions());
    return false;
  }
  // Counted from the start of the process, not of this wait, so the service's own start-up is
  // included.
  figures.allInSession = *driver.lastSessionStart() - service.process().startedAt();
  return true;
}

// Threads and memory once the sessions have settled, then the CPU used while nothing but
// keep-alives happens.
bool idle(Driver& driver, RelayProcess& service, Figures& figures) {
  driver.loop().runFor(SETTLE);
  figures.threads = ProcessStats::statusValue(service.pid(), "Threads");
  figures.rssKb = ProcessStats::statusValue(service.pid(), "VmRSS");
  const auto before = ProcessStats::cpuTime(service.pid());
  // The predicate is never true, so the wait lasts the whole span unless the process ends, and the
  // loop meanwhile keeps the simulated hosts running.
  const auto outcome = waitFor(driver.loop(), service.process(), IDLE_SPAN, [] { return false; });
  const auto after = ProcessStats::cpuTime(service.pid());
  // A missing CPU reading counts as an ended process too, so both readings hold a value when they
  // are dereferenced below.
  if (outcome == WaitOutcome::RelayEnded || !before || !after) {
    figures.failure = "the relay process ended while idle";
    return false;
  }
  // Both sides become seconds as doubles, so a small share is not cut to zero: 0.02 s of CPU over
  // 20 s gives 0.001, which is 0.1 % of one core.
  figures.idleShare = std::chrono::duration<double>(after->threads - before->threads) /
                      std::chrono::duration<double>(IDLE_SPAN);
  return true;
}

// Every host's admin opens the window at once; the time until the last window is drawn.
void openAllWindows(Driver& driver, std::vector<std::unique_ptr<WindowWatch>>& watches,
                    RelayProcess& service, Figures& figures) {
  // connections() gives every host the same list, so host 0's admin can speak for all of them.
  // This needs at least one host.
  const auto admin = driver.host(0).options().connections.front();
  // One start serves all hosts and is taken before the first command, so a host late in the loop
  // also has the sending to the earlier ones in its time.
  const auto start = Clock::now();
  for (std::size_t i = 0; i < driver.hostCount(); ++i) {
    driver.host(i).say(admin, "$adminGUI");
  }
  const auto drawn = [&] {
    return std::all_of(watches.begin(), watches.end(),
                       [](const auto& w) { return w->shownAt().has_value(); });
  };
  const auto outcome = waitFor(driver.loop(), service.process(), WINDOW_LIMIT, drawn);
  if (outcome != WaitOutcome::Reached) {
    const auto shown = std::count_if(watches.begin(), watches.end(),
                                     [](const auto& w) { return w->shownAt().has_value(); });
    figures.failure = unreached(outcome, WINDOW_LIMIT,
                                std::to_string(shown) + " of " + std::to_string(watches.size()) +
                                    " admin windows on the wire");
    return;
  }
  std::vector<nanoseconds> times;
  for (const auto& watch : watches) {
    times.push_back(*watch->shownAt() - start);
  }
  std::sort(times.begin(), times.end());
  // The times are sorted, so the last is the slowest host's. With an even number of hosts the
  // median is the upper of the two middle values: for 200 hosts times[100], the 101st.
  figures.allWindows = times.back();
  figures.medianWindow = times[times.size() / 2];
}

// One complete run with its own driver and service process. The hosts are added before the service
// starts because its host list is built from their ports. The service is stopped whether or not a
// step failed.
Figures measure(std::size_t hostCount, const BenchOptions& options) {
  Figures figures;
  figures.hosts = hostCount;
  Driver driver;
  std::vector<std::unique_ptr<WindowWatch>> watches;
  RelayProcess::ServiceFiles files;
  for (std::size_t i = 0; i < hostCount; ++i) {
    SimHost& host = driver.addHost(hostOptions(i, hostCount));
    // The observer keeps a reference to the watch. Holding each watch by unique_ptr keeps that
    // reference valid while the vector grows and moves its pointers.
    auto& watch = *watches.emplace_back(std::make_unique<WindowWatch>(ADMIN_UCID));
    host.observe([&watch](insim::Packet p, Clock::time_point t) { watch.packetArrived(p, t); });
    files.hostPorts.push_back(host.port());
  }

  auto service = RelayProcess::startService(options, files);
  // A failure in openAllWindows does not skip the two readings at the end, so they are attempted
  // even when some windows are missing.
  if (startUp(driver, *service, figures) && idle(driver, *service, figures)) {
    openAllWindows(driver, watches, *service, figures);
    // Work a window starts may go on after its buttons are sent (a timer for its time-out).
    driver.loop().runFor(SETTLE);
    figures.threadsAtEnd = ProcessStats::statusValue(service->pid(), "Threads");
    figures.peakRssKb = ProcessStats::statusValue(service->pid(), "VmHWM");
  }
  figures.ending = stopServing(driver.loop(), service->process(), STOP_GRACE);
  if (!figures.failure.empty()) {
    figures.failure += "\n" + service->process().lastLines(10);
  }
  return figures;
}

template <typename T, typename Format>
std::string show(const std::optional<T>& value, Format format) {
  return value ? format(*value) : "-";
}

// A plain function to hand to show: std::to_string is overloaded, so its bare name could not be
// deduced as Format.
std::string count(long n) {
  return std::to_string(n);
}

// One row of the report: a figure of every run, and the target beside it.
struct Row {
  std::string label;
  std::function<std::string(const Figures&)> cell;
  std::string target;
};

// The targets are only text for the reader; no figure is compared with them.
std::vector<Row> rows() {
  return {
      {"every host in session, from service start",
       [](const Figures& f) { return show(f.allInSession, Units::seconds); }, ""},
      {"threads, once in session", [](const Figures& f) { return show(f.threads, count); }, "≤ 4"},
      {"RSS (VmRSS), once in session",
       [](const Figures& f) { return show(f.rssKb, Units::megabytes); }, "≤ 16 MB"},
      {"idle CPU over 20 s, of one core",
       [](const Figures& f) { return show(f.idleShare, Units::percent); }, "< 0.1 %"},
      {"every admin window on the wire",
       [](const Figures& f) { return show(f.allWindows, Units::millis); }, ""},
      {"  median host's admin window",
       [](const Figures& f) { return show(f.medianWindow, Units::millis); }, ""},
      {"threads with the admin windows open (1 s later)",
       [](const Figures& f) { return show(f.threadsAtEnd, count); }, ""},
      {"peak RSS (VmHWM) at the end",
       [](const Figures& f) { return show(f.peakRssKb, Units::megabytes); }, ""},
  };
}

void print(const std::vector<Figures>& runs) {
  std::vector<std::string> headings{""};
  for (const auto& run : runs) {
    headings.push_back(std::to_string(run.hosts) + " hosts");
  }
  headings.push_back("target at 1,000 hosts");
  Table table(headings);
  for (const auto& row : rows()) {
    std::vector<std::string> cells{row.label};
    for (const auto& run : runs) {
      cells.push_back(row.cell(run));
    }
    cells.push_back(row.target);
    table.row(cells);
  }
  table.print(std::cout);
  for (const auto& run : runs) {
    std::cout << "  " << run.hosts << " hosts: service " << run.ending << "\n";
    if (!run.failure.empty()) {
      std::cout << "  " << run.hosts << " hosts measured only in part: " << run.failure;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const BenchOptions options(argc, argv, {"service", "log-config", "hosts", "hosts-large"});
    const std::vector<std::size_t> sizes{
        static_cast<std::size_t>(options.number("hosts", 200)),
        static_cast<std::size_t>(options.number("hosts-large", 1000))};
    // raiseDescriptorLimit is called as part of this output and so runs before measure adds the
    // first host; dropping it from the text would drop the call.
    std::cout << "scale: N simulated hosts x " << CONNECTIONS_PER_HOST
              << " connections (one a host admin), keep-alives every 30 s from each host\n"
              << "  service: " << options.program("service").string()
              << " (supervision period: its default)\n"
              << "  " << options.describeLogging() << "\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    std::vector<Figures> runs;
    for (const auto size : sizes) {
      runs.push_back(measure(size, options));
    }
    print(runs);
    // A run measured only in part still ends with 0; the exit code is 1 only when an exception is
    // caught here.
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-scale: " << e.what() << '\n';
    return 1;
  }
}
