// Isolation benchmark: silent hosts (they accept TCP but never answer) listed first in
// hosts.txt, then healthy ones. Figures: the time from service start until every healthy
// host is in session, and, once they are, the time a healthy host takes to be in session
// again after it restarts (its session and listening port close, and the port opens again a
// moment later), with the supervision period set short through
// PITWARDEN_SUPERVISION_INTERVAL_MS.
//
//   bench-isolation --service PATH [--log-config FILE] [--silent N] [--healthy N]
//                   [--period-ms N] [--limit-seconds N]

#include <iostream>
#include <optional>
#include <string>

#include "BenchOptions.h"
#include "DescriptorLimit.h"
#include "Driver.h"
#include "RelayProcess.h"
#include "Table.h"
#include "Units.h"
#include "Waiting.h"

namespace {

using Clock = EventLoop::Clock;
using std::chrono::nanoseconds;

const insim::Connection USER{1, "bencher", "^7Bencher", false};
constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(30);
constexpr auto SETTLE = std::chrono::seconds(1);
// How long the host's port stays closed. The measured time starts after this pause.
constexpr auto RESTART_PAUSE = std::chrono::milliseconds(500);
constexpr auto STOP_GRACE = std::chrono::seconds(5);

struct Plan {
  std::size_t silent = 20;
  std::size_t healthy = 180;
  long periodMs = 5000;
  std::chrono::seconds limit{300};  // for each of the two waits
};

// For each of the two times, either the value is set or its note says why it is missing.
struct Figures {
  std::optional<nanoseconds> startUp;
  std::optional<nanoseconds> backAfterRestart;
  std::string startUpNote;
  std::string restartNote;
  std::string ending;
  std::string lastLines;
};

SimHost::Options silentHost() {
  SimHost::Options options;
  options.answers = false;
  return options;
}

// LFS sends a keep-alive every 30 s; the hosts' ones are spread over that interval.
SimHost::Options healthyHost(std::size_t index, std::size_t count) {
  SimHost::Options options;
  options.connections = {USER};
  options.keepAliveInterval = KEEP_ALIVE_INTERVAL;
  // With 180 hosts the first sends after 30 s / 180, about 167 ms, and the last after the full 30
  // s. Adding 1 to the index keeps the first from being due at once.
  options.firstKeepAlive =
      KEEP_ALIVE_INTERVAL * static_cast<long>(index + 1) / static_cast<long>(count);
  return options;
}

// Plays a restart of one host that is in session, and times how long the service takes to come
// back to it.
void measureRestart(Driver& driver, SimHost& host, RelayProcess& service, const Plan& plan,
                    Figures& figures) {
  driver.loop().runFor(SETTLE);
  // The session ends and the port closes without the loop running in between, so the service
  // cannot reconnect before the port is gone.
  host.closeSession();
  host.closePort();
  // The loop keeps running through the pause, so the other hosts go on answering.
  driver.loop().runFor(RESTART_PAUSE);
  host.openPort();
  // Taken after the port is open, so the pause is not part of the figure.
  const auto reopened = Clock::now();
  const auto outcome =
      waitFor(driver.loop(), service.process(), plan.limit, [&] { return host.inSession(); });
  if (outcome == WaitOutcome::Reached) {
    // Uses the moment the session began, not the moment the wait noticed it.
    figures.backAfterRestart = *host.sessionStarted() - reopened;
  } else {
    figures.restartNote = unreached(outcome, plan.limit, "the host is out of session");
  }
}

Figures measure(const Plan& plan, const BenchOptions& options) {
  Figures figures;
  Driver driver;
  RelayProcess::ServiceFiles files;
  // The silent hosts are added first, which puts them first in the port list and gives the healthy
  // ones the driver's indexes from plan.silent on.
  for (std::size_t i = 0; i < plan.silent; ++i) {
    files.hostPorts.push_back(driver.addHost(silentHost()).port());
  }
  for (std::size_t i = 0; i < plan.healthy; ++i) {
    files.hostPorts.push_back(driver.addHost(healthyHost(i, plan.healthy)).port());
  }
  // Passed through the environment of the started service; the restart target printed by main is
  // derived from the same value.
  files.environment["PITWARDEN_SUPERVISION_INTERVAL_MS"] = std::to_string(plan.periodMs);

  auto service = RelayProcess::startService(options, files);
  const auto outcome = waitFor(driver.loop(), service->process(), plan.limit,
                               [&] { return driver.everyAnsweringHostInSession(); });
  if (outcome == WaitOutcome::Reached) {
    // Runs from the start of the process to the last session to begin, so the slowest healthy host
    // sets the figure.
    figures.startUp = *driver.lastSessionStart() - service->process().startedAt();
    // Indexes count from 0: with 20 silent hosts, index 20 is the first healthy one.
    measureRestart(driver, driver.host(plan.silent), *service, plan, figures);
  } else {
    figures.startUpNote = unreached(outcome, plan.limit, driver.describeSessions());
    // A restart is timed only from a state where all healthy hosts are in session; otherwise the
    // start-up's delays would mix into it.
    figures.restartNote = "not measured: the healthy hosts were not all in session";
  }
  figures.ending = stopServing(driver.loop(), service->process(), STOP_GRACE);
  // The service's last output lines are kept only when a figure is missing, to help explain it.
  if (!figures.startUpNote.empty() || !figures.restartNote.empty()) {
    figures.lastLines = service->process().lastLines(10);
  }
  return figures;
}

std::string show(const std::optional<nanoseconds>& time, const std::string& note) {
  return time ? Units::seconds(*time) : note;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const BenchOptions options(
        argc, argv, {"service", "log-config", "silent", "healthy", "period-ms", "limit-seconds"});
    Plan plan;
    plan.silent = static_cast<std::size_t>(options.number("silent", 20));
    plan.healthy = static_cast<std::size_t>(options.number("healthy", 180));
    plan.periodMs = options.number("period-ms", 5000);
    plan.limit = std::chrono::seconds(options.number("limit-seconds", 300));
    // Counted from 1 for the reader: with 20 silent hosts this is host 21, the same host that
    // measure takes by index 20.
    const std::size_t restarting = plan.silent + 1;
    // The descriptor limit is raised within this output, ahead of the many sockets that measure
    // opens.
    std::cout << "isolation: " << plan.silent + plan.healthy
              << " simulated hosts in hosts.txt: first the silent ones (they accept TCP but "
                 "never answer): "
              << plan.silent << ", then the healthy ones: " << plan.healthy << "\n"
              << "  service: " << options.program("service").string() << "\n"
              << "  supervision period: " << plan.periodMs
              << " ms (PITWARDEN_SUPERVISION_INTERVAL_MS)\n"
              << "  restart: host " << restarting
              << " (the first healthy one) closes its session and its port once every healthy "
                 "host is in session, and listens again "
              << RESTART_PAUSE.count() << " ms later; timed from then\n"
              << "  every wait is bounded at " << plan.limit.count() << " s\n"
              << "  " << options.describeLogging() << "\n"
              << "  " << raiseDescriptorLimit() << "\n"
              << std::flush;
    const Figures figures = measure(plan, options);
    Table table({"", "figure", "target"});
    table.row({"start-up: every healthy host in session, from service start",
               show(figures.startUp, figures.startUpNote), "≤ 1 s"});
    // The target follows the chosen period: 5000 ms gives 6 s. The extra second allows for the
    // connect and the start of the session after the supervision has come round.
    table.row({"restart: host " + std::to_string(restarting) + " in session again",
               show(figures.backAfterRestart, figures.restartNote),
               "≤ " + Units::seconds(std::chrono::milliseconds(plan.periodMs + 1000)) +
                   " (one period + 1 s)"});
    table.print(std::cout);
    std::cout << "  service: " << figures.ending << "\n" << figures.lastLines;
    // A missed target or a missing figure still ends with 0; the table is what tells.
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench-isolation: " << e.what() << '\n';
    return 1;
  }
}
